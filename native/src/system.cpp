/*
 * Answers the interface's device, power and resource commands, giving results as JSON and failures
 * as error texts. Device actions are chosen by a string, and the window orders among them are
 * handed to the ui thread. Power and resource figures come from the kernel readers in
 * system_readers and are shaped here into arrays and objects. Two things outlive a call: the power
 * watch's thread, which remembers the last state it sent, and the process-wide sampler, whose
 * previous readings turn running counters into rates. The sampler is shared under a lock because
 * each sample replaces the readings the next one is measured against.
 */
#include "src/system.h"

#include <charconv>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <thread>
#include <unordered_set>

#include "base/clock.h"
#include "engine/clipboard.h"
#include "engine/device.h"
#include "engine/engine.h"
#include "shell/events.h"
#include "shell/tasks.h"
#include "src/launch.h"
#include "src/rendering_marker.h"
#include "src/vault_key.h"
#include "src/web_url.h"

namespace zavo {

namespace fs = std::filesystem;
using json = nlohmann::json;
using base::err;
using base::Result;

namespace {

constexpr char kNoUpdates[] = "Ta kompilacja nie ma klucza ani serwera aktualizacji.";
constexpr char kUnknownAction[] = "Nieznana operacja";
constexpr std::string_view kPopoutPrefix = "extra-";

// Runs a window order for the interface window on the ui thread.
template <class F>
Result<json> on_ui(F order) {
  Result<void> done = shell::run_on_ui(order);
  if (!done) return std::move(done).take_error();
  return json("");
}

// The first window that fails ends the walk with its error, and windows already handled keep their
// new state. Without popouts it succeeds.
Result<json> walk_popouts(bool hide) {
  return on_ui([hide]() -> Result<void> {
    for (auto const& label : engine::window_labels()) {
      if (!label.starts_with(kPopoutPrefix)) continue;
      auto done = hide ? engine::hide_window(label) : engine::show_window(label);
      if (!done) return done;
    }
    return {};
  });
}

Result<json> text_result(Result<std::string> r) {
  if (!r) return std::move(r).take_error();
  return json(std::move(*r));
}

}  // namespace

// The caller test has passed; the target of the window orders is the
// caller's own window, which can only be the interface window.
Result<json> device_action(std::string const& action) {
  std::string const target = shell::kShellLabel;
  if (action == "gpu") return text_result(toggle_software_rendering_marker(software_rendering_marker_path()));
  if (action == "min") return on_ui([&] { return engine::minimize_window(target); });
  if (action == "max") return on_ui([&] { return engine::toggle_maximize_window(target); });
  if (action == "drag") return on_ui([&] { return engine::begin_move_drag(target); });
  if (action == "exit") {
    // Nothing native is saved; the interface has stored what it keeps. A
    // copied password still waiting for its clear goes first.
    engine::post_to_ui([] {
      clear_pending_clipboard();
      engine::quit(0);
    });
    return json("");
  }
  if (action == "args") return json(launch_url_from_args(process_args()).value_or(""));
  if (action == "update") return err(kNoUpdates);
  if (action == "defaults") {
    ZAVO_TRY(engine::open_default_apps_settings());
    return json("");
  }
  if (action == "downloads") {
    ZAVO_TRY(engine::open_downloads_folder());
    return json("");
  }
  if (action == "clipboard") {
    // Read once and used twice, so the number remembered and the number returned agree even if the
    // clipboard changes in between.
    uint32_t sequence = engine::clipboard_sequence();
    remember_clipboard_clear(sequence);
    return json(std::to_string(sequence));
  }
  if (action == "extras_hide") return walk_popouts(true);
  if (action == "extras_show") return walk_popouts(false);
  return err(kUnknownAction);
}

// ---------------------------------------------------------------------------
// Power

Result<json> power_from(fs::path const& sys_root) {
  auto status = read_power_status(sys_root);
  if (!status) return std::move(status).take_error();
  // On battery at 57 percent this gives [0,57]; a machine without any supply gives [1,255].
  return json::array({status->ac_line, status->battery});
}

Result<json> system_power() { return power_from("/sys"); }

// Held by the object and by the thread, which captures this pointer rather than the PowerWatch
// itself. `stop` is read and written only under `mutex`.
struct PowerWatch::State {
  std::mutex mutex;
  std::condition_variable cv;
  bool stop = false;
  std::thread thread;
};

PowerWatch::PowerWatch(fs::path sys_root, std::chrono::milliseconds period) : state_(std::make_shared<State>()) {
  state_->thread = std::thread([state = state_, root = std::move(sys_root), period] {
    // Starts empty, which no dumped array equals, so the first successful read is sent. A failed
    // read leaves it alone, so the same state after a failure is not sent again.
    std::string sent;
    std::unique_lock lock(state->mutex);
    while (!state->stop) {
      // Reading and sending happen without the lock, so the destructor can set `stop` without
      // waiting for the file system.
      lock.unlock();
      if (auto now = power_from(root); now && now->dump() != sent) {
        sent = now->dump();
        shell::emit(shell::kShellLabel, "power", sent);
      }
      lock.lock();
      base::wait_for(state->cv, lock, period, [&] { return state->stop; });
    }
  });
}

PowerWatch::~PowerWatch() {
  {
    // Setting the flag under the mutex keeps it from falling between the thread's test of `stop`
    // and its sleep; the wake-up would then be missed and the join could last a whole period.
    std::lock_guard lock(state_->mutex);
    state_->stop = true;
  }
  state_->cv.notify_all();
  state_->thread.join();
}

void watch_power() {
  // Left running until the process ends: nothing waits for its thread.
  [[maybe_unused]] static auto* watch = new PowerWatch("/sys", std::chrono::seconds(15));
}

// ---------------------------------------------------------------------------
// Resources

namespace {

// The interface reads these figures as JavaScript numbers; a float is written
// in its own shortest form (0.3, not 0.30000001192092896).
json float_number(float v) {
  // JSON has no NaN or infinity, so such a figure becomes null.
  if (!std::isfinite(v)) return nullptr;
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  double d = v;
  if (ec == std::errc()) std::from_chars(buf, end, d);
  return d;
}

json double_number(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

// Moves the last readings into the prev fields and takes the new ones: 1000 bytes known and 1500
// read gives prev 1000, received 1500. An interface seen for the first time gets equal pairs, so
// its lifetime total does not count as fresh traffic; one that is gone is dropped.
void refresh_interfaces(std::vector<NetInterface>& known, std::vector<InterfaceCounters> now) {
  std::vector<NetInterface> next;
  next.reserve(now.size());
  for (auto& c : now) {
    NetInterface n{c.name, c.received, c.sent, c.received, c.sent};
    for (auto const& k : known) {
      if (k.name == c.name) {
        n.prev_received = k.received;
        n.prev_sent = k.sent;
        break;
      }
    }
    next.push_back(std::move(n));
  }
  known = std::move(next);
}

struct SharedSampler {
  std::mutex mutex;
  std::optional<ResourceSampler> sampler;
};

SharedSampler& resource_sampler() {
  // Never destroyed, so a sample still running on another thread at exit keeps a valid mutex.
  static SharedSampler* s = new SharedSampler();
  return *s;
}

}  // namespace

ResourceSampler::ResourceSampler(SamplerSource const& source, std::chrono::steady_clock::time_point now)
    : reader(source.reader), previous(now), self_pid(source.self_pid ? source.self_pid : ::getpid()) {
  refresh_interfaces(interfaces, read_interfaces(reader.proc_root()));
}

std::vector<uint32_t> process_tree(uint32_t root, std::unordered_map<uint32_t, ProcessInfo> const& table) {
  std::vector<uint32_t> order{root};
  std::unordered_set<uint32_t> in_tree{root};
  // Passes over the whole table until one adds nothing: the table's order
  // does not matter, and a descendant whose parent has ended is not reached.
  for (size_t before = 0; before != in_tree.size();) {
    before = in_tree.size();
    for (auto const& [pid, info] : table) {
      // With 30 under 20 under 10 and root 10, a pass that meets 30 first adds only 20; the next
      // pass adds 30 and a third adds nothing. Ids are only ever added once, so even a loop of
      // parents ends.
      if (info.parent && in_tree.count(*info.parent) && in_tree.insert(pid).second) order.push_back(pid);
    }
  }
  return order;
}

json sample_resources_with(std::optional<ResourceSampler>& slot, SamplerSource const& source,
                           std::chrono::steady_clock::time_point now) {
  // `source` matters only on the call that fills the slot; later calls keep the first
  // configuration.
  if (!slot) slot.emplace(source, now);
  ResourceSampler& s = *slot;

  double elapsed = now > s.previous ? std::chrono::duration<double>(now - s.previous).count() : 0.0;
  // Counts at least one second, so calls close together cannot divide by almost nothing and show a
  // huge rate.
  elapsed = std::max(elapsed, 1.0);
  s.previous = now;

  s.reader.refresh_memory();
  s.reader.refresh_processes(now, s.self_pid);
  refresh_interfaces(s.interfaces, read_interfaces(s.reader.proc_root()));

  auto const& table = s.reader.processes();
  float cpus = static_cast<float>(std::max(1u, s.reader.logical_cpus()));
  uint64_t resident = 0;
  float cpu_total = 0;
  json list = json::array();
  // The reader may have fallen back to the whole process table, so the tree is picked out again
  // here.
  for (uint32_t pid : process_tree(s.self_pid, table)) {
    auto it = table.find(pid);
    // The root is in the tree even when its own entry could not be read.
    if (it == table.end()) continue;
    auto const& p = it->second;
    // The reader counts percent of one processor; 200 on 8 processors becomes 25 percent of the
    // machine.
    float share = p.cpu / cpus;
    // Summed in bytes and shifted once at the end: two processes of 1.5 MiB list as 1 each but
    // total 3.
    resident += p.resident;
    cpu_total += share;
    list.push_back(json::array({pid, p.name, p.resident >> 20, float_number(share)}));
  }

  uint64_t bytes = 0;
  for (auto const& n : s.interfaces) {
    // A counter that went backwards, as after an interface reset, adds nothing; the unsigned
    // subtraction would wrap to an enormous number.
    if (n.received > n.prev_received) bytes += n.received - n.prev_received;
    if (n.sent > n.prev_sent) bytes += n.sent - n.prev_sent;
  }
  // KiB per second: 8 MiB over 4 seconds gives 2048.
  double rate = double(bytes) / elapsed / 1024.0;

  // Keys in this order: cpu, free, list, mb, rate (the object keeps them sorted).
  return json{{"cpu", float_number(cpu_total)},
              {"free", s.reader.memory().available >> 20},
              {"list", std::move(list)},
              {"mb", resident >> 20},
              {"rate", double_number(rate)}};
}

json sample_resources() {
  auto& shared = resource_sampler();
  std::lock_guard lock(shared.mutex);
  // The clock is read with the lock already held, so a caller that had to wait does not pass a
  // time older than the previous sample's.
  return sample_resources_with(shared.sampler, SamplerSource{}, std::chrono::steady_clock::now());
}

// Asking creates only the empty holder, not the sampler.
bool resource_sampler_created() {
  auto& shared = resource_sampler();
  std::lock_guard lock(shared.mutex);
  return shared.sampler.has_value();
}

// Reading the whole process table waits on the file system, so the command
// runs on the blocking pool.
Result<json> resources() {
  // Sampling reports trouble by throwing; the lock is released as the exception unwinds, so a
  // later call can sample again.
  try {
    return sample_resources();
  } catch (std::exception const& e) {
    return err(std::string("Próbkowanie zasobów nie powiodło się: ") + e.what());
  }
}

}  // namespace zavo
