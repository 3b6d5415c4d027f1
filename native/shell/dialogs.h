#pragma once
// Native dialogs for tasks: shown on the ui thread without blocking it, while
// the calling task waits for the answer (on the blocking pool: a person may
// take minutes).

#include <optional>
#include <string>

namespace shell {

// The chosen path, or nothing when the user cancelled. Never call on the ui thread.
std::optional<std::string> pick_save_path(std::string const& suggested_name);
std::optional<std::string> pick_folder();

}  // namespace shell
