/*
 * Collects the pieces a new page view is built from: a random host for its script bridge, a
 * checked address, a data folder, the extensions folder and the finished bridge script. These hand
 * back a value or an error and touch no view. The remaining functions act on a view that already
 * exists, through closures posted to the ui thread or devtools calls, and tell their caller
 * nothing, so a failure there leaves the view running.
 */
#include "src/page_setup.h"

#include <sys/stat.h>

#include <system_error>

#include "base/log.h"
#include "base/random.h"
#include "engine/page_view.h"
#include "page_resources.h"
#include "shell/paths.h"
#include "src/devtools.h"
#include "src/page_scripts.h"
#include "src/web_url.h"

namespace zavo {

using json = nlohmann::json;
using base::err;
using base::Result;

namespace fs = std::filesystem;

namespace {

// One pass from left to right: text put in is not searched again, so a replacement that contains
// `from` can neither loop nor be replaced twice.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (;;) {
    size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

}  // namespace

Result<std::string> make_bridge_host() {
  // Pages must not guess the host of another tab's bridge.
  auto uuid = base::random_uuid();
  if (!uuid) return std::move(uuid).take_error();
  // The .invalid ending is reserved and never resolves, so a bridge address cannot reach a real
  // server.
  return *uuid + ".invalid";
}

Result<url::Url> parse_public_url(std::string const& text_in) {
  auto u = url::parse(text_in);
  if (!u || !is_web_url(*u)) return err("Niedozwolony adres");
  return *u;
}

Result<fs::path> page_data_folder(uint32_t profile, Prefs const& prefs) {
  auto profile_dir = shell::profile_folder(profile);
  if (!profile_dir) return std::move(profile_dir).take_error();
  std::string n = std::to_string(profile);
  fs::path folder = *profile_dir;
  // Private wins when both flags are set: profile 3 then gets private-3, not plain-3. make_view
  // loads extensions only when neither is set, so these two subfolders are used without them.
  if (prefs.private_)
    folder /= "private-" + n;
  else if (prefs.noAddon)
    folder /= "plain-" + n;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return err(base::os_error_text(ec.value()));
  return folder;
}

std::optional<fs::path> find_extensions_dir() {
  if (!engine::page_extensions_supported()) return std::nullopt;
  if (shell::user_data_home().empty()) return std::nullopt;
  fs::path dir = shell::program_folder() / "Extensions";
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  bool seen = false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    auto const& entry = *it;
    std::string name = entry.path().filename().string();
    // Extension ids are 32 letters from a to p; a single other name, such as notes.txt, turns the
    // whole folder down.
    if (name.size() != 32) return std::nullopt;
    for (char c : name)
      if (c < 'a' || c > 'p') return std::nullopt;
    // A link to a folder elsewhere is not an unpacked extension of ours.
    auto status = entry.symlink_status(ec);
    if (ec || !fs::is_directory(status)) return std::nullopt;
    struct stat st;
    if (::lstat((entry.path() / "manifest.json").c_str(), &st) != 0) return std::nullopt;
    seen = true;
  }
  // A failed increment turns the iterator into the end one, so the loop stops and its error is
  // seen only here. An empty folder also counts as none.
  if (ec || !seen) return std::nullopt;
  return dir;
}

std::string page_init_script(std::string const& bridge_host, Prefs const& prefs) {
  auto flag = [](bool b) { return b ? "true" : "false"; };
  std::string policy = std::string("{\"autoPip\":") + flag(prefs.autoPip) +
                       ",\"denyCookies\":" + flag(prefs.denyCookies) + ",\"gestures\":" + flag(prefs.gestures) +
                       ",\"shield\":" + flag(prefs.shield) + "}";
  std::string script = replace_all(std::string(resources::page_bridge_js), kBridgePlaceholderHost, bridge_host);
  return replace_all(std::move(script), kBridgePrefsPlaceholder, policy);
}

void set_password_autosave(engine::PageId page, bool on) {
  engine::post_to_ui([page, on] {
    // The view may have been closed between posting and running.
    if (!engine::has_page(page)) return;
    auto r = engine::set_page_password_autosave(page, on);
    if (!r) base::log_unprefixed_line("WebView2 autofill: " + r.error());
  });
}

void open_download_dialog(engine::PageId page) {
  engine::post_to_ui([page] {
    if (engine::has_page(page)) (void)engine::open_page_download_dialog(page);
  });
}

const char* const tracker_domains[12] = {
    "doubleclick.net",       "googlesyndication.com",
    "googleadservices.com",  "google-analytics.com",
    "googletagmanager.com",  "adnxs.com",
    "amazon-adsystem.com",   "criteo.com",
    "taboola.com",           "outbrain.com",
    "scorecardresearch.com", "hotjar.com",
};

std::vector<std::string> blocked_url_patterns() {
  std::vector<std::string> out;
  for (auto domain : tracker_domains) {
    out.push_back(std::string("*://") + domain + "/*");
    out.push_back(std::string("*://*.") + domain + "/*");
  }
  return out;
}

void block_trackers(engine::PageId page) {
  (void)call_devtools_method(page, "Network.enable", json::object());
  (void)call_devtools_method(page, "Network.setBlockedURLs", {{"urls", blocked_url_patterns()}});
}

}  // namespace zavo
