#pragma once
// Runs a test body on a thread with a small stack, so that recursion as deep as a value's
// nesting would overflow it and fail the test.
#include <pthread.h>

#include <functional>

namespace velmor_rest::json::testing {

inline constexpr std::size_t kSmallStack = 512 * 1024;

inline bool RunOnSmallStack(const std::function<void()>& body) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, kSmallStack);
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  pthread_t thread;
  const bool started =
      pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)) == 0;
  pthread_attr_destroy(&attr);
  if (started) pthread_join(thread, nullptr);
  return started;
}

}  // namespace velmor_rest::json::testing
