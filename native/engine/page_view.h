#pragma once
// Page views: the web views that show a tab's page, children of an interface
// window placed over its interface view. Both layers define these functions;
// the hooks below are the only way page events reach the program, and the
// `sim` layer fires the very same records as `gtk`.
//
// Threads: every function here is [ui] unless it says otherwise, and every
// hook runs on the ui thread inside the engine's own callback.

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/once.h"
#include "engine/engine.h"

namespace engine {

// One answer to one engine request (see base/once.h): every policy decision,
// permission request and DevTools call is held in one.
template <class T>
using Once = base::Once<T>;

// ---------------------------------------------------------------------------
// Names

// A tab's page view, named by the tab's id. Every operation below takes one;
// only the registry of web views by label (has_view, view_labels, the label
// of a command's caller) sees its label, page_label(id).
struct PageId {
  uint32_t value = 0;
  friend bool operator==(PageId, PageId) = default;
  friend auto operator<=>(PageId, PageId) = default;
};

// [any thread] The page view's label, "page-{id}": the one place it is spelled.
inline std::string page_label(PageId id) { return "page-" + std::to_string(id.value); }

// [any thread] Whether the page view exists right now (see has_view).
inline bool has_page(PageId id) { return has_view(page_label(id)); }

// ---------------------------------------------------------------------------
// Hook records

// WebKit decides a navigation in two halves. The navigation action comes for
// every load of the view, sub-frames included, and does not say which frame
// it is for; only the response of the main frame's main resource knows it is
// top-level. A layer that can tell a top-level action apart reports it as
// TopLevel and never sends a response phase for it.
enum class NavigationPhase {
  AnyAction,          // any frame, before any request is made
  MainFrameResponse,  // the main frame's main resource, before the page commits
  TopLevel,           // a top-level navigation, before any request is made
};
enum class NavigationVerdict { Allow, Cancel };
struct NavigationRequest {
  std::string url;
  NavigationPhase phase = NavigationPhase::AnyAction;
  base::Once<NavigationVerdict> reply{nullptr, NavigationVerdict::Allow};
};

// What a page asks for. The order is that of the 16 kinds' names below, the
// names the policy record keeps.
enum class PermissionKind {
  Microphone,
  Camera,
  Geolocation,
  Notifications,
  ClipboardRead,
  DisplayCapture,
  Midi,
  Sensors,
  MediaKeySystemAccess,
  LocalFonts,
  WindowManagement,
  PointerLock,
  AutomaticDownloads,
  FileSystemAccess,
  Autoplay,
  Other,
};
inline constexpr const char* kPermissionKindNames[16] = {
    "Microphone", "Camera",           "Geolocation", "Notifications",      "ClipboardRead",    "DisplayCapture",
    "Midi",       "Sensors",          "MediaKeySystemAccess", "LocalFonts", "WindowManagement", "PointerLock",
    "AutomaticDownloads", "FileSystemAccess", "Autoplay", "Other"};
inline constexpr const char* permission_kind_name(PermissionKind kind) {
  return kPermissionKindNames[static_cast<int>(kind)];
}

// Ask: the layer's own prompt puts the question to the user, whose answer
// goes to the page. Nothing here can grant without the user.
enum class PermissionVerdict { Deny, Ask };
struct PermissionRequest {
  std::string page_url;               // the view's current top-level address ("" when unknown)
  std::vector<PermissionKind> kinds;  // one request may cover two (camera + microphone)
  base::Once<PermissionVerdict> reply{nullptr, PermissionVerdict::Ask};
};

// A new window is never created by the engine: the program opens a tab.
struct NewWindowRequest {
  std::string url;
};

// Committed: the view shows a new document from here on.
enum class LoadPhase { Started, Committed, Finished };

// A download the page started, before anything is saved: the program lets
// it go on or refuses it; dropped unanswered, it is refused.
enum class DownloadVerdict { Allow, Refuse };
struct DownloadRequest {
  std::string url;
  std::string page_origin;  // the origin of the view's top document, as the engine writes it
  bool gesture = false;     // started by the user's own click or key, or by the program's load
  base::Once<DownloadVerdict> reply{nullptr, DownloadVerdict::Refuse};
};

// Once let through, a download never waits for the program: the engine
// saves at `path`.
enum class DownloadPhase { Started, Finished, Failed };
struct DownloadNotice {
  DownloadPhase phase = DownloadPhase::Started;
  std::string url;
  std::string path;  // the destination; "" when the engine has none
};

enum class DragVerdict { Gesture, Click };

struct PageHooks {
  std::function<void(NavigationRequest)> on_navigation;
  std::function<void(PermissionRequest)> on_permission;
  std::function<void(NewWindowRequest const&)> on_new_window;
  std::function<void(LoadPhase, std::string const& url)> on_load;
  std::function<void(std::string const& title)> on_title;
  std::function<void(DownloadRequest)> on_download_request;
  std::function<void(DownloadNotice const&)> on_download;
  // A right-button drag that the engine held back from the page, as the
  // pointer's offset from the press to the release (only for views created
  // with right_drag_gestures). Click hands the press and release to the
  // page as they came, so its context menu opens.
  std::function<DragVerdict(int dx, int dy)> on_right_drag;
  // The view's web process went away: the view shows nothing of its page
  // until it is loaded again (a reload or a navigation starts a new process).
  std::function<void(ProcessEnd)> on_process_gone;
};

// One key event, in the terms of the key table: virtual-key codes (Esc 27,
// F 70, Y 89, F11 122, letters as their upper-case ASCII), the modifiers down
// at the press, and the key event's lParam bits: bit 31 set for a release,
// bit 30 set when the key was already down (an automatic repeat).
struct KeyRecord {
  uint32_t virtual_key = 0;
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  uint32_t lparam = 1;

  static constexpr uint32_t kReleased = 0x80000000u;
  static constexpr uint32_t kWasDown = 0x40000000u;
};
enum class KeyVerdict { Pass, Handled };  // Handled: the page never sees the key

// ---------------------------------------------------------------------------
// Creation

struct ViewSpec {
  PageId id;
  std::string data_dir;                       // cookies, storage and caches; shared by every view of the folder
  bool is_private = false;                    // nothing kept after the profile's private views close
  std::string url;                            // first address
  std::string init_script;                    // at document start, top-level document only, in a world of its own
  bool autofill = false;                      // the engine's form suggestions
  std::optional<std::string> extensions_dir;  // unpacked extensions to load
  // Where the engine raises the context menu at the right-button press (as
  // WebKitGTK does), the page cannot tell a drag from a click: the layer then
  // holds the press back, reports the drag through on_right_drag and hands
  // what the program calls a click to the page as it was.
  bool right_drag_gestures = false;
  // False: the view is made hidden and unfocused and loads behind whatever
  // the window shows, until show_page.
  bool shown = true;
  // True: the layer's spare page view (engine/spare_page.h), made for the
  // same window, data folder and privacy, becomes this page view and only
  // navigates; without a matching spare a new view is made as usual.
  bool from_spare = false;
  PageHooks hooks;
};

// The name of the isolated script world that a view's init script runs in.
// A DevTools "Runtime.evaluate" whose params carry "worldName" with this name
// runs there instead of in the page's own world.
inline constexpr char kPageScriptWorld[] = "zavo-bridge";

// The largest side a page view is given: larger surfaces abort GTK's renderer.
inline constexpr int kMaxPageViewSide = 16384;

// Pure: the rectangle a layer applies for a requested one, inside what the
// window can show (its size when known, a size of 0 meaning unknown) and
// never above kMaxPageViewSide; the size stays at least 1×1.
inline Rect shown_rect(Rect r, int window_width, int window_height) {
  auto limit = [](int window_side) {
    return window_side > 0 && window_side < kMaxPageViewSide ? window_side : kMaxPageViewSide;
  };
  auto within = [](int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; };
  int const w = limit(window_width), h = limit(window_height);
  return Rect{within(r.x, 0, w), within(r.y, 0, h), within(r.width, 1, w), within(r.height, 1, h)};
}

// Adds the page view to `window_label`'s page layer at `rect` (logical pixels),
// visible and focused unless spec.shown is false, and starts loading spec.url. Fails with the shell's
// "already exists" text when a web view has the page's label, or when the
// window is gone.
base::Result<void> create_page_view(std::string const& window_label, Rect rect, ViewSpec spec);

// The page views placed on `window_label`'s page layer, in no order.
std::vector<PageId> page_views_of(std::string const& window_label);

// [any thread] Whether this engine can load browser extensions at all.
bool page_extensions_supported();

// ---------------------------------------------------------------------------
// Operations on a page view; each fails with the engine's own text when
// there is no such page view.
base::Result<void> navigate_page(PageId page, std::string const& url);
base::Result<std::string> page_url(PageId page);
base::Result<void> reload_page(PageId page);
base::Result<void> show_page(PageId page);
base::Result<void> hide_page(PageId page);
base::Result<void> set_page_bounds(PageId page, Rect rect);
// Whether the view is shown (false for a hidden or missing one), and where it
// is placed, as set_page_bounds last applied it.
bool page_shown(PageId page);
base::Result<Rect> page_bounds(PageId page);
base::Result<void> close_page(PageId page);
// Runs the script in the top document, in the world of the view's init script,
// without waiting for it.
base::Result<void> evaluate_in_page(PageId page, std::string const& script);
base::Result<void> open_page_inspector(PageId page);
// Clears every kind of website data of the view's data folder; `done` gets
// the outcome once the engine reports it (on the ui thread).
void clear_page_data(PageId page, base::Once<base::Result<void>> done);
// The engine's password saving for the view's profile; an engine without it
// answers its own error text.
base::Result<void> set_page_password_autosave(PageId page, bool on);
base::Result<void> open_page_download_dialog(PageId page);
// A question of the program to the user about the page view, in a prompt of
// the layer's own that names the page's origin ("Witryna <origin> prosi o
// dostęp: <what>."): `answer` gets true for "Zezwól", false for "Odmów" or a
// prompt that went away unanswered (with its view or its window); at once
// false when there is no such page view.
void ask_page_user(PageId page, std::string const& what, base::Once<bool> answer);
// The key handler sees every key event of the view before the page does and
// lives as long as the view.
base::Result<void> install_page_key_handler(PageId page, std::function<KeyVerdict(KeyRecord const&)> handler);

// One DevTools-protocol method on the view. `reply` gets the reply text as the
// protocol shapes it (an error object too), or nothing when the view is gone
// or the method cannot be sent: the owner then closes unanswered.
void call_page_devtools(PageId page, std::string const& method, std::string const& params_json,
                        base::Once<std::optional<std::string>> reply);

}  // namespace engine
