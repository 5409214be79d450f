#pragma once
// Threads that run the handlers of HTTP/2 streams. A job never waits for a free thread: with
// none idle, one more starts, so a slow handler holds up no other stream. Idle threads stay a
// while for the next jobs, then end.
#include <functional>

namespace routers::server::h2 {

// Runs job on a pool thread; false when no thread could take it.
[[nodiscard]] bool RunOnStreamThread(std::function<void()> job);

}  // namespace routers::server::h2
