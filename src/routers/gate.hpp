#pragma once
// The gate: binds the request to its client's database through its token and checks that the
// client's application may call the path.
#include <optional>
#include <string>
#include <string_view>

#include "routers/wire/context.hpp"
#include "velmor-rest/controller.hpp"
#include "velmor-rest/etc/result.hpp"

namespace routers {

struct Refusal {
  int status = 0;
  std::string text;
};

// Absent when the request may pass.
std::optional<Refusal> GateStep(const Request& req, std::string_view path);

// No error when the token carries no application, or exactly one permission row grants uri.
[[nodiscard]] velmor_rest::etc::MaybeError CheckAppPerm(velmor_rest::Controller& controller,
                                                        std::string_view uri);

}  // namespace routers
