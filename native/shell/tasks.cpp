#include "shell/tasks.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace shell {
namespace {

// A pool that keeps a few threads and grows when every thread is busy, so a
// task that waits (for the ui thread, a dialog or a reply) never starves the
// others. Idle threads beyond the core stay parked; nothing is torn down at
// exit because the program ends with the process.
struct Pool {
  explicit Pool(unsigned core) : core_(core) {}

  void submit(std::function<void()> fn) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(fn));
    if (idle_ == 0) {
      ++threads_;
      std::thread([this] { work(); }).detach();
    } else {
      cv_.notify_one();
    }
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      while (queue_.empty()) {
        ++idle_;
        cv_.wait(lock);
        --idle_;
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

void spawn(std::function<void()> fn) { workers().submit(std::move(fn)); }
void spawn_blocking(std::function<void()> fn) { blocking().submit(std::move(fn)); }

}  // namespace shell
