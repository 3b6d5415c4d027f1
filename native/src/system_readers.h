#pragma once
// Readers of the kernel's own views of the machine: the process table and
// memory figures under /proc, the interface byte counters of /proc/net/dev and
// the power-supply class under /sys. The roots are parameters so that tests
// can stand a fixture folder in for them. Safe from any thread; none of them
// touches the engine.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.h"

namespace zavo {

// ---------------------------------------------------------------------------
// Power

inline constexpr uint8_t kPowerUnknown = 255;

struct PowerStatus {
  uint8_t ac_line = kPowerUnknown;  // 0 battery, 1 mains, 255 unknown
  uint8_t battery = kPowerUnknown;  // percent, 255 unknown or no battery
};

// Reads <sys_root>/class/power_supply. A machine without any supply entry
// (a desktop, a virtual machine) runs on mains with no battery: [1, 255].
// Fails with the system's text only when the class folder exists but cannot
// be listed.
base::Result<PowerStatus> read_power_status(std::filesystem::path const& sys_root);

// ---------------------------------------------------------------------------
// Memory and network

struct MemoryFigures {
  uint64_t total = 0;      // bytes
  uint64_t available = 0;  // bytes
};
// Reads <proc_root>/meminfo; zeros when it cannot be read.
MemoryFigures read_memory(std::filesystem::path const& proc_root);

struct InterfaceCounters {
  std::string name;
  uint64_t received = 0;
  uint64_t sent = 0;
};
// Reads <proc_root>/net/dev; nothing when it cannot be read.
std::vector<InterfaceCounters> read_interfaces(std::filesystem::path const& proc_root);

// ---------------------------------------------------------------------------
// Processes

struct ReaderConfig {
  std::filesystem::path proc_root = "/proc";
  uint64_t page_size = 0;         // 0: the system's
  uint64_t ticks_per_second = 0;  // 0: the system's clock ticks
  unsigned logical_cpus = 0;      // 0: the processors online
};

struct ProcessInfo {
  std::optional<uint32_t> parent;
  std::string name;  // executable name, valid UTF-8 (U+FFFD for what is not)
  uint64_t resident = 0;  // bytes
  float cpu = 0;          // percent of one logical processor since the previous refresh
  // Bookkeeping for the next refresh.
  uint64_t cpu_ticks = 0;
  uint64_t start_ticks = 0;
};

// The state a system-information reader keeps between refreshes.
class SystemReader {
 public:
  explicit SystemReader(ReaderConfig config = {});

  void refresh_memory();
  // Rereads the processes: ended ones are dropped, new ones are added with a
  // CPU figure of 0 (they have no interval yet). With a root, only that
  // process and its descendants are read, found through the kernel's
  // per-thread children lists, so the cost follows the tree rather than the
  // machine; a kernel without those lists gets the whole table read.
  void refresh_processes(std::chrono::steady_clock::time_point now, std::optional<uint32_t> root = std::nullopt);

  MemoryFigures const& memory() const { return memory_; }
  std::unordered_map<uint32_t, ProcessInfo> const& processes() const { return processes_; }
  unsigned logical_cpus() const { return cpus_; }
  std::filesystem::path const& proc_root() const { return config_.proc_root; }

 private:
  ReaderConfig config_;
  unsigned cpus_ = 1;
  MemoryFigures memory_;
  std::unordered_map<uint32_t, ProcessInfo> processes_;
  std::optional<std::chrono::steady_clock::time_point> last_refresh_;
};

// The fields of one /proc/<pid>/stat line that the reader uses.
struct StatLine {
  std::string comm;
  uint32_t ppid = 0;
  uint64_t utime = 0, stime = 0;
  uint64_t start = 0;
  uint64_t rss_pages = 0;
};
std::optional<StatLine> parse_stat_line(std::string_view text);

// The executable's file name from /proc/<pid>/exe, else the kernel's short
// command name; invalid UTF-8 replaced by U+FFFD.
std::string executable_name(std::filesystem::path const& proc_root, uint32_t pid, std::string const& comm);

}  // namespace zavo
