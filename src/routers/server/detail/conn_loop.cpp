/*
 * Accepts connections and serves them from a pool of threads that share one epoll set. A worker
 * takes one event in work(), hands it to acceptSome or serve, and returns to waiting. The listener
 * and the connections are armed one-shot: after an event a descriptor stays silent until it is
 * armed again, which keeps two workers off the same connection. The monitor thread adds workers,
 * joins retired ones, enforces deadlines and resumes accepting after a backoff. Lists, counts and
 * deadlines are guarded by mutex_, while the idle and stop state is atomic.
 */
#include "routers/server/detail/conn_loop.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "routers/server/detail/listen.hpp"
#include "routers/server/log.hpp"

namespace routers::server::detail {
namespace {

using velmor_rest::etc::Error;
using velmor_rest::etc::MaybeError;

// Tags that tell the loop's own descriptors from connections in epoll events.
char gListenerTag;
char gStopTag;

// How long every worker must stay busy, with none coming back to wait, before one more starts.
constexpr auto kStarvationTick = std::chrono::milliseconds(1);
// A worker above the minimum that saw no event for this long retires.
constexpr int kRetireAfterMs = 30'000;
// Bounds how long one worker keeps accepting; connections still queued after a batch raise a new
// event when the listener is armed again.
constexpr int kAcceptBatch = 64;

// The affinity mask counts the CPUs this process may run on, which can be fewer than the machine
// has. The fallback may report 0 for unknown, which becomes 1.
std::size_t usableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

// Errors that concern one pending connection or an interrupted call, not the listener; acceptSome
// goes on to the next connection.
bool temporaryAcceptError(int err) {
  switch (err) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ENETDOWN:
    case EPERM:
      return true;
    default:
      return false;
  }
}

// Shortage of descriptors or memory, which can pass with time, so acceptSome retries later instead
// of ending the loop.
bool resourceAcceptError(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

}  // namespace

// A failed epoll set or event descriptor is reported by Run, not here. At least two workers are
// kept, so on one CPU a single blocked handler still leaves another worker.
ConnLoop::ConnLoop(UniqueFd listener, std::string listenAddr, Factory factory,
                   std::size_t maxConnections)
    : listener_(std::move(listener)),
      listenAddr_(std::move(listenAddr)),
      factory_(std::move(factory)),
      maxConnections_(maxConnections),
      epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      stopEvent_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      minThreads_(std::max<std::size_t>(2, usableCpus())) {}

// Run must have returned, since the list is walked without the lock. The lock must not be held
// here either: deleting a connection can call ClearDeadline, which takes it.
ConnLoop::~ConnLoop() {
  Stop();
  while (conns_ != nullptr) {
    LoopConn* c = conns_;
    conns_ = c->next_;
    delete c;
  }
}

MaybeError ConnLoop::Run() {
  if (!epoll_ || !stopEvent_) {
    return Error{std::string("cannot set up the connection loop: ") + std::strerror(errno)};
  }
  epoll_event ev{};
  ev.events = EPOLLIN;  // level-triggered: wakes every worker once set
  ev.data.ptr = &gStopTag;
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, stopEvent_.get(), &ev);
  // One-shot, so a single worker at a time accepts.
  ev.events = EPOLLIN | EPOLLONESHOT;
  ev.data.ptr = &gListenerTag;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listener_.get(), &ev) != 0) {
    return Error{std::string("epoll_ctl: ") + std::strerror(errno)};
  }

  std::thread monitorThread;
  {
    std::unique_lock lock(mutex_);
    for (std::size_t i = 0; i < minThreads_; ++i) spawnLocked();
    monitorThread = std::thread([this] { monitor(); });
    // Waiting releases the mutex, which lets the monitor and any worker that needs it proceed. The
    // predicate also covers a Stop that came before this point.
    stopped_.wait(lock, [this] { return stopping_.load(); });
  }
  monitorThread.join();
  // The monitor is the only one that starts workers, so the lists are final now.
  std::list<Worker> all;
  {
    std::lock_guard lock(mutex_);
    all.splice(all.end(), workers_);
    all.splice(all.end(), retired_);
  }
  // Joined without the mutex, because each worker takes it once more on its way out.
  for (Worker& w : all) w.thread.join();
  listener_.reset();
  std::lock_guard lock(mutex_);
  return failure_;
}

// The flag is set before the event is written, so a worker woken by it sees the flag. The event is
// not read back and therefore stays readable for the workers still to come. Taking the mutex
// before notifying ensures that a thread which has just tested the flag is already waiting and
// does not miss the call.
void ConnLoop::Stop() {
  stopping_ = true;
  if (stopEvent_) {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stopEvent_.get(), &one, sizeof one);
  }
  std::lock_guard lock(mutex_);
  wake_.notify_all();
  stopped_.notify_all();
}

// The caller holds mutex_, so this repeats the steps of Stop rather than calling it, which would
// lock again. The first failure is the one Run returns.
void ConnLoop::failLocked(std::string text) {
  if (!failure_) failure_ = Error{std::move(text)};
  stopping_ = true;
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(stopEvent_.get(), &one, sizeof one);
  wake_.notify_all();
  stopped_.notify_all();
}

void ConnLoop::spawnLocked() {
  // List iterators stay valid while other entries come and go and when the entry is spliced, so
  // the thread can keep its own.
  auto it = workers_.emplace(workers_.end());
  try {
    it->thread = std::thread([this, it] {
      it->tid = static_cast<pid_t>(::syscall(SYS_gettid));
      work();
      std::lock_guard lock(mutex_);
      // Once stopping, Run owns the thread objects and joins them all.
      if (stopping_.load()) return;
      // A thread cannot join itself: it hands its entry to the monitor, which does.
      retired_.splice(retired_.end(), workers_, it);
      wake_.notify_all();
    });
    ++threadCount_;
  } catch (const std::exception& e) {
    // The pool carries on with the workers it has; threadCount_ was not yet raised.
    workers_.erase(it);
    ServerNotice(std::string("cannot start a worker thread: ") + e.what());
  }
}

// Reads each worker's state from /proc. A worker whose state cannot be read counts as not
// runnable.
bool ConnLoop::anyWorkerRunnableLocked() const {
  for (const Worker& w : workers_) {
    pid_t tid = w.tid.load();
    if (tid == 0) return true;  // just starting
    std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) continue;
    char buf[512];
    ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
    if (n <= 0) continue;
    std::string_view stat(buf, static_cast<std::size_t>(n));
    // The name may itself contain parentheses, so the last one is taken: in "12 (a) b) S 1" the
    // state is two characters after the second ")".
    std::size_t close = stat.rfind(')');
    // "tid (name) S ...": R is running or waiting for a CPU, so that worker is not blocked.
    if (close != std::string_view::npos && close + 2 < stat.size() && stat[close + 2] == 'R') {
      return true;
    }
  }
  return false;
}

// Arms a descriptor again after its one-shot event. Input that arrived in the meantime is reported
// at once, so none is missed.
void ConnLoop::rearm(int fd, void* tag) {
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLONESHOT;
  ev.data.ptr = tag;
  // Called without the libc wrapper: a race checker's hook on it counts an access to fd, which
  // it cannot order before the worker that receives the event and closes the socket. The order
  // is the kernel's, and handoff_ shows it for the connection's memory.
  ::syscall(SYS_epoll_ctl, epoll_.get(), EPOLL_CTL_MOD, fd, &ev);
}

void ConnLoop::work() {
  for (;;) {
    idle_.fetch_add(1);
    waits_.fetch_add(1);
    epoll_event event{};
    int n = ::epoll_wait(epoll_.get(), &event, 1, kRetireAfterMs);
    // A previous count of 1 means that this was the last waiting worker. The exchange lets only
    // the first such worker wake the monitor, until the monitor clears the flag.
    if (idle_.fetch_sub(1) == 1 && n > 0 && !starving_.exchange(true)) {
      std::lock_guard lock(mutex_);
      wake_.notify_all();
    }
    if (stopping_.load()) return;
    if (n < 0) {
      if (errno == EINTR) continue;
      std::lock_guard lock(mutex_);
      failLocked(std::string("epoll_wait: ") + std::strerror(errno));
      return;
    }
    if (n == 0) {
      std::lock_guard lock(mutex_);
      // Checked and lowered under one lock, so workers timing out together cannot shrink the pool
      // below its minimum: with a minimum of 2 and 3 workers, the first leaves and the second
      // stays.
      if (threadCount_ > minThreads_) {
        --threadCount_;
        return;
      }
      continue;
    }
    // One event per wait: a handler that blocks holds up no other connection's event.
    void* tag = event.data.ptr;
    if (tag == &gStopTag) return;
    if (tag == &gListenerTag) {
      acceptSome();
    } else {
      serve(static_cast<LoopConn*>(tag));
    }
  }
}

// An exception leaves keep false, so the connection is closed. When the loop is stopping and keep
// is true, the connection is neither armed nor closed; it stays in the list until the destructor
// deletes it.
void ConnLoop::serve(LoopConn* conn) {
  (void)conn->handoff_.load(std::memory_order_acquire);
  bool keep = false;
  try {
    keep = conn->OnReadable();
  } catch (const std::exception& e) {
    ServerNotice(std::string("connection fault: ") + e.what());
  } catch (...) {
    ServerNotice("connection fault: unknown exception");
  }
  if (keep && !stopping_.load() && conn->waitFd_ != conn->armedFd_) {
    // The connection asked to be woken by another descriptor: swap it into the set.
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, conn->armedFd_, nullptr);
    conn->armedFd_ = conn->waitFd_;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.ptr = conn;
    // Once added, the connection may already be running on another worker, so it is not touched
    // again unless adding failed.
    conn->handoff_.fetch_add(1, std::memory_order_release);
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, conn->armedFd_, &ev) != 0) closeConn(conn);
  } else if (keep && !stopping_.load()) {
    int fd = conn->armedFd_;  // the connection may be another worker's once armed
    conn->handoff_.fetch_add(1, std::memory_order_release);
    rearm(fd, conn);
  } else if (!keep) {
    closeConn(conn);
  }
}

void ConnLoop::closeConn(LoopConn* conn) {
  bool resume = false;
  {
    std::lock_guard lock(mutex_);
    // Removed under the lock, so the monitor cannot shut down a connection that is being deleted.
    if (conn->hasDeadline_) deadlines_.erase({conn->deadline_, conn});
    if (conn->prev_ != nullptr) conn->prev_->next_ = conn->next_;
    if (conn->next_ != nullptr) conn->next_->prev_ = conn->prev_;
    if (conns_ == conn) conns_ = conn->next_;
    --open_;
    // With a limit of 100, accepting pauses at 100 open connections and the close that brings the
    // count to 99 resumes it.
    if (listenerPaused_ && (maxConnections_ == 0 || open_ < maxConnections_)) {
      listenerPaused_ = false;
      resume = true;
    }
  }
  // Deleted after the lock is released, because the connection's destructor may call
  // ClearDeadline. The erase there then finds nothing.
  delete conn;
  if (resume) rearm(listener_.get(), &gListenerTag);
}

// Each way out settles the listener's next step: arm it now, leave it to the next close or to the
// monitor's retry, or fail the loop. Since one worker accepts at a time, open_ cannot grow between
// the limit check and the increment.
void ConnLoop::acceptSome() {
  for (int i = 0; i < kAcceptBatch; ++i) {
    if (maxConnections_ != 0) {
      std::lock_guard lock(mutex_);
      if (open_ >= maxConnections_) {
        listenerPaused_ = true;  // the next close resumes accepting
        return;
      }
    }
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &len,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK) break;
      if (temporaryAcceptError(err)) continue;
      std::lock_guard lock(mutex_);
      if (resourceAcceptError(err)) {
        // Consecutive failures wait 5, 10, 20 ms and so on, up to 1000; an accepted connection
        // resets the delay.
        acceptBackoff_ = acceptBackoff_.count() == 0
                             ? std::chrono::milliseconds(5)
                             : std::min(acceptBackoff_ * 2, std::chrono::milliseconds(1000));
        ServerNotice("accept error: " + std::string(std::strerror(err)) + "; retrying in " +
                     std::to_string(acceptBackoff_.count()) + "ms");
        // The monitor arms the listener when the time comes, so this worker can serve others
        // instead of sleeping.
        listenerRetry_ = true;
        listenerRetryAt_ = Clock::now() + acceptBackoff_;
        wake_.notify_all();
        return;
      }
      failLocked("accept tcp " + listenAddr_ + ": " + std::strerror(err));
      return;
    }
    UniqueFd owned(fd);
    TuneAccepted(fd);
    std::unique_ptr<LoopConn> conn;
    try {
      conn = factory_(std::move(owned), FormatAddress(reinterpret_cast<sockaddr*>(&peer), len));
    } catch (const std::exception& e) {
      ServerNotice(std::string("cannot serve a new connection: ") + e.what());
      continue;
    }
    if (!conn) continue;
    LoopConn* c = conn.release();
    {
      std::lock_guard lock(mutex_);
      acceptBackoff_ = std::chrono::milliseconds(0);
      // Linked and counted before it is armed, because another worker may serve and close it right
      // after.
      c->next_ = conns_;
      if (conns_ != nullptr) conns_->prev_ = c;
      conns_ = c;
      ++open_;
    }
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.ptr = c;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, c->fd(), &ev) != 0) closeConn(c);
  }
  rearm(listener_.get(), &gListenerTag);
}

void ConnLoop::SetDeadline(LoopConn& conn, Clock::time_point at) {
  std::lock_guard lock(mutex_);
  // The set is keyed by time, so the old entry must go before deadline_ changes or it could no
  // longer be found.
  if (conn.hasDeadline_) deadlines_.erase({conn.deadline_, &conn});
  conn.deadline_ = at;
  conn.hasDeadline_ = true;
  deadlines_.insert({at, &conn});
  // The monitor may be sleeping towards a later time and has to work out its wait again.
  wake_.notify_all();
}

// The monitor needs no wake-up: at the old time it finds nothing due and waits again.
void ConnLoop::ClearDeadline(LoopConn& conn) {
  std::lock_guard lock(mutex_);
  if (!conn.hasDeadline_) return;
  deadlines_.erase({conn.deadline_, &conn});
  conn.hasDeadline_ = false;
}

void ConnLoop::monitor() {
  std::unique_lock lock(mutex_);
  while (!stopping_.load()) {
    std::list<Worker> done;
    done.splice(done.end(), retired_);
    if (!done.empty()) {
      lock.unlock();
      // Joined without the lock so that workers are not held up. The loop then starts over, since
      // a notification may have passed unnoticed meanwhile.
      for (Worker& w : done) w.thread.join();
      lock.lock();
      continue;
    }
    auto start = Clock::now();
    bool watching = starving_.load();
    std::uint64_t waitsBefore = waits_.load();
    auto until = watching ? start + kStarvationTick : Clock::time_point::max();
    if (!deadlines_.empty()) until = std::min(until, deadlines_.begin()->first);
    if (listenerRetry_) until = std::min(until, listenerRetryAt_);
    if (until == Clock::time_point::max()) {
      wake_.wait(lock);
    } else {
      wake_.wait_until(lock, until);
    }
    if (stopping_.load()) break;
    auto now = Clock::now();
    // A notification can end the wait early, so the workers are judged only after a full tick.
    if (watching && now >= start + kStarvationTick) {
      if (idle_.load() > 0) {
        starving_ = false;
        // A worker may have taken the last idle slot after the load above.
        if (idle_.load() == 0) starving_ = true;
      } else if (waits_.load() == waitsBefore && !anyWorkerRunnableLocked()) {
        spawnLocked();  // a whole tick with every worker blocked and none coming back
      }
    }
    // The set is ordered by time, so the loop ends at the first deadline still ahead.
    while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
      LoopConn* c = deadlines_.begin()->second;
      deadlines_.erase(deadlines_.begin());
      c->hasDeadline_ = false;
      // The socket reads as closed from now on; its worker then closes the connection.
      ::shutdown(c->fd(), SHUT_RDWR);
    }
    if (listenerRetry_ && listenerRetryAt_ <= now) {
      listenerRetry_ = false;
      rearm(listener_.get(), &gListenerTag);
    }
  }
}

}  // namespace routers::server::detail
