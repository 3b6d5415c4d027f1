// Page views' navigation decisions, new windows, loads and titles: WebKit's
// policy decisions translated into the seam's records, once.

#include <memory>
#include <optional>

#include "engine/gtk/page_gtk.h"

namespace gtkx {

using engine::Once;

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer p) {
  auto* page = static_cast<Page*>(p);
  std::string url;
  engine::NavigationPhase phase;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* a =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      url = text_or_empty(webkit_uri_request_get_uri(webkit_navigation_action_get_request(a)));
      webkit_policy_decision_ignore(decision);  // the program opens a tab, the engine no window
      if (page->hooks.on_new_window) page->hooks.on_new_window(engine::NewWindowRequest{url});
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Sub-frame loads come here too and the action does not say which
      // frame it is for: only the bridge test applies here; the top-level
      // rules wait for the main frame's response below.
      WebKitNavigationAction* a =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      url = text_or_empty(webkit_uri_request_get_uri(webkit_navigation_action_get_request(a)));
      phase = engine::NavigationPhase::AnyAction;
      page->recent_requests.emplace_back(std::hash<std::string>{}(url), webkit_navigation_action_is_user_gesture(a));
      if (page->recent_requests.size() > 64) page->recent_requests.pop_front();
      break;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // The second half of the navigation decision: only here do we know the
      // load is the main frame's. Sub-frames are never filtered.
      auto* r = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(r)) return FALSE;
      url = text_or_empty(webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(r)));
      phase = engine::NavigationPhase::MainFrameResponse;
      break;
    }
    default:
      return FALSE;
  }
  if (!page->hooks.on_navigation) return FALSE;

  // A verdict given while the hook runs lets WebKit's default handling go on
  // untouched for an allowed load (downloads of unshowable responses too).
  struct Answer {
    bool in_hook = true;
    std::optional<engine::NavigationVerdict> verdict;
    gtkx::Ref<WebKitPolicyDecision> held;
  };
  auto answer = std::make_shared<Answer>();
  engine::NavigationRequest request;
  request.url = url;
  request.phase = phase;
  request.reply = Once<engine::NavigationVerdict>(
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
  page->hooks.on_navigation(std::move(request));
  answer->in_hook = false;
  if (answer->verdict) {
    if (*answer->verdict == engine::NavigationVerdict::Allow) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Kept by the hook: it answers later, exactly once (or Allow by default).
  answer->held = gtkx::Ref<WebKitPolicyDecision>::share(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  // Already answered as a new-window decision: the engine never opens one.
  return nullptr;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer p) {
  auto* page = static_cast<Page*>(p);
  // A new document: what the user answered about the last one's downloads
  // no longer holds.
  if (event == WEBKIT_LOAD_COMMITTED) page->download_gates.clear();
  if (!page->hooks.on_load) return;
  if (event == WEBKIT_LOAD_STARTED)
    page->hooks.on_load(engine::LoadPhase::Started, text_or_empty(webkit_web_view_get_uri(view)));
  else if (event == WEBKIT_LOAD_FINISHED)
    page->hooks.on_load(engine::LoadPhase::Finished, text_or_empty(webkit_web_view_get_uri(view)));
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer p) {
  auto* page = static_cast<Page*>(p);
  if (page->hooks.on_title) page->hooks.on_title(text_or_empty(webkit_web_view_get_title(view)));
}

}  // namespace gtkx
