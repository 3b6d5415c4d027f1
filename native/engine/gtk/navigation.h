#pragma once
// Internal to the gtk layer: WebKit's "decide-policy" in the seam's words,
// for every web view whose navigations the program decides (page views and
// pop-outs). [ui]

#include <functional>
#include <string>

#include "engine/gtk/gtk_core.h"
#include "engine/page_view.h"

namespace gtkx {

// The address a navigation action asks for ("" when it has none).
std::string action_url(WebKitNavigationAction* action);

// Answers one policy decision of a view with these hooks (either may be
// empty: the engine's own handling then). A navigation action goes to
// on_navigation as AnyAction, a response of the main frame's main resource
// as MainFrameResponse; a new-window action is refused and reported to
// on_new_window. `on_action`, when given, learns of each navigation action
// (its address and whether a user's gesture started it) first.
gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       std::function<void(engine::NavigationRequest)> const& on_navigation,
                       std::function<void(engine::NewWindowRequest const&)> const& on_new_window,
                       std::function<void(std::string const& url, bool gesture)> const& on_action = {});

}  // namespace gtkx
