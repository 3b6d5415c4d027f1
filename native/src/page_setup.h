#pragma once
// Page-view creation: the pieces the control command's "create" shares with
// pop-outs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "engine/page_view.h"
#include "src/prefs.h"
#include "src/url.h"

namespace zavo {

// A fresh random version-4 UUID followed by ".invalid".
base::Result<std::string> make_bridge_host();
// The absolute URL, when it is a public web address; else "Niedozwolony adres".
base::Result<url::Url> parse_public_url(std::string const& text);
// ZavoProfiles/<profile>[/private-<profile> | /plain-<profile>] under the
// application's data folder, created with its parents.
base::Result<std::filesystem::path> page_data_folder(uint32_t profile, Prefs const& prefs);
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
