#include "shell/tasks.h"

#include <condition_variable>
#include <deque>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

namespace shell {
namespace {

// A pool that keeps a few threads and grows when every thread is busy, so a
// task that waits (for the ui thread, a dialog or a reply) never starves the
// others. Idle threads beyond the core stay parked; nothing is torn down at
// exit because the program ends with the process.
struct Pool {
  static constexpr std::chrono::seconds kIdleLife{30};

  explicit Pool(unsigned core) : core_(core) {}

  bool submit(std::function<void()> fn) {
    std::unique_lock lock(mutex_);
    if (idle_ > queue_.size()) {
      queue_.push_back(std::move(fn));
      cv_.notify_one();
      return true;
    }
    try {
      std::thread([this] { work(); }).detach();
    } catch (std::system_error const&) {
      // Out of threads (a process limit, memory): the task is refused, and
      // dropped outside the lock since dropping it may answer a reply.
      lock.unlock();
      fn = nullptr;
      return false;
    }
    ++threads_;
    queue_.push_back(std::move(fn));
    return true;
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      while (queue_.empty()) {
        ++idle_;
        auto woke = cv_.wait_for(lock, kIdleLife);
        --idle_;
        // Threads beyond the core leave after a while without work, so a
        // burst of calls does not keep its threads for the life of the program.
        if (woke == std::cv_status::timeout && queue_.empty() && threads_ > core_) {
          --threads_;
          return;
        }
      }
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      fn();
      fn = nullptr;
      lock.lock();
    }
  }

  unsigned core_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  unsigned idle_ = 0;
  unsigned threads_ = 0;
};

Pool& workers() {
  static Pool* pool = new Pool(std::max(2u, std::thread::hardware_concurrency()));
  return *pool;
}

Pool& blocking() {
  static Pool* pool = new Pool(1);
  return *pool;
}

}  // namespace

bool spawn(std::function<void()> fn) { return workers().submit(std::move(fn)); }
bool spawn_blocking(std::function<void()> fn) { return blocking().submit(std::move(fn)); }

}  // namespace shell
