#pragma once
// Text helpers shared by the areas: UTF-8 checks and repair, and JSON string
// literals for the hand-written event payloads.

#include <string>
#include <string_view>

namespace shell {

// Well-formed UTF-8: no overlong forms, surrogates or values above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each maximal ill-formed subpart replaced by one
// U+FFFD (as the Unicode standard recommends).
std::string utf8_lossy(std::string_view bytes);

// JSON text with every \u escape of a lone surrogate (a high one not followed
// by a low one, or a low one on its own) replaced by \ufffd, so that a JSON
// reader that refuses lone surrogates reads the rest of the text unchanged.
std::string repair_lone_surrogate_escapes(std::string_view json_text);

// Appends `text` as a JSON string literal, escaped as JSON requires and no more.
void append_json_string(std::string& out, std::string_view text);
inline std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

}  // namespace shell
