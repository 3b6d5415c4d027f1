// Page views' navigation decisions, new windows, loads and titles. The
// decisions themselves are translated by navigation.cpp, as for pop-outs.

#include "engine/gtk/navigation.h"
#include "engine/gtk/page_gtk.h"

namespace gtkx {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer p) {
  auto* page = static_cast<Page*>(p);
  // Where each navigation came from, so that a download can tell whether
  // the user started it.
  auto seen = [page](std::string const& url, bool gesture) {
    page->recent_requests.emplace_back(std::hash<std::string>{}(url), gesture);
    if (page->recent_requests.size() > 64) page->recent_requests.pop_front();
  };
  return decide_policy(decision, type, page->hooks.on_navigation, page->hooks.on_new_window, seen);
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer p) {
  // A link with a target was answered as a new-window decision; the page's
  // own window.open comes here instead, and is a pop-up all the same.
  auto* page = static_cast<Page*>(p);
  if (page->hooks.on_new_window) page->hooks.on_new_window(engine::NewWindowRequest{action_url(action)});
  return nullptr;  // the engine never opens a window
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer p) {
  auto* page = static_cast<Page*>(p);
  if (!page->hooks.on_load) return;
  std::optional<engine::LoadPhase> phase;
  if (event == WEBKIT_LOAD_STARTED) phase = engine::LoadPhase::Started;
  if (event == WEBKIT_LOAD_COMMITTED) phase = engine::LoadPhase::Committed;
  if (event == WEBKIT_LOAD_FINISHED) phase = engine::LoadPhase::Finished;
  if (phase) page->hooks.on_load(*phase, text_or_empty(webkit_web_view_get_uri(view)));
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer p) {
  auto* page = static_cast<Page*>(p);
  if (page->hooks.on_title) page->hooks.on_title(text_or_empty(webkit_web_view_get_title(view)));
}

void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer p) {
  auto* page = static_cast<Page*>(p);
  if (page->hooks.on_process_gone) page->hooks.on_process_gone(process_end(reason));
}

}  // namespace gtkx
