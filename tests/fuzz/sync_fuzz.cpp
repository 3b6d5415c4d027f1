// The sync file reader: a sync file of any bytes opens as its text or fails
// with a clear text, through sync_open with the folder picked.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "engine/sim/sim.h"
#include "src/system.h"
#include "src/system_sync.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::filesystem::path folder = [] {
    sim::reset();
    char tmpl[] = "/tmp/zavo-fuzz-sync-XXXXXX";
    return std::filesystem::path(mkdtemp(tmpl));
  }();
  std::string bytes(reinterpret_cast<char const*>(data), size);
  std::ofstream(folder / "Zavo-Bookmarks.sync", std::ios::binary | std::ios::trunc) << bytes;
  auto opened = std::async(std::launch::async, [] { return zavo::sync_open(); });
  if (sim::wait_dialog()) sim::answer_dialog(folder.string());
  auto r = opened.get();
  if (r && (!r->is_array() || r->size() != 2 || (*r)[1] != nlohmann::json(bytes))) std::abort();
  return 0;
}
