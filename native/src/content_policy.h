#pragma once
// The content policies the shell's scheme sends with the interface's files.

#include <string>
#include <string_view>

namespace zavo {

// The Content-Security-Policy header for a stored file ("/index.html"): the
// HTML editor's frame document has a policy of its own, every other file the
// interface's, whose script-src and style-src also allow the inline blocks of
// index.html by their SHA-256 hashes. Worked out once.
std::string const& content_policy(std::string_view asset_path);

// The directives of a policy file (one a line, "#" starts a comment line) as
// one header value; `script_hashes` and `style_hashes` ("'sha256-…'" sources,
// blank-separated) are appended to script-src and style-src.
std::string policy_header(std::string_view file, std::string_view script_hashes = {},
                          std::string_view style_hashes = {});

// The "'sha256-…'" sources of the inline blocks of an HTML text: every
// element opened exactly as "<script>" (or "<style>"), without attributes.
std::string inline_block_hashes(std::string_view html, std::string_view tag);

}  // namespace zavo
