// Placeholder until the standard parser lands: enough for scheme://host/path.
#include "src/url.h"

namespace url {

std::optional<uint16_t> default_port(std::string_view s) {
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return std::nullopt;
}
bool Url::special() const { return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" || scheme == "file"; }
std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) out += "//" + *host + (port ? ":" + std::to_string(*port) : "");
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}
std::string Url::origin() const { return host ? scheme + "://" + *host + (port ? ":" + std::to_string(*port) : "") : "null"; }
std::optional<Url> parse(std::string_view in, Url const*) {
  auto colon = in.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  Url u;
  for (char c : in.substr(0, colon)) u.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto rest = in.substr(colon + 1);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    auto end = rest.find_first_of("/?#");
    std::string hostport(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    auto pc = hostport.rfind(':');
    if (pc != std::string::npos && hostport.find(']') == std::string::npos) {
      int p = std::atoi(hostport.c_str() + pc + 1);
      hostport.resize(pc);
      if (default_port(u.scheme) != p) u.port = static_cast<uint16_t>(p);
    }
    for (auto& c : hostport) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    u.host = hostport;
  } else {
    u.opaque_path = true;
  }
  auto q = rest.find('#');
  if (q != std::string_view::npos) { u.fragment = std::string(rest.substr(q + 1)); rest = rest.substr(0, q); }
  q = rest.find('?');
  if (q != std::string_view::npos) { u.query = std::string(rest.substr(q + 1)); rest = rest.substr(0, q); }
  u.path = std::string(rest);
  if (!u.opaque_path && u.path.empty()) u.path = "/";
  return u;
}
bool set_scheme(Url& u, std::string_view s) { u.scheme = std::string(s); return true; }
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view) { return {}; }

}  // namespace url
