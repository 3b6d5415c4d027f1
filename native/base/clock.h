#pragma once
// Time as the program's waits and throttles see it: the steady clock and
// real sleeps, unless a test puts a clock of its own in, so that a limit of
// seconds is crossed without waiting for it. Replace it only while nothing
// that reads it runs.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace base {

using TimePoint = std::chrono::steady_clock::time_point;

struct Clock {
  std::function<TimePoint()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// Empty members stand for the steady clock and a real sleep.
void set_clock(Clock clock);
// The clock in force, both members filled.
Clock current_clock();

// Waits on `cv`, whose mutex `lock` holds, until `done()` or until `limit`
// has passed on the clock in force; false when the limit came first.
bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds limit,
              std::function<bool()> const& done);

}  // namespace base
