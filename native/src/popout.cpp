#include "src/popout.h"


#include <filesystem>
#include <optional>

#include "base/random.h"
#include "base/text.h"
#include "engine/engine.h"
#include "engine/page_view.h"
#include "shell/events.h"
#include "shell/paths.h"
#include "shell/tasks.h"
#include "src/page_hooks.h"
#include "src/page_setup.h"
#include "src/page_views.h"
#include "src/prefs.h"
#include "src/url.h"
#include "src/web_url.h"

namespace zavo {

namespace fs = std::filesystem;
using json = nlohmann::json;
using base::err;
using base::Result;

engine::NavigationVerdict filter_popout_navigation(std::string const& url_text) {
  auto active = lock_active_prefs();
  // Unlike a tab's, a pop-out's refusal is silent, whatever the reason.
  return navigation_rule(url::parse(url_text), active.prefs) == NavigationRule::Allow
             ? engine::NavigationVerdict::Allow
             : engine::NavigationVerdict::Cancel;
}

engine::NavigationVerdict on_popout_navigation(std::string const& url_text, engine::NavigationPhase phase) {
  switch (phase) {
    case engine::NavigationPhase::AnyAction: {
      // WebKit's navigation decision does not say which frame navigates. Web
      // addresses are judged here for every frame, so a blocked or plain-http
      // host is never even asked; anything else waits for the top
      // document's response decision.
      auto u = url::parse(url_text);
      if (!u || (u->scheme != "http" && u->scheme != "https")) return engine::NavigationVerdict::Allow;
      return filter_popout_navigation(url_text);
    }
    case engine::NavigationPhase::MainFrameResponse:
    case engine::NavigationPhase::TopLevel:
      return filter_popout_navigation(url_text);
  }
  return engine::NavigationVerdict::Cancel;
}

NewWindowAnswer on_popout_new_window(std::string const& url_text) {
  auto u = url::parse(url_text);
  if (!u || !is_web_url(*u)) return NewWindowAnswer::Deny;
  bool block_popups;
  {
    auto active = lock_active_prefs();
    block_popups = active.prefs.blockPopups;
  }
  if (!block_popups) shell::emit(shell::kShellLabel, "external", base::json_string(u->href()));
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

  auto profile_dir = shell::profile_folder(profile);
  if (!profile_dir) return std::move(profile_dir).take_error();
  fs::path folder = *profile_dir;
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
  auto uuid = base::random_uuid();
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
  spec.on_navigation = [](engine::NavigationRequest request) {
    request.reply.answer(on_popout_navigation(request.url, request.phase));
  };
  spec.on_new_window = [](engine::NewWindowRequest const& request) { (void)on_popout_new_window(request.url); };

  // The window is built on the ui thread; the page loads without us waiting.
  Result<void> built = shell::run_on_ui([&] { return engine::create_popout(spec); });
  if (!built) return std::move(built).take_error();
  return json(nullptr);
}

}  // namespace zavo
