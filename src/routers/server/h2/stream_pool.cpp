/*
 * Runs jobs on detached threads, reusing idle ones and starting another when the queue outgrows
 * them. One mutex guards the queue and the idle count, and it is released while a job runs.
 */
#include "routers/server/h2/stream_pool.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace routers::server::h2 {
namespace {

constexpr auto kIdleFor = std::chrono::seconds(30);

class Pool {
 public:
  bool run(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    // A notified thread stays in idle_ until it wakes, so the whole queue is compared: with one
    // idle thread and one job still queued, a second job finds 1 < 2 and starts a thread.
    if (idle_ >= jobs_.size()) {
      ready_.notify_one();
      return true;
    }
    try {
      std::thread([this] { work(); }).detach();
    } catch (const std::system_error&) {
      // The lock has been held since the push, so the last entry is still this job.
      jobs_.pop_back();
      return false;
    }
    return true;
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (jobs_.empty()) {
        ++idle_;
        bool got = ready_.wait_for(lock, kIdleFor, [this] { return !jobs_.empty(); });
        --idle_;
        if (!got) return;
      }
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // what the job holds goes before the thread waits again
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::size_t idle_ = 0;
};

// Never destroyed: detached threads may still wait on it while the process ends.
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

}  // namespace

bool RunOnStreamThread(std::function<void()> job) { return pool().run(std::move(job)); }

}  // namespace routers::server::h2
