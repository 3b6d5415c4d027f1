/*
 * Converts bytes to padded Base64 text and back. Both directions pack a group of up to three bytes
 * into one 24-bit number, first byte highest. Text that breaks the format decodes to nullopt.
 */
#include "base/base64.h"

#include <string.h>

namespace base {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string base64_encode(uint8_t const* data, size_t size) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((size + 2) / 3 * 4);
  for (size_t i = 0; i < size; i += 3) {
    uint32_t n = uint32_t(data[i]) << 16;
    if (i + 1 < size) n |= uint32_t(data[i + 1]) << 8;
    if (i + 2 < size) n |= data[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < size ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < size ? kAlphabet[n & 63] : '=';
  }
  return out;
}

std::optional<std::vector<uint8_t>> base64_decode(std::string const& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<uint8_t> out;
  // Reserving the upper bound keeps push_back from reallocating, which would free a block still
  // holding decoded bytes.
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    for (int j = 0; j < 4; ++j) {
      // '=' passes only in the last `pad` places of the last group; anywhere else sextet returns
      // -1 and the text is refused.
      bool padded = last && j >= 4 - int(pad);
      v[j] = padded ? 0 : sextet(text[i + j]);
      if (v[j] < 0) {
        // What was decoded so far may be part of a key.
        if (!out.empty()) explicit_bzero(out.data(), out.size());
        return std::nullopt;
      }
    }
    uint32_t n = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
    out.push_back(uint8_t(n >> 16));
    // "TQ==" gives n = 0x4D0000 with pad 2, so only 0x4D is kept.
    if (!(last && pad == 2)) out.push_back(uint8_t(n >> 8));
    if (!(last && pad >= 1)) out.push_back(uint8_t(n));
  }
  return out;
}

}  // namespace base
