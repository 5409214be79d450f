#pragma once
// Runs accepted connections on an elastic pool of blocking workers. Idle connections cost no
// thread: every worker waits on one epoll set, and the worker that a readable connection wakes
// serves it itself, so a request never hops between threads. A monitor adds a worker when none
// has come back to wait for a while and none is runnable (all are blocked in handlers), so
// blocking handlers cannot starve the others, while busy CPUs add no threads; workers idle for
// long retire.
#include <sys/types.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "routers/server/detail/unique_fd.hpp"
#include "velmor-rest/etc/result.hpp"

namespace routers::server::detail {

class ConnLoop;

// One accepted connection as the loop sees it. The loop never runs two calls on the same
// connection at once.
class LoopConn {
 public:
  explicit LoopConn(int fd) : fd_(fd) {}
  virtual ~LoopConn() = default;
  LoopConn(const LoopConn&) = delete;
  LoopConn& operator=(const LoopConn&) = delete;

  // Serves what the socket has to give; true waits for more input, false closes. May block.
  virtual bool OnReadable() = 0;

  [[nodiscard]] int fd() const { return fd_; }

 protected:
  // From the next wait on, the loop waits for waitFd instead of the socket: a connection that
  // must also wake for something other than its socket hands it an epoll set of its own holding
  // both. Called only from OnReadable; the connection owns waitFd and keeps it open until it is
  // destroyed. Deadlines still shut the socket down.
  void WaitOn(int waitFd) { waitFd_ = waitFd; }

 private:
  friend class ConnLoop;
  int fd_;
  int waitFd_ = fd_;   // what the loop should wait for next
  int armedFd_ = fd_;  // what the loop's epoll set holds for this connection
  // Written before the connection is armed again, read when its event arrives. The kernel
  // already orders the two workers; this makes the order visible to race checkers, which do not
  // see epoll_ctl(MOD) as a release.
  std::atomic<std::uint32_t> handoff_{0};
  LoopConn* prev_ = nullptr;  // the loop's list of open connections
  LoopConn* next_ = nullptr;
  std::chrono::steady_clock::time_point deadline_{};
  bool hasDeadline_ = false;
};

class ConnLoop {
 public:
  using Clock = std::chrono::steady_clock;
  // Builds the connection of an accepted socket (already non-blocking and tuned).
  using Factory = std::function<std::unique_ptr<LoopConn>(UniqueFd fd, std::string remote)>;

  ConnLoop(UniqueFd listener, std::string listenAddr, Factory factory, std::size_t maxConnections);
  ~ConnLoop();
  ConnLoop(const ConnLoop&) = delete;
  ConnLoop& operator=(const ConnLoop&) = delete;

  // Serves until Stop or until accepting fails for good; gives that failure.
  [[nodiscard]] velmor_rest::etc::MaybeError Run();
  // Ends Run from any thread; connections close once their current call returns.
  void Stop();

  // The connection's socket is shut down at the given time unless the deadline is cleared first.
  void SetDeadline(LoopConn& conn, Clock::time_point at);
  void ClearDeadline(LoopConn& conn);

 private:
  void work();
  void monitor();
  void spawnLocked();
  bool anyWorkerRunnableLocked() const;
  void acceptSome();
  void serve(LoopConn* conn);
  void rearm(int fd, void* tag);
  void closeConn(LoopConn* conn);
  void failLocked(std::string text);

  UniqueFd listener_;
  std::string listenAddr_;
  Factory factory_;
  std::size_t maxConnections_;
  UniqueFd epoll_;
  UniqueFd stopEvent_;
  std::size_t minThreads_;

  std::atomic<int> idle_{0};             // workers waiting in epoll_wait
  std::atomic<std::uint64_t> waits_{0};  // times a worker went back to waiting
  std::atomic<bool> starving_{false};    // every worker is busy: the monitor watches
  std::atomic<bool> stopping_{false};

  std::mutex mutex_;                 // guards everything below
  std::condition_variable wake_;     // the monitor's
  std::condition_variable stopped_;  // Run's
  struct Worker {
    std::thread thread;
    std::atomic<pid_t> tid{0};  // the kernel's id, for the monitor's look at its state
  };
  std::list<Worker> workers_;
  std::list<Worker> retired_;
  std::size_t threadCount_ = 0;
  LoopConn* conns_ = nullptr;
  std::size_t open_ = 0;
  bool listenerPaused_ = false;
  Clock::time_point listenerRetryAt_{};
  bool listenerRetry_ = false;
  std::chrono::milliseconds acceptBackoff_{0};
  std::set<std::pair<Clock::time_point, LoopConn*>> deadlines_;
  std::optional<velmor_rest::etc::Error> failure_;
};

}  // namespace routers::server::detail
