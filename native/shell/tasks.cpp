#include "shell/tasks.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace shell {

// Shared by the pool and its threads, so that a thread still leaving when
// the pool is destroyed holds what it touches.
struct TaskPool::State {
  State(unsigned keep, unsigned limit, WhenFull when_full)
      : keep(std::min(keep, limit)), limit(std::max(limit, 1u)), when_full(when_full) {}

  unsigned const keep;
  unsigned const limit;
  WhenFull const when_full;

  std::mutex mutex;
  std::condition_variable work_cv;   // a task in line, or the pool going away
  std::condition_variable ended_cv;  // a thread left
  std::deque<std::function<void()>> queue;
  unsigned threads = 0;
  unsigned idle = 0;
  bool closing = false;
};

void TaskPool::work(std::shared_ptr<State> s) {
  std::unique_lock lock(s->mutex);
  for (;;) {
    while (s->queue.empty()) {
      if (s->closing) {
        --s->threads;
        s->ended_cv.notify_all();
        return;
      }
      ++s->idle;
      auto woke = s->work_cv.wait_for(lock, TaskPool::kIdleLife);
      --s->idle;
      // Threads beyond those kept leave after a while without work, so a
      // burst of calls does not keep its threads for the life of the program.
      if (woke == std::cv_status::timeout && s->queue.empty() && s->threads > s->keep) {
        --s->threads;
        s->ended_cv.notify_all();
        return;
      }
    }
    auto fn = std::move(s->queue.front());
    s->queue.pop_front();
    lock.unlock();
    fn();
    fn = nullptr;
    lock.lock();
  }
}

TaskPool::TaskPool(unsigned keep, unsigned limit, WhenFull when_full)
    : state_(std::make_shared<State>(keep, limit, when_full)) {}

TaskPool::~TaskPool() {
  std::unique_lock lock(state_->mutex);
  state_->closing = true;
  state_->work_cv.notify_all();
  state_->ended_cv.wait(lock, [&] { return state_->threads == 0; });
}

bool TaskPool::submit(std::function<void()> fn) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  bool accept = !s.closing;
  // An idle thread for every task already in line: this one waits for none.
  bool start = accept && s.idle <= s.queue.size();
  if (start && s.threads < s.limit) {
    try {
      std::thread(work, state_).detach();
      ++s.threads;
      start = false;
    } catch (std::system_error const&) {
      // Out of threads (a process limit, memory).
    }
  }
  // Still short of a thread: at the limit, or refused by the system.
  if (start) accept = s.when_full == WhenFull::Queue && s.threads > 0;
  if (!accept) {
    // Dropped outside the lock, since dropping it may answer a reply.
    lock.unlock();
    fn = nullptr;
    return false;
  }
  s.queue.push_back(std::move(fn));
  s.work_cv.notify_one();
  return true;
}

unsigned TaskPool::threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

unsigned worker_limit() {
  static unsigned const limit = std::max(2u, std::thread::hardware_concurrency());
  return limit;
}

namespace {

// Both live as long as the process: their threads are never joined, since the
// program ends with the process.
TaskPool& workers() {
  static TaskPool* pool = new TaskPool(worker_limit(), worker_limit(), TaskPool::WhenFull::Queue);
  return *pool;
}

TaskPool& blocking() {
  static TaskPool* pool = new TaskPool(1, kBlockingLimit, TaskPool::WhenFull::Refuse);
  return *pool;
}

}  // namespace

bool spawn(std::function<void()> fn) { return workers().submit(std::move(fn)); }
bool spawn_blocking(std::function<void()> fn) { return blocking().submit(std::move(fn)); }

}  // namespace shell
