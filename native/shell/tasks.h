#pragma once
// The async worker pool, the blocking pool and hand-off to the ui thread.

#include <functional>
#include <future>
#include <type_traits>

#include "engine/engine.h"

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

// From a worker: runs `fn` on the ui thread and waits for its result. Must
// never be called on the ui thread itself (that would wait for itself).
template <class F>
auto run_on_ui(F fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  std::promise<R> promise;
  auto future = promise.get_future();
  engine::post_to_ui([&promise, &fn]() mutable {
    if constexpr (std::is_void_v<R>) {
      fn();
      promise.set_value();
    } else {
      promise.set_value(fn());
    }
  });
  return future.get();
}

}  // namespace shell
