#pragma once
// What a tab's page view does on its own: the events it sends to the
// interface, the navigation, permission, new-window, load and title hooks,
// and the accelerator keys with zen mode. Every hook runs on the ui thread
// and answers the engine at once.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/page_view.h"
#include "shell/result.h"
#include "src/prefs.h"
#include "src/url.h"

namespace zavo {

// ---------------------------------------------------------------------------
// Events to the interface ("shell"). Payloads are written by hand.

std::string signal_payload(uint32_t id, std::string_view kind, std::string_view value);
std::string caption_payload(uint32_t id, std::string_view title);
std::string location_payload(uint32_t id, std::string_view url);  // also "popup"

// "signal" [id, kind, value]; callers ignore its failure.
shell::Result<void> emit_signal(uint32_t id, std::string_view kind, std::string_view value);
shell::Result<void> emit_leave();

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
// otherwise the engine's default; never allow.
engine::PermissionVerdict on_permission_request(std::string const& page_url, std::vector<std::string> const& kinds);

// Always refuses the window; reports a public address as "popup".
void on_new_window(uint32_t id, std::string const& url_text);
void on_tab_page_load(uint32_t id, std::string const& url_text);
void on_title_changed(uint32_t id, std::string const& title);

// The seven hooks of a new page view, holding only what each needs.
engine::PageHooks page_hooks(uint32_t id, std::string bridge_host, bool is_private);

// The word of a right-button gesture with this offset, the page script's rule:
// nothing below 65 pixels; the larger axis decides, a tie goes to the vertical pair.
std::optional<std::string_view> gesture_word(int dx, int dy);
// A gesture the engine reported for tab `id`: "signal" [id, word, ""].
void on_right_drag(uint32_t id, int dx, int dy);

// ---------------------------------------------------------------------------
// Accelerator keys and zen mode

// 1 while the interface is in zen mode; read without ordering by the key
// handler, so a press during a switch may see the old value.
extern std::atomic<uint8_t> zen_active;

// What a claimed key asks for; its signal kind is key_command_kind's text.
enum class KeyCommand { Leave, Zen, Pip };
std::string_view key_command_kind(KeyCommand command);

struct KeyAction {
  KeyCommand action = KeyCommand::Leave;
  uint32_t id = 0;
  bool zen = false;  // zen_active at the press
};

// The claimed keys: Esc in zen mode, Ctrl+Shift+F, Ctrl+Shift+Y and F11.
std::optional<KeyCommand> claimed_key_action(engine::KeyRecord const& key, bool zen);
// [ui] Marks a claimed key handled on its press, repeats and release, and
// starts emit_key_signal for a fresh press only.
engine::KeyVerdict on_accelerator_key(uint32_t id, engine::KeyRecord const& key);
void emit_key_signal(KeyAction action);
// From a worker: hands the registration to the ui thread, without waiting.
void install_accelerator_keys(engine::PageId page);

// ---------------------------------------------------------------------------
// Page-view creation (the control command's "create", shared with pop-outs)

// A fresh random version-4 UUID followed by ".invalid".
shell::Result<std::string> make_bridge_host();
// The absolute URL, when it is a public web address; else "Niedozwolony adres".
shell::Result<url::Url> parse_public_url(std::string const& text);
// ZavoProfiles/<profile>[/private-<profile> | /plain-<profile>] under the
// application's data folder, created with its parents.
shell::Result<std::filesystem::path> page_data_folder(uint32_t profile, Prefs const& prefs);
// The unpacked-extension folder, only when every entry in it is one.
std::optional<std::filesystem::path> find_extensions_dir();
// The page bridge script with the tab's bridge host and policy put in.
std::string page_init_script(std::string const& bridge_host, Prefs const& prefs);

// Closures for the ui thread that report nothing back.
void set_password_autosave(engine::PageId page, bool on);
void open_download_dialog(engine::PageId page);
// Network.enable, then the 24 blocked-URL patterns, whatever the first gave.
void block_trackers(engine::PageId page);
extern const char* const tracker_domains[12];
std::vector<std::string> blocked_url_patterns();

}  // namespace zavo
