/*
 * Keeps one process-wide Clock behind a mutex. current_clock copies it under the lock, so its
 * functions run unlocked. wait_for polls when a `now` is set and otherwise waits on the steady
 * clock.
 */
#include "base/clock.h"

#include <thread>

namespace base {

namespace {

std::mutex& clock_mutex() {
  static std::mutex* m = new std::mutex();
  return *m;
}

Clock& clock_slot() {
  static Clock* c = new Clock();
  return *c;
}

// How often a wait looks at a test's clock, which moves without notifying.
constexpr std::chrono::milliseconds kTestClockLook{5};

}  // namespace

void set_clock(Clock clock) {
  std::lock_guard lock(clock_mutex());
  clock_slot() = std::move(clock);
}

Clock current_clock() {
  Clock c;
  {
    std::lock_guard lock(clock_mutex());
    c = clock_slot();
  }
  if (!c.now) c.now = [] { return std::chrono::steady_clock::now(); };
  if (!c.sleep) c.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return c;
}

bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds limit,
              std::function<bool()> const& done) {
  bool replaced;
  {
    std::lock_guard guard(clock_mutex());
    replaced = static_cast<bool>(clock_slot().now);
  }
  if (!replaced) {
    auto now = std::chrono::steady_clock::now();
    // Adding such a limit to `now` would overflow, so the wait gets no deadline.
    if (now > TimePoint::max() - limit) {
      cv.wait(lock, done);
      return true;
    }
    return cv.wait_until(lock, now + limit, done);
  }
  Clock c = current_clock();
  TimePoint deadline = c.now() + limit;
  // done() is tested before the deadline, so a condition already met at the limit still returns
  // true.
  while (!done()) {
    if (c.now() >= deadline) return false;
    cv.wait_for(lock, kTestClockLook);
  }
  return true;
}

}  // namespace base
