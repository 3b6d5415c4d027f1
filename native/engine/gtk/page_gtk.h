#pragma once
// Internal to the gtk layer: the record of one page view, shared by the page
// view's area files (page_view: creation and operations; page_navigation,
// page_permissions, page_keys, downloads, page_devtools). Everything here
// runs on the ui thread.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "engine/gtk/gtk_core.h"
#include "engine/page_view.h"

namespace gtkx {

// The page bridge's own script world: the page's scripts cannot see its
// globals or replace its functions.
inline constexpr char const* kBridgeWorld = engine::kPageScriptWorld;

struct Page {
  engine::PageId id;
  std::string label;
  std::string window;
  std::string data_dir;
  engine::PageHooks hooks;
  std::function<engine::KeyVerdict(engine::KeyRecord const&)> keys;
  std::set<guint> keys_down;  // hardware keycodes, to tell a first press from a repeat
  Ref<WebKitNetworkSession> session;
  Ref<WebKitUserContentManager> content;
  WebKitWebView* view = nullptr;  // owned by the page layer
  std::set<GtkWidget*> prompts;   // open permission prompts, closed with the view
  // Recent navigation requests (a hash of the address) and whether a user's
  // gesture started them, so a download can tell where it came from.
  std::deque<std::pair<size_t, bool>> recent_requests;
  // Addresses the program itself loaded (the user's own address-bar loads).
  std::deque<size_t> program_loads;
  void loading(std::string const& url) {
    program_loads.push_back(std::hash<std::string>{}(url));
    if (program_loads.size() > 16) program_loads.pop_front();
  }
  // A right-button press held back from WebKit while it may become a gesture,
  // and the events handed back to WebKit when it stays a click.
  Event held_press;
  Event replay_press;
  Event replay_release;
};

// A page view's web view before it is any tab's: in the session of its data
// folder and privacy, with a user content manager of its own and the
// settings every page view has. [ui]
struct PageWebView {
  Ref<WebKitWebView> view;
  Ref<WebKitNetworkSession> session;
  Ref<WebKitUserContentManager> content;
};
PageWebView new_page_web_view(std::string const& data_dir, bool is_private);
// spare_page.cpp: the spare page view, when it was made for this window,
// data folder and privacy and is on the window's page layer (hidden); any
// other spare is closed and nothing is given. [ui]
std::optional<PageWebView> take_spare_page(std::string const& window_label, std::string const& data_dir,
                                           bool is_private);

Page* page_of(WebKitWebView* view);
Page* find_page(std::string const& label);

// page_navigation.cpp: WebKit's decisions, loads and titles.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer page);
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer page);
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer page);
void on_title(WebKitWebView* view, GParamSpec*, gpointer page);
void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer page);

// page_permissions.cpp: permission requests and the prompt that asks the user.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer page);
// The origin of the view's top document, as the prompt names it ("" when unknown).
std::string page_origin(Page* page);
// Asks the user about `what` the page wants. `answer` is called exactly once:
// true for "Zezwól", false for "Odmów" or a prompt that went away unanswered
// (with its view or its window).
void ask_user(Page* page, std::string const& what, std::function<void(bool)> answer);

// page_keys.cpp: key events and right-button gestures, before the page sees them.
gboolean on_key_event(GtkEventControllerLegacy*, GdkEvent* event, gpointer page);
void on_right_drag_begin(GtkGestureDrag* gesture, double, double, gpointer page);
void on_right_drag_end(GtkGestureDrag* gesture, double dx, double dy, gpointer page);
void on_focus_leave(GtkEventControllerFocus*, gpointer page);

}  // namespace gtkx
