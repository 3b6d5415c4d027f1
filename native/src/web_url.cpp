/*
 * Judges parsed URLs and compares hosts with domain lists as plain text. Both sides must therefore
 * be in one form beforehand: canonical_domain_entry passes an entry through the URL parser, and
 * strip_trailing_dots trims a host. No state is kept between calls.
 */
#include "src/web_url.h"

#include "base/origin.h"

namespace zavo {

bool is_web_url(url::Url const& u) {
  if (u.scheme != "http" && u.scheme != "https") return false;
  if (!u.host) return false;
  // "host." names the same site as "host", however many dots follow.
  std::string_view bare = strip_trailing_dots(*u.host);
  if (!bare.empty())
    for (std::string_view internal : base::kInternalHosts)
      if (bare == internal) return false;
  return u.username.empty() && u.password.empty();
}

bool is_loopback_host(url::Url const& u) {
  // The host is in serialised form, so the IPv6 loopback carries its brackets.
  return u.host && (*u.host == "localhost" || *u.host == "127.0.0.1" || *u.host == "[::1]");
}

// For entry "example.com", "ads.example.com" matches because index 15 - 11 - 1 = 3 holds a dot;
// "badexample.com" has "d" at index 2 and does not.
bool host_in_domain_list(std::string_view host, std::vector<std::string> const& list) {
  for (std::string const& entry : list) {
    // Every string ends with an empty entry, so a host with a trailing dot would match it.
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
  // These characters would end the host early: "a.com:80" would parse and lose its port.
  if (lowered.empty() || lowered.find_first_of("/\\?#@:") != std::string::npos) return lowered;
  auto parsed = url::parse("http://" + lowered + "/");
  if (!parsed || !parsed->host || parsed->host->empty() || parsed->path != "/") return lowered;
  return std::string(strip_trailing_dots(*parsed->host));
}

std::string_view strip_trailing_dots(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return host;
}

}  // namespace zavo
