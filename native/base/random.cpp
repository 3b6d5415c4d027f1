/*
 * Turns kernel random bytes into text: both string makers fill a buffer through random_bytes and
 * return its error before building any output.
 */
#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <vector>

namespace base {

namespace {
constexpr char kHex[] = "0123456789abcdef";
}

Result<void> random_bytes(std::span<unsigned char> out) {
  while (!out.empty()) {
    ssize_t got = ::getrandom(out.data(), out.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    // One call may fill only part of the span, so the loop goes on with the unfilled rest.
    out = out.subspan(static_cast<size_t>(got));
  }
  return {};
}

Result<std::string> random_uuid() {
  unsigned char b[16];
  ZAVO_TRY(random_bytes(b));
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Dashes before these bytes give groups of 8-4-4-4-12 digits, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0F];
  }
  return out;
}

Result<std::string> random_hex(size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  ZAVO_TRY(random_bytes(buf));
  std::string out;
  out.reserve(bytes * 2);
  for (auto b : buf) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

}  // namespace base
