#include "src/windows3_popout.h"


#include <filesystem>
#include <optional>

#include "engine/engine.h"
#include "engine/page_view.h"
#include "shell/events.h"
#include "shell/paths.h"
#include "shell/random.h"
#include "shell/tasks.h"
#include "shell/text.h"
#include "src/main_hooks.h"
#include "src/windows3_create.h"
#include "src/prefs.h"
#include "src/url.h"
#include "src/web_url.h"
#include "src/windows3.h"

namespace zavo {

namespace fs = std::filesystem;
using json = nlohmann::json;
using shell::err;
using shell::Result;

Result<std::string> new_uuid_v4() { return shell::random_uuid(); }

bool filter_popout_navigation(std::string const& url_text) {
  auto active = lock_active_prefs();
  auto u = url::parse(url_text);
  if (!u || !is_web_url(*u)) return false;
  if (active.prefs.https && u->scheme != "https" && !is_loopback_host(*u)) return false;
  // Trailing dots name the same host; they must not slip past the list.
  if (host_in_domain_list(strip_trailing_dots(u->host.value_or("")), active.prefs.blocked)) return false;
  return true;
}

bool popout_navigation_allowed(std::string const& url_text, engine::FrameScope scope) {
  switch (scope) {
    case engine::FrameScope::AnyFrame: {
      // WebKit's navigation decision does not say which frame navigates. Web
      // addresses are judged here for every frame, so a blocked or plain-http
      // host is never even asked; anything else waits for the top
      // document's response decision.
      auto u = url::parse(url_text);
      if (!u || (u->scheme != "http" && u->scheme != "https")) return true;
      return filter_popout_navigation(url_text);
    }
    case engine::FrameScope::MainFrame:
      return filter_popout_navigation(url_text);
  }
  return false;
}

NewWindowAnswer on_popout_new_window(std::string const& url_text) {
  auto u = url::parse(url_text);
  if (!u || !is_web_url(*u)) return NewWindowAnswer::Deny;
  bool block_popups;
  {
    auto active = lock_active_prefs();
    block_popups = active.prefs.blockPopups;
  }
  if (!block_popups) shell::emit(shell::kShellLabel, "external", shell::json_string(u->href()));
  return NewWindowAnswer::Deny;
}

Result<json> popout(uint32_t id, uint32_t profile) {
  engine::PageId const page{id};
  auto address = shell::run_on_ui([&]() -> Result<std::string> {
    if (!engine::has_page(page)) return err("Brak strony");
    return engine::page_url(page);
  });
  if (!address) return std::move(address).take_error();
  auto parsed = url::parse(*address);
  if (!parsed || !is_web_url(*parsed)) return err("Niedozwolony adres");

  auto local = shell::local_data_folder();
  if (!local) return std::move(local).take_error();
  fs::path folder = *local / "ZavoProfiles" / std::to_string(profile);
  // One reading of the policy decides both the folder and the extensions:
  // two readings could put extensions into the no-add-on folder if the
  // policy changed in between. WebKit creates a missing folder itself.
  bool no_addon;
  {
    auto active = lock_active_prefs();
    no_addon = active.prefs.noAddon;
  }
  if (no_addon) folder /= "plain-" + std::to_string(profile);

  engine::PopoutSpec spec;
  auto uuid = new_uuid_v4();
  if (!uuid) return std::move(uuid).take_error();
  spec.label = "extra-" + *uuid;
  spec.url = *address;
  spec.title = kPopoutTitle;
  spec.width = 1024;
  spec.height = 720;
  spec.data_dir = folder.string();
  spec.init_script = std::string(popout_return_script);
  if (!no_addon) {
    if (auto ext = find_extensions_dir()) spec.extensions_dir = ext->string();
  }
  spec.on_navigation = popout_navigation_allowed;
  spec.on_new_window = [](std::string const& url_text) { (void)on_popout_new_window(url_text); };

  // The window is built on the ui thread; the page loads without us waiting.
  Result<void> built = shell::run_on_ui([&] { return engine::create_popout(spec); });
  if (!built) return std::move(built).take_error();
  return json(nullptr);
}

}  // namespace zavo
