#pragma once
// What goes over the wire to the pivot and key services: JSON objects of text members, written
// in member order.
#include <string>

#include "velmor-rest/json/describe.hpp"

namespace locals {

// Sent to the pivot service; AppType is always "Main".
struct PivotReq {
  std::string AppType;
  std::string AppBase64;
};
BOOST_DESCRIBE_STRUCT(PivotReq, (), (AppType, AppBase64))

struct PivotAnswer {
  std::string ApiUrl;
  std::string GateToken;
};
BOOST_DESCRIBE_STRUCT(PivotAnswer, (), (ApiUrl, GateToken))

struct KeyPairReq {
  std::string ClientId;
};
BOOST_DESCRIBE_STRUCT(KeyPairReq, (), (ClientId))

// KeyPair is the Base64 text of the client's 64-byte key pair, passed on unchanged.
struct KeyPairAnswer {
  std::string KeyPair;
};
BOOST_DESCRIBE_STRUCT(KeyPairAnswer, (), (KeyPair))

}  // namespace locals
