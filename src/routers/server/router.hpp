#pragma once
// Exact static paths, one handler per method.
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "routers/wire/context.hpp"

namespace routers::server {

class Router {
 public:
  // Registers handler for method at path; a later registration of the same pair replaces it.
  void Add(std::string_view method, std::string_view path, Handler handler);

  // The handler registered for the pair; else the method-not-allowed handler when the path is
  // registered under another method; else the not-found handler.
  [[nodiscard]] const Handler& Find(std::string_view method, std::string_view path) const;

  // Gives every registered handler and the two router answers to wrap, so that middleware is
  // applied once instead of on every request.
  void WrapAll(const std::function<Handler(const Handler&)>& wrap);

 private:
  struct MethodHandler {
    std::string method;
    Handler handler;
  };
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::vector<MethodHandler>, StringHash, std::equal_to<>> paths_;
  Handler notFound_ = NotFoundHandler();
  Handler methodNotAllowed_ = MethodNotAllowedHandler();

  static Handler NotFoundHandler();
  static Handler MethodNotAllowedHandler();
};

}  // namespace routers::server
