#pragma once
// The async worker pool, the blocking pool and hand-off to the ui thread.

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

#include "base/once.h"
#include "engine/engine.h"
#include "shell/result.h"

namespace shell {

// What a command answers when no thread could be started for it.
inline constexpr char kTooManyTasksText[] = "Zbyt wiele jednoczesnych poleceń";

// Runs `fn` as a task on the async worker pool. False when the pool had no
// free thread and the system refused a new one: `fn` is then dropped unrun
// and the caller answers for it.
[[nodiscard]] bool spawn(std::function<void()> fn);
// Runs `fn` on the blocking pool (work that waits: prompts, samplers,
// replies); false as for spawn.
[[nodiscard]] bool spawn_blocking(std::function<void()> fn);

// What a call answers when its work was dropped unanswered (a task the ui
// thread never ran, a reply nobody settled).
inline constexpr char kUnansweredText[] = "Polecenie zakończone bez odpowiedzi";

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
// waits for its result; a task dropped unrun answers kUnansweredText.
template <class F>
auto run_on_ui(F fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  return wait_on_ui<R>([fn = std::move(fn)](base::Once<R> done) mutable { done.answer(fn()); },
                       R(err(kUnansweredText)));
}

}  // namespace shell
