// The page policy record reader, in both its forms and as a command argument.
#include <cstdint>
#include <string_view>

#include "src/prefs.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  std::string_view input(reinterpret_cast<char const*>(data), size);
  (void)zavo::deserialize_prefs(input);
  (void)zavo::prefs_arg(input, "control");
  return 0;
}
