/*
 * Turns policy text into Content-Security-Policy header values and admits the inline blocks of
 * index.html by hash. content_policy builds both headers on its first call and returns references
 * to them from then on. For the interface's header it runs inline_block_hashes over the page once
 * per tag, and policy_header appends the resulting sources to the matching directives.
 */
#include "src/content_policy.h"

#include <openssl/evp.h>

#include <vector>

#include "page_resources.h"
#include "shell/assets.h"
#include "base/base64.h"

namespace zavo {

namespace {

// The name must end the line or be followed by a space. For "script-src", the line
// "script-src-elem 'self'" stays as it is, because its character at index 10 is '-'.
void append_to_directive(std::string& directive, std::string_view name, std::string_view sources) {
  if (sources.empty() || !directive.starts_with(name) ||
      (directive.size() > name.size() && directive[name.size()] != ' '))
    return;
  directive += ' ';
  directive += sources;
}

}  // namespace

std::string policy_header(std::string_view file, std::string_view script_hashes, std::string_view style_hashes) {
  std::string out;
  while (!file.empty()) {
    auto end = file.find('\n');
    std::string line(file.substr(0, end));
    file = end == std::string_view::npos ? std::string_view() : file.substr(end + 1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    append_to_directive(line, "script-src", script_hashes);
    append_to_directive(line, "style-src", style_hashes);
    if (!out.empty()) out += "; ";
    out += line;
  }
  return out;
}

std::string inline_block_hashes(std::string_view html, std::string_view tag) {
  std::string open = "<" + std::string(tag) + ">";
  std::string close = "</" + std::string(tag) + ">";
  std::string out;
  for (size_t at = html.find(open); at != std::string_view::npos; at = html.find(open, at)) {
    size_t start = at + open.size();
    size_t end = html.find(close, start);
    if (end == std::string_view::npos) break;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // The digest covers the exact bytes between the tags, blanks and line ends included, because a
    // browser hashes the same span.
    EVP_Digest(html.data() + start, end - start, digest, &size, EVP_sha256(), nullptr);
    if (!out.empty()) out += ' ';
    out += "'sha256-" + base::base64_encode(digest, size) + "'";
    at = end + close.size();
  }
  return out;
}

std::string const& content_policy(std::string_view asset_path) {
  static std::string const scratch = policy_header(resources::scratch_policy_txt);
  static std::string const interface = [] {
    auto index = shell::serve_asset("/index.html");
    // An index.html that cannot be served counts as empty text, so the header then carries no
    // hashes.
    std::string html = index ? index->bytes : std::string();
    return policy_header(resources::interface_policy_txt, inline_block_hashes(html, "script"),
                         inline_block_hashes(html, "style"));
  }();
  return asset_path == "/scratch.html" ? scratch : interface;
}

}  // namespace zavo
