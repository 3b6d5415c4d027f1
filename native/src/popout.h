#pragma once
// Pop-out windows: a tab's current page in an ordinary window of its own,
// labelled "extra-{uuid}", sharing the profile's web data. Native code keeps
// no record of them; they are found again by their label prefix alone.

#include <string>
#include <string_view>

#include "base/result.h"
#include "engine/popout.h"
#include "page_resources.h"

namespace zavo {

// Turns Ctrl+Shift+M in a pop-out page into a request for a new window of
// the page's own address, which on_popout_new_window sends to the main window.
inline constexpr std::string_view popout_return_script = resources::popout_return_js;

inline constexpr char kPopoutTitle[] = "Zavo · Ctrl+Shift+M — otwórz w oknie głównym";

// [ui] The navigation filter: whether a pop-out may load this address under
// the current active_prefs (navigation_rule, as for tabs). A refusal is silent.
engine::NavigationVerdict filter_popout_navigation(std::string const& url);
// [ui] The filter in the engine's phases: an action, which cannot be told
// from a frame's, is judged only for a web address (a frame's about:blank
// must load); the top document's response is judged always.
engine::NavigationVerdict on_popout_navigation(std::string const& url, engine::NavigationPhase phase);

enum class NewWindowAnswer { Deny };
// [ui] A pop-out page asked for a new window: unless blockPopups is on, the
// address goes to the interface as "external". The window is never opened.
NewWindowAnswer on_popout_new_window(std::string const& url);

}  // namespace zavo
