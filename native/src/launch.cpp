#include "src/launch.h"

#include <nlohmann/json.hpp>

#include "base/origin.h"
#include "base/text.h"
#include "engine/engine.h"
#include "shell/events.h"
#include "src/url.h"
#include "src/web_url.h"

namespace zavo {

namespace {

// Written once by app_main before any worker exists, read-only afterwards.
std::vector<std::string>& args_store() {
  static std::vector<std::string> args;
  return args;
}

bool is_web_address_text(std::string const& text) {
  // An argument that is not UTF-8 text is not an address (the parser would
  // read its bad bytes as U+FFFD, and the event payload must be text).
  if (!base::is_valid_utf8(text)) return false;
  auto u = url::parse(text);
  return u && is_web_url(*u);
}

}  // namespace

std::optional<std::string> launch_url_from_args(std::vector<std::string> const& args_after_program) {
  for (std::string const& arg : args_after_program)
    if (is_web_address_text(arg)) return arg;
  return std::nullopt;
}

void set_process_args(std::vector<std::string> args_after_program) { args_store() = std::move(args_after_program); }

std::vector<std::string> const& process_args() { return args_store(); }

void on_second_instance(std::vector<std::string> const& args, std::string const& /*cwd*/) {
  // Before the setup hook has made the window there is nothing to bring
  // forward, and nobody to hand the addresses to.
  if (!engine::has_window(shell::kShellLabel)) return;
  (void)engine::unminimize_window(shell::kShellLabel);
  (void)engine::focus_window(shell::kShellLabel);
  // The first argument is the other launch's program path, whatever it says.
  for (size_t i = 1; i < args.size(); ++i)
    if (is_web_address_text(args[i])) shell::emit(shell::kShellLabel, "external", nlohmann::json(args[i]).dump());
}

}  // namespace zavo
