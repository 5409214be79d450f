#pragma once
// Cross-origin headers on every answer of a routed request, and the answer to preflights.
#include <string>
#include <vector>

#include "routers/wire/context.hpp"

namespace routers::server {

struct CorsConfig {
  std::vector<std::string> allowOrigins{"*"};
  std::vector<std::string> allowMethods{"GET", "HEAD", "PUT", "PATCH", "POST", "DELETE"};
  std::vector<std::string> allowHeaders;
};

// Adds "Vary: Origin" and sets "Access-Control-Allow-Origin" before calling the next handler. An
// OPTIONS request is a preflight: it is answered 204 with the allowed methods and headers, and
// the next handler is not called.
[[nodiscard]] Middleware Cors(CorsConfig config);

}  // namespace routers::server
