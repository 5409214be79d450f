#pragma once
// The finish line written for every routed request once its answer is decided.
#include <string>

#include "routers/wire/context.hpp"

namespace routers::server {

// "Finish >> method=<method>, uri=<target>, status=<status> \n"; with colour the status is green
// below 300, cyan below 400, yellow below 500 and red from 500 on.
[[nodiscard]] std::string FinishLine(const Context& ctx, bool colour);

// Runs the next handler, answers its error at once through the error handler (so the line shows
// the status actually sent), then writes the finish line to standard output in one write.
[[nodiscard]] Middleware RequestLogger();

}  // namespace routers::server
