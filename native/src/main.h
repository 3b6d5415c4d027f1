#pragma once
// Start-up, the generated configuration, the interface window and its hooks,
// and the dispatcher of the interface's 14 named commands.

#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "shell/commands.h"

namespace zavo {

struct Capability {
  std::string identifier;
  std::string description;
  std::vector<std::string> windows;
  std::vector<std::string> permissions;  // shell built-ins the window may call
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  bool global_shell_api = true;
  bool freeze_prototype = false;
  bool serve_local_files = false;
  std::string csp;  // the interface's content-security policy (content_policy.h)
  nlohmann::json updater;
  std::vector<Capability> capabilities;
  std::string dev_url;  // empty: none
};

Config generated_context();
Config context_thread_body();

int app_main(int argc, char** argv);

// The one rule of the addresses the interface view may load (the view adds
// only which loads of its own document it takes); a refusal is logged.
bool guard_interface_navigation(std::string const& url_text);
// Always refuses: the interface opens addresses only through its own tabs.
bool deny_interface_new_window(std::string const& url_text);
void on_interface_page_load(bool finished, std::string const& url_text);
// The interface's web process went away: the window answers nothing until the
// interface page is loaded again, and the new page knows none of the old
// one's tabs, so their page views are closed first and zen mode ends.
void on_interface_process_gone(engine::ProcessEnd why);

// The handler of the named commands; true when the name is one of the 14.
bool command_dispatcher(shell::CommandCall& call);
// Whether the name is one of the 14 commands (the dispatcher's matching alone).
bool command_name_known(std::string_view name);

}  // namespace zavo
