// The bookmark-source reader: a profile's Bookmarks file of any bytes is read
// within its limit and handed over only as valid UTF-8 text.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/text.h"
#include "src/migration.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::filesystem::path root = [] {
    char tmpl[] = "/tmp/zavo-fuzz-bookmarks-XXXXXX";
    std::filesystem::path p = mkdtemp(tmpl);
    std::filesystem::create_directories(p / "google-chrome" / "Default");
    setenv("XDG_CONFIG_HOME", p.c_str(), 1);
    return p;
  }();
  std::string bytes(reinterpret_cast<char const*>(data), size);
  std::ofstream(root / "google-chrome" / "Default" / "Bookmarks", std::ios::binary | std::ios::trunc) << bytes;
  auto r = zavo::bookmark_data("Chrome · Default");
  if (r && (!r->is_string() || r->get<std::string>() != bytes || !base::is_valid_utf8(bytes))) std::abort();
  (void)base::utf8_lossy(bytes);
  return 0;
}
