/*
 * Keeps a list of method handlers per exact path and answers each lookup with a handler, falling
 * back to ones that return a 404 or 405 error.
 */
#include "routers/server/router.hpp"

namespace routers::server {

Handler Router::NotFoundHandler() {
  return [](Context&) -> std::optional<HandlerError> { return HandlerError(404, "Not Found"); };
}

Handler Router::MethodNotAllowedHandler() {
  return [](Context&) -> std::optional<HandlerError> {
    return HandlerError(405, "Method Not Allowed");
  };
}

void Router::Add(std::string_view method, std::string_view path, Handler handler) {
  auto& methods = paths_[std::string(path)];
  for (MethodHandler& m : methods) {
    if (m.method == method) {
      m.handler = std::move(handler);
      return;
    }
  }
  methods.push_back(MethodHandler{std::string(method), std::move(handler)});
}

// The reference points into the router's own storage, so Add or WrapAll must not run while a
// caller still uses it.
const Handler& Router::Find(std::string_view method, std::string_view path) const {
  auto it = paths_.find(path);
  if (it == paths_.end()) return notFound_;
  for (const MethodHandler& m : it->second) {
    if (m.method == method) return m.handler;
  }
  return methodNotAllowed_;
}

// Handlers are replaced in place, so a second call would wrap them twice. The two fallbacks are
// included so that middleware also sees unmatched requests.
void Router::WrapAll(const std::function<Handler(const Handler&)>& wrap) {
  for (auto& [path, methods] : paths_) {
    for (MethodHandler& m : methods) m.handler = wrap(m.handler);
  }
  notFound_ = wrap(notFound_);
  methodNotAllowed_ = wrap(methodNotAllowed_);
}

}  // namespace routers::server
