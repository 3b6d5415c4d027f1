// The URL parser: never a crash, and a parsed address's serialisation parses
// to itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/url.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  std::string_view input(reinterpret_cast<char const*>(data), size);
  auto parsed = url::parse(input);
  if (!parsed) return 0;
  std::string href = parsed->href();
  auto again = url::parse(href);
  if (!again || again->href() != href) std::abort();
  (void)parsed->origin();
  // Relative to a parsed base as well.
  (void)url::parse("../x?y#z", &*parsed);
  return 0;
}
