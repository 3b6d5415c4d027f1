// The asset path lookup: any request path finds an interface file or nothing.
#include <cstdint>
#include <string_view>

#include "shell/assets.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  std::string_view path(reinterpret_cast<char const*>(data), size);
  (void)shell::find_asset(path);
  (void)shell::serve_asset(path);
  return 0;
}
