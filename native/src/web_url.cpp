// Placeholder until the URL tests land.
#include "src/web_url.h"

#include "engine/engine.h"
#include "shell/origin.h"

namespace zavo {

namespace { std::vector<std::string> g_args; }

bool is_web_url(url::Url const& u) {
  if (u.scheme != "http" && u.scheme != "https") return false;
  if (!u.host) return false;
  for (auto h : shell::kInternalHosts) if (*u.host == h) return false;
  return u.username.empty() && u.password.empty();
}
bool is_loopback_host(url::Url const& u) { return u.host && (*u.host == "localhost" || *u.host == "127.0.0.1" || *u.host == "[::1]"); }
bool host_in_domain_list(std::string_view, std::vector<std::string> const&) { return false; }
std::string_view strip_trailing_dots(std::string_view h) { while (!h.empty() && h.back() == '.') h.remove_suffix(1); return h; }
std::optional<std::string> launch_url_from_args(std::vector<std::string> const&) { return std::nullopt; }
void set_process_args(std::vector<std::string> a) { g_args = std::move(a); }
std::vector<std::string> const& process_args() { return g_args; }
void on_second_instance(std::vector<std::string> const&, std::string const&) {}

}  // namespace zavo
