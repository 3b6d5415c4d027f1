/*
 * Turns the engine's callback dialogs into blocking calls: the ui thread opens one while the
 * calling task sleeps until the callback brings a path or is dropped.
 */
#include "shell/dialogs.h"

#include <memory>

#include "engine/engine.h"
#include "shell/tasks.h"

namespace shell {

namespace {
// A dialog dropped unanswered counts as cancelled.
template <class Show>
std::optional<std::string> wait_for(Show show) {
  using Path = std::optional<std::string>;
  return wait_on_ui<Path>(
      [show](base::Once<Path> done) {
        // Sharing the owner keeps the callback copyable; destroying its last copy unanswered
        // releases the waiting task.
        auto answer = std::make_shared<base::Once<Path>>(std::move(done));
        show([answer](Path path) { answer->answer(std::move(path)); });
      },
      std::nullopt);
}
}  // namespace

std::optional<std::string> pick_save_path(std::string const& suggested_name) {
  return wait_for([suggested_name](auto done) { engine::show_save_dialog(suggested_name, std::move(done)); });
}

std::optional<std::string> pick_folder() {
  return wait_for([](auto done) { engine::show_folder_dialog(std::move(done)); });
}

}  // namespace shell
