#pragma once
// What a tab's page view does on its own: the events it sends to the
// interface and the hooks of a page view (navigation, permission, new
// window, load, title, gesture; the key hook is in accelerator_keys). Every hook
// runs on the ui thread and answers the engine at once.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/page_view.h"

namespace zavo {

// ---------------------------------------------------------------------------
// Events to the interface ("shell"). Payloads are written by hand.

std::string signal_payload(uint32_t id, std::string_view kind, std::string_view value);
std::string caption_payload(uint32_t id, std::string_view title);
std::string location_payload(uint32_t id, std::string_view url);  // also "popup"

// "signal" [id, kind, value] and "leave" to the interface.
void emit_signal(uint32_t id, std::string_view kind, std::string_view value);
void emit_leave();

// ---------------------------------------------------------------------------
// Hooks: plain records in, the engine's answer out.

// The whole top-level policy in its order: bridge message, non-web address,
// blocked host, https upgrade.
engine::NavigationVerdict on_page_navigation(uint32_t id, std::string const& bridge_host, std::string const& url_text);
// What the engine's navigation record allows us to decide (see the phases in
// page_view.h): the bridge test on every action, the rest only for the main
// frame.
engine::NavigationVerdict on_page_navigation_phase(uint32_t id, std::string const& bridge_host,
                                                   std::string const& url_text, engine::NavigationPhase phase);

// Deny when the policy refuses one of the kinds for the page's origin,
// otherwise Ask (the user is asked); never allow.
engine::PermissionVerdict on_permission_request(std::string const& page_url,
                                                std::vector<engine::PermissionKind> const& kinds);

// Always refuses the window; reports a public address as "popup".
void on_new_window(uint32_t id, std::string const& url_text);
void on_tab_page_load(uint32_t id, std::string const& url_text);
void on_title_changed(uint32_t id, std::string const& title);

// A page's downloads of one origin that no gesture started: the first goes
// on unasked, the next asks the user once, and the answer stands for every
// later one until the page commits a new document; those that come while the
// user is asked wait for the answer. Kept per page view. [ui]
struct DownloadGate {
  bool passed_one = false;
  bool asking = false;
  std::optional<bool> answer;
  std::vector<base::Once<engine::DownloadVerdict>> waiting;
};
using DownloadGates = std::map<std::string, std::shared_ptr<DownloadGate>>;
// A download tab `id` started: a gesture's goes on; the rest pass its gate.
void on_download_request(uint32_t id, DownloadGates& gates, engine::DownloadRequest request);

// The page's web process went away: "signal" [id, "crash", ""], or
// [id, "crash", "memory"] when the engine ended it for its memory; nothing
// when the program ended it itself.
void on_page_process_gone(uint32_t id, engine::ProcessEnd why);

// The hooks of a new page view, holding only what each needs.
engine::PageHooks page_hooks(uint32_t id, std::string bridge_host, bool is_private);

// The word of a right-button gesture with this offset, the page script's rule:
// nothing below 65 pixels; the larger axis decides, a tie goes to the vertical pair.
std::optional<std::string_view> gesture_word(int dx, int dy);
// A right-button drag the engine held back for tab `id`: a gesture sends
// "signal" [id, word, ""]; anything shorter is a click, the page's own.
engine::DragVerdict on_right_drag(uint32_t id, int dx, int dy);

}  // namespace zavo
