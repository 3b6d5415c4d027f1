#pragma once
// The async worker pool, the blocking pool and hand-off to the ui thread.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

#include "base/error_texts.h"
#include "base/once.h"
#include "base/result.h"
#include "engine/engine.h"

namespace shell {

// A pool of threads that run tasks in the order they came. A thread starts
// when a task arrives and none is idle, up to `limit` threads; the first
// `keep` stay for good, the others leave after kIdleLife without work. At the
// limit, or when the system refuses a thread, a Queue pool keeps the task in
// line for the next free thread (it refuses only while it has no thread at
// all), and a Refuse pool refuses it: waiting tasks in line behind tasks that
// wait for a person could wait for ever. Destroying a pool waits until its
// tasks, those in line included, have ended.
class TaskPool {
 public:
  enum class WhenFull { Queue, Refuse };
  static constexpr std::chrono::seconds kIdleLife{30};

  TaskPool(unsigned keep, unsigned limit, WhenFull when_full);
  ~TaskPool();
  TaskPool(TaskPool const&) = delete;
  TaskPool& operator=(TaskPool const&) = delete;

  // Runs `fn` on one of the pool's threads. False when the pool refused it:
  // `fn` is then dropped unrun (which answers any reply it owned) and the
  // caller answers for it.
  [[nodiscard]] bool submit(std::function<void()> fn);
  // Threads started and not yet left.
  unsigned threads() const;

 private:
  struct State;
  static void work(std::shared_ptr<State> s);
  std::shared_ptr<State> state_;
};

// The worker pool: at most worker_limit() threads (the machine's cores, at
// least 2), which never leave; tasks beyond them wait in line. It is for
// tasks that end soon: a task that waits for a person, the network or a page
// runs on the blocking pool instead, or it would hold up every command behind
// it.
unsigned worker_limit();
// The blocking pool grows with what waits (dialogs, the consent prompt, whole
// downloads, DevTools replies, resource samples), up to this many threads at
// once; past it, or when the system refuses a thread, it refuses the task.
inline constexpr unsigned kBlockingLimit = 256;

// Runs `fn` as a task on the worker pool; false (and `fn` dropped unrun) only
// when the pool has no thread and the system refuses one.
[[nodiscard]] bool spawn(std::function<void()> fn);
// Runs `fn` on the blocking pool; false (and `fn` dropped unrun) when
// kBlockingLimit tasks are running or the system refuses a thread.
[[nodiscard]] bool spawn_blocking(std::function<void()> fn);

// The one "post to the ui thread and wait": from a worker, hands `start` an
// answer owner on the ui thread and waits until it is answered, at once or
// later (a dialog, an engine callback). A task or owner dropped unanswered
// gives `fallback`, so the wait always ends. Never call it on the ui thread
// itself (that would wait for itself).
template <class T>
T wait_on_ui(std::function<void(base::Once<T>)> start, T fallback) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  auto answer = std::make_shared<base::Once<T>>([promise](T value) { promise->set_value(std::move(value)); },
                                                std::move(fallback));
  engine::post_to_ui([start = std::move(start), answer]() mutable { start(std::move(*answer)); });
  answer.reset();
  return future.get();
}

// From a worker: runs `fn` (which answers a Result) on the ui thread and
// waits for its result; a task dropped unrun answers base::kUnansweredText.
template <class F>
auto run_on_ui(F fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  return wait_on_ui<R>([fn = std::move(fn)](base::Once<R> done) mutable { done.answer(fn()); },
                       R(base::err(base::kUnansweredText)));
}

}  // namespace shell
