#pragma once
// Internal to the gtk layer: the content-blocker rules (WebKit's JSON rule
// list) that refuse every request matching one of the DevTools blocked-URL
// patterns ("*" matches any run of characters, everything else itself).
// Pure, any thread.

#include <string>
#include <string_view>
#include <vector>

namespace gtkx {

inline std::string blocked_url_rules(std::vector<std::string> const& patterns) {
  std::string out = "[";
  for (auto const& pattern : patterns) {
    // Anchored at the start like the protocol's patterns; a trailing "*"
    // adds nothing to a filter that is not anchored at the end.
    std::string_view p = pattern;
    while (!p.empty() && p.back() == '*') p.remove_suffix(1);
    std::string regex = "^";
    for (char c : p) {
      if (c == '*') {
        regex += ".*";
      } else if (std::string_view(".+?()[]{}|^$").find(c) != std::string_view::npos) {
        regex += '\\';
        regex += c;
      } else {
        regex += c;
      }
    }
    if (out.size() > 1) out += ',';
    out += "{\"trigger\":{\"url-filter\":\"";
    for (char c : regex) {
      if (c == '\\' || c == '"') out += '\\';
      if (static_cast<unsigned char>(c) < 0x20) continue;  // patterns are single-line
      out += c;
    }
    out += "\"},\"action\":{\"type\":\"block\"}}";
  }
  out += "]";
  return out;
}

}  // namespace gtkx
