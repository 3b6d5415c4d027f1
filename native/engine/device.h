#pragma once
// The machine's side of the engine: the file manager and the desktop's
// settings, the windows by label, and pop-out windows (an ordinary window
// with one web view that shares a profile's data folder).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace engine {

// [any thread] Opens the user's Downloads folder in the file manager; may
// wait briefly for the launch. Fails with the shell's text when the folder is
// unknown (nothing is started) or with the system's text of the launch.
Result<void> open_downloads_folder();

// Starts the desktop's page of default applications and does not wait for
// it. [any thread] Fails with the system's text when no such program can be
// started.
Result<void> open_default_apps_settings();

// [ui] The labels of the application's windows ("shell", pop-outs), in no order.
std::vector<std::string> window_labels();
// [ui] Hides or shows a window again; the error is the engine's own text.
Result<void> hide_window(std::string const& label);
Result<void> show_window(std::string const& label);

// Where a navigation decision is taken. The engine asks once before a load
// starts, when it cannot tell the top document from a frame, and once more
// when the top document's response arrives.
enum class FrameScope { AnyFrame, MainFrame };

struct PopoutSpec {
  std::string label;  // the window's and the web view's
  std::string url;
  std::string title;
  int width = 1024;
  int height = 720;
  std::string data_dir;  // persistent web data, shared with the profile's tabs
  std::string init_script;  // top document only, at document start
  // Browser extensions to load; nothing loads none.
  std::optional<std::string> extensions_dir;
  // [ui] false cancels the navigation silently.
  std::function<bool(std::string const& url, FrameScope scope)> on_navigation;
  // [ui] A page's request for a new window; the engine always refuses it.
  std::function<void(std::string const& url)> on_new_window;
};

// [ui] Builds the window and its web view and starts loading; the window
// lives until the user closes it.
Result<void> create_popout(PopoutSpec const& spec);

}  // namespace engine
