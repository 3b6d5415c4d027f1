// WebKit's policy decisions as the seam's navigation and new-window records.

#include "engine/gtk/navigation.h"

#include <memory>
#include <optional>

namespace gtkx {

using base::Once;

std::string action_url(WebKitNavigationAction* action) {
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  return text_or_empty(request ? webkit_uri_request_get_uri(request) : nullptr);
}

gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       std::function<void(engine::NavigationRequest)> const& on_navigation,
                       std::function<void(engine::NewWindowRequest const&)> const& on_new_window,
                       std::function<void(std::string const& url, bool gesture)> const& on_action) {
  std::string url;
  engine::NavigationPhase phase;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      url = action_url(
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
      // Links with a target. The engine opens no window of its own: the
      // program decides where the address goes (a tab, the main window).
      webkit_policy_decision_ignore(decision);
      if (on_new_window) on_new_window(engine::NewWindowRequest{url});
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Sub-frame loads come here too and the action does not say which
      // frame it is for: the hook judges only what holds for any frame, and
      // the top-level rules wait for the main frame's response below.
      WebKitNavigationAction* a =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      url = action_url(a);
      phase = engine::NavigationPhase::AnyAction;
      if (on_action) on_action(url, webkit_navigation_action_is_user_gesture(a));
      break;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // The second half of the navigation decision: only here do we know the
      // load is the main frame's. Sub-frames' responses are never filtered.
      auto* r = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(r)) return FALSE;
      url = text_or_empty(webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(r)));
      phase = engine::NavigationPhase::MainFrameResponse;
      break;
    }
    default:
      return FALSE;
  }
  if (!on_navigation) return FALSE;

  // A verdict given while the hook runs lets WebKit's default handling go on
  // untouched for an allowed load (downloads of unshowable responses too).
  struct Answer {
    bool in_hook = true;
    std::optional<engine::NavigationVerdict> verdict;
    Ref<WebKitPolicyDecision> held;
  };
  auto answer = std::make_shared<Answer>();
  engine::NavigationRequest request;
  request.url = url;
  request.phase = phase;
  request.reply = base::Once<engine::NavigationVerdict>(
      [answer](engine::NavigationVerdict v) {
        if (answer->in_hook) {
          answer->verdict = v;
          return;
        }
        if (!answer->held) return;
        if (v == engine::NavigationVerdict::Allow)
          webkit_policy_decision_use(answer->held.get());
        else
          webkit_policy_decision_ignore(answer->held.get());
      },
      engine::NavigationVerdict::Allow);
  on_navigation(std::move(request));
  answer->in_hook = false;
  if (answer->verdict) {
    if (*answer->verdict == engine::NavigationVerdict::Allow) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Kept by the hook: it answers later, exactly once (or Allow by default).
  answer->held = Ref<WebKitPolicyDecision>::share(decision);
  return TRUE;
}

}  // namespace gtkx
