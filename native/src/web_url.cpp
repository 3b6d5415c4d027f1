#include "src/web_url.h"

#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "shell/events.h"
#include "shell/origin.h"
#include "shell/text.h"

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
  if (!shell::is_valid_utf8(text)) return false;
  auto u = url::parse(text);
  return u && is_web_url(*u);
}

}  // namespace

bool is_web_url(url::Url const& u) {
  if (u.scheme != "http" && u.scheme != "https") return false;
  if (!u.host) return false;
  // "host." names the same site as "host", however many dots follow.
  std::string_view bare = strip_trailing_dots(*u.host);
  if (!bare.empty())
    for (std::string_view internal : shell::kInternalHosts)
      if (bare == internal) return false;
  return u.username.empty() && u.password.empty();
}

bool is_loopback_host(url::Url const& u) {
  return u.host && (*u.host == "localhost" || *u.host == "127.0.0.1" || *u.host == "[::1]");
}

bool host_in_domain_list(std::string_view host, std::vector<std::string> const& list) {
  for (std::string const& entry : list) {
    if (entry.empty()) continue;
    if (host == entry) return true;
    // Ends with "." + entry, tested in place so nothing is allocated.
    if (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.') return true;
  }
  return false;
}

std::string canonical_domain_entry(std::string_view entry) {
  while (!entry.empty() && (entry.front() == '.' || entry.front() == ' ')) entry.remove_prefix(1);
  while (!entry.empty() && (entry.back() == '.' || entry.back() == ' ')) entry.remove_suffix(1);
  std::string lowered(entry);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lowered.empty() || lowered.find_first_of("/\\?#@:") != std::string::npos) return lowered;
  auto parsed = url::parse("http://" + lowered + "/");
  if (!parsed || !parsed->host || parsed->host->empty() || parsed->path != "/") return lowered;
  return std::string(strip_trailing_dots(*parsed->host));
}

std::string_view strip_trailing_dots(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return host;
}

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
