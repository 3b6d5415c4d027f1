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

// Appends `text` as a JSON string literal, escaped as JSON requires and no more.
void append_json_string(std::string& out, std::string_view text);
inline std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

}  // namespace shell
