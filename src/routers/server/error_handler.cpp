/*
 * Turns a handler's error into the response through the answer helpers; if building that answer
 * fails as well, the second failure goes to ServerError.
 */
#include "routers/server/error_handler.hpp"

#include <string>

#include "routers/server/log.hpp"
#include "routers/wire/answer.hpp"
#include "velmor-rest/json/describe.hpp"

namespace routers::server {
namespace {

struct ErrorMessage {
  std::string message;
};
BOOST_DESCRIBE_STRUCT(ErrorMessage, (), (message))

}  // namespace

void HandleError(const HandlerError& error, Context& ctx) {
  if (ctx.response.committed) return;
  int status = error.status.value_or(500);
  // The text of an error without a status stays out of the answer, so the client sees the generic
  // message.
  std::string message = error.status ? error.message : std::string("Internal Server Error");
  std::optional<HandlerError> failed;
  if (ctx.request.method == "HEAD") {
    failed = EmptyAnswer(ctx, status);
  } else {
    failed = JsonValueAnswer(ctx, status, ErrorMessage{std::move(message)});
  }
  if (failed) ServerError(failed->message);
}

}  // namespace routers::server
