#include "shell/dialogs.h"

#include <future>
#include <memory>

#include "engine/engine.h"

namespace shell {

namespace {
template <class Show>
std::optional<std::string> wait_for(Show show) {
  auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
  auto future = promise->get_future();
  engine::post_to_ui([show, promise] { show([promise](std::optional<std::string> path) { promise->set_value(std::move(path)); }); });
  return future.get();
}
}  // namespace

std::optional<std::string> pick_save_path(std::string const& suggested_name) {
  return wait_for([suggested_name](auto done) { engine::show_save_dialog(suggested_name, std::move(done)); });
}

std::optional<std::string> pick_folder() {
  return wait_for([](auto done) { engine::show_folder_dialog(std::move(done)); });
}

}  // namespace shell
