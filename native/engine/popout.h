#pragma once
// Pop-out windows: an ordinary window with one web view that shares a
// profile's data folder. Its navigation decisions come in the page views'
// records and phases (page_view.h), so one policy serves both. Both layers
// define these functions; every hook runs on the ui thread.

#include <functional>
#include <optional>
#include <string>

#include "engine/engine.h"
#include "engine/page_view.h"

namespace engine {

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
  // [ui] Every navigation decision of the view, in the phases of
  // NavigationPhase (frames included where the engine cannot tell them
  // apart); Cancel refuses the navigation silently.
  std::function<void(NavigationRequest)> on_navigation;
  // [ui] A page's request for a new window; the engine always refuses it.
  std::function<void(NewWindowRequest const&)> on_new_window;
};

// [ui] Builds the window and its web view and starts loading; the window
// lives until the user closes it.
base::Result<void> create_popout(PopoutSpec const& spec);

}  // namespace engine
