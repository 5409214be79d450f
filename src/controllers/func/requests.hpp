#pragma once
// Request records of the two token routes.
#include <string>

#include "velmor-rest/json/describe.hpp"

namespace controllers::func {

struct GateTokenGetReq {
  std::string ClientId;
  std::string BeforeBase64;
  std::string AppBase64;
};
BOOST_DESCRIBE_STRUCT(GateTokenGetReq, (), (ClientId, BeforeBase64, AppBase64))

// Any JSON object, and null, decodes into it.
struct GateTokenTestReq {};
BOOST_DESCRIBE_STRUCT(GateTokenTestReq, (), ())

}  // namespace controllers::func
