#pragma once
// Device actions, power, resources and the sync file commands.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "src/system_readers.h"

namespace zavo {

base::Result<nlohmann::json> device_action(std::string const& action);
// [ui] Synchronous.
base::Result<nlohmann::json> system_power();
// Watches the power state of `sys_root` for the interface's battery economy:
// reads it at once and then every `period` on a thread of its own, and sends
// the event "power" with the array each time it differs from the last one
// sent (a failed read sends nothing). The interface then reads its last state
// instead of asking `power` on every loop tick. Destroying it ends the thread.
class PowerWatch {
 public:
  PowerWatch(std::filesystem::path sys_root, std::chrono::milliseconds period);
  ~PowerWatch();
  PowerWatch(PowerWatch const&) = delete;
  PowerWatch& operator=(PowerWatch const&) = delete;

 private:
  struct State;
  std::shared_ptr<State> state_;
};
// The program's watch over /sys, every 15 s like the interface's loop; once.
void watch_power();
// resources and sync_open run on the blocking pool (the process table, the folder dialog).
base::Result<nlohmann::json> resources();
base::Result<nlohmann::json> sync_open();
base::Result<nlohmann::json> sync_write(std::string const& token, std::string const& content);

// ---------------------------------------------------------------------------
// Pieces of the commands above, exposed for tests.

// The power array [ac_line, battery] from a power-supply tree.
base::Result<nlohmann::json> power_from(std::filesystem::path const& sys_root);

struct NetInterface {
  std::string name;
  uint64_t received = 0, sent = 0;            // as read at the last refresh
  uint64_t prev_received = 0, prev_sent = 0;  // as read at the refresh before
};

struct SamplerSource {
  ReaderConfig reader;
  uint32_t self_pid = 0;  // 0: this process
};

// What one resources sample keeps for the next.
struct ResourceSampler {
  explicit ResourceSampler(SamplerSource const& source, std::chrono::steady_clock::time_point now);
  SystemReader reader;
  std::vector<NetInterface> interfaces;
  std::chrono::steady_clock::time_point previous;
  uint32_t self_pid;
};

// One sample from the process-wide resource_sampler, created on first use.
// Runs on the blocking pool; holds the sampler's lock for the whole sample.
nlohmann::json sample_resources();
// The same on a sampler of the caller's own (tests, benchmarks).
nlohmann::json sample_resources_with(std::optional<ResourceSampler>& slot, SamplerSource const& source,
                                     std::chrono::steady_clock::time_point now);
// Whether the process-wide sampler has been created.
bool resource_sampler_created();

// The ids of `root` and of every process below it in the table.
std::vector<uint32_t> process_tree(uint32_t root, std::unordered_map<uint32_t, ProcessInfo> const& table);

}  // namespace zavo
