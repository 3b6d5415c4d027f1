#pragma once
// The machine's side of the engine: the file manager, the desktop's
// settings and the windows by label (pop-outs are popout.h's).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace engine {

// [any thread] Opens the user's Downloads folder in the file manager; may
// wait briefly for the launch. Fails with the shell's text when the folder is
// unknown (nothing is started) or with the system's text of the launch.
base::Result<void> open_downloads_folder();

// Starts the desktop's page of default applications and does not wait for
// it. [any thread] Fails with the system's text when no such program can be
// started.
base::Result<void> open_default_apps_settings();

// [ui] The labels of the application's windows ("shell", pop-outs), in no order.
std::vector<std::string> window_labels();
// [ui] Hides or shows a window again; the error is the engine's own text.
base::Result<void> hide_window(std::string const& label);
base::Result<void> show_window(std::string const& label);

}  // namespace engine
