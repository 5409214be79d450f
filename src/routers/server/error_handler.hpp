#pragma once
// The answer for an error a handler or middleware gives instead of answering.
#include "routers/wire/context.hpp"

namespace routers::server {

// Answers {"message": ...} as a JSON value with the error's own status, or 500 "Internal Server
// Error" for an error without one; HEAD gets the status alone. A committed response is left as
// it is.
void HandleError(const HandlerError& error, Context& ctx);

}  // namespace routers::server
