/*
 * Wraps a handler so that its error is answered and its finish line written before control returns
 * to the outer middleware.
 */
#include "routers/server/request_logger.hpp"

#include "routers/server/error_handler.hpp"
#include "velmor-rest/etc/log.hpp"

namespace routers::server {

std::string FinishLine(const Context& ctx, bool colour) {
  int status = ctx.response.status;
  std::string code = std::to_string(status);
  if (colour) {
    const char* sgr = status >= 500 ? "31" : status >= 400 ? "33" : status >= 300 ? "36" : "32";
    code = std::string("\x1b[") + sgr + "m" + code + "\x1b[0m";
  }
  std::string line = "Finish >> method=";
  line += ctx.request.method;
  line += ", uri=";
  line += ctx.request.target;
  line += ", status=";
  line += code;
  line += " \n";
  return line;
}

Middleware RequestLogger() {
  return [](Handler next) -> Handler {
    return [next = std::move(next)](Context& ctx) -> std::optional<HandlerError> {
      // HandleError must run before FinishLine, since an error's status reaches the response only
      // there. Returning nothing afterwards keeps Dispatch from handling the same error again.
      if (auto err = next(ctx)) HandleError(*err, ctx);
      velmor_rest::etc::ConsoleWrite(FinishLine(ctx, velmor_rest::etc::ConsoleIsTerminal()));
      return std::nullopt;
    };
  };
}

}  // namespace routers::server
