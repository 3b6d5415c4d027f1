#include "src/system_readers.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <thread>
#include <unordered_set>

#include "base/text.h"

namespace zavo {

namespace fs = std::filesystem;
using base::Result;

namespace {

// Reads a small kernel file whole. Files under /proc report a size of 0, so
// this reads until the end rather than trusting stat.
std::optional<std::string> read_small_file(fs::path const& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

template <class T>
std::optional<T> parse_number(std::string_view s) {
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Splits on runs of blanks.
std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

std::optional<std::string> read_attribute(fs::path const& dir, char const* name) {
  auto text = read_small_file(dir / name);
  if (!text) return std::nullopt;
  return std::string(trim(*text));
}

}  // namespace

// ---------------------------------------------------------------------------
// Power

Result<PowerStatus> read_power_status(fs::path const& sys_root) {
  fs::path class_dir = sys_root / "class" / "power_supply";
  DIR* dir = ::opendir(class_dir.c_str());
  if (!dir) {
    // A kernel without the class has no supply to report, as a desktop without one.
    if (errno == ENOENT) return PowerStatus{1, kPowerUnknown};
    return base::err(base::os_error_text(errno));
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  }
  ::closedir(dir);

  bool any_line = false, line_known = false, line_online = false;
  bool any_battery = false;
  unsigned capacity_sum = 0, capacity_count = 0;
  std::optional<bool> discharging;
  for (auto const& name : names) {
    fs::path supply = class_dir / name;
    auto type = read_attribute(supply, "type");
    if (!type) continue;
    if (*type == "Mains" || type->starts_with("USB")) {
      any_line = true;
      if (auto online = read_attribute(supply, "online")) {
        if (*online == "1") line_online = true, line_known = true;
        else if (*online == "0") line_known = true;
      }
    } else if (*type == "Battery") {
      // Batteries of a mouse or a headset carry the scope "Device"; they say
      // nothing about the machine's own power.
      if (auto scope = read_attribute(supply, "scope"); scope && *scope == "Device") continue;
      if (auto present = read_attribute(supply, "present"); present && *present == "0") continue;
      any_battery = true;
      if (auto cap = read_attribute(supply, "capacity")) {
        if (auto v = parse_number<unsigned>(*cap); v && *v <= 100) capacity_sum += *v, ++capacity_count;
      }
      if (auto status = read_attribute(supply, "status")) {
        if (*status == "Discharging") discharging = true;
        else if (*status == "Charging" || *status == "Full" || *status == "Not charging")
          discharging = discharging.value_or(false);
      }
    }
  }

  PowerStatus out;
  if (any_line) {
    out.ac_line = line_known ? (line_online ? 1 : 0) : kPowerUnknown;
  } else if (any_battery) {
    // Some laptops expose no mains entry: the battery's own status tells.
    out.ac_line = discharging ? (*discharging ? 0 : 1) : kPowerUnknown;
  } else {
    out.ac_line = 1;
  }
  if (capacity_count) out.battery = static_cast<uint8_t>(capacity_sum / capacity_count);
  return out;
}

// ---------------------------------------------------------------------------
// Memory and network

MemoryFigures read_memory(fs::path const& proc_root) {
  MemoryFigures out;
  auto text = read_small_file(proc_root / "meminfo");
  if (!text) return out;
  std::optional<uint64_t> available;
  uint64_t free = 0, buffers = 0, cached = 0;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    auto key = line.substr(0, colon);
    auto f = fields(line.substr(colon + 1));
    if (f.empty()) continue;
    auto kib = parse_number<uint64_t>(f[0]);
    if (!kib) continue;
    uint64_t bytes = *kib * 1024;
    if (key == "MemTotal") out.total = bytes;
    else if (key == "MemAvailable") available = bytes;
    else if (key == "MemFree") free = bytes;
    else if (key == "Buffers") buffers = bytes;
    else if (key == "Cached") cached = bytes;
  }
  // Kernels before 3.14 have no MemAvailable; the old estimate stands in.
  out.available = available.value_or(free + buffers + cached);
  return out;
}

std::vector<InterfaceCounters> read_interfaces(fs::path const& proc_root) {
  std::vector<InterfaceCounters> out;
  auto text = read_small_file(proc_root / "net" / "dev");
  if (!text) return out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // The two heading lines have their "|" where the data lines have the colon.
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || line.find('|') != std::string_view::npos) continue;
    auto f = fields(line.substr(colon + 1));
    if (f.size() < 9) continue;
    auto rx = parse_number<uint64_t>(f[0]);
    auto tx = parse_number<uint64_t>(f[8]);
    if (!rx || !tx) continue;
    out.push_back({std::string(trim(line.substr(0, colon))), *rx, *tx});
  }
  return out;
}

// ---------------------------------------------------------------------------
// Processes

std::optional<StatLine> parse_stat_line(std::string_view text) {
  // "pid (comm) state ppid ...": the name may hold blanks and parentheses,
  // so it ends at the last ")".
  size_t open = text.find('(');
  size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  StatLine out;
  out.comm = std::string(text.substr(open + 1, close - open - 1));
  auto f = fields(trim(text.substr(close + 1)));
  // f[0] is field 3 (state); field n sits at f[n - 3].
  if (f.size() < 22) return std::nullopt;
  auto ppid = parse_number<uint32_t>(f[1]);
  auto utime = parse_number<uint64_t>(f[11]);
  auto stime = parse_number<uint64_t>(f[12]);
  auto start = parse_number<uint64_t>(f[19]);
  auto rss = parse_number<int64_t>(f[21]);
  if (!ppid || !utime || !stime || !start || !rss) return std::nullopt;
  out.ppid = *ppid;
  out.utime = *utime;
  out.stime = *stime;
  out.start = *start;
  out.rss_pages = *rss > 0 ? static_cast<uint64_t>(*rss) : 0;
  return out;
}

std::string executable_name(fs::path const& proc_root, uint32_t pid, std::string const& comm) {
  char buf[4096];
  fs::path link = proc_root / std::to_string(pid) / "exe";
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n > 0) {
    std::string_view target(buf, static_cast<size_t>(n));
    // A replaced executable reads as "<path> (deleted)".
    constexpr std::string_view kDeleted = " (deleted)";
    if (target.ends_with(kDeleted)) target.remove_suffix(kDeleted.size());
    size_t slash = target.rfind('/');
    auto base = slash == std::string_view::npos ? target : target.substr(slash + 1);
    if (!base.empty()) return base::utf8_lossy(base);
  }
  return base::utf8_lossy(comm);
}

SystemReader::SystemReader(ReaderConfig config) : config_(std::move(config)) {
  if (!config_.page_size) config_.page_size = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  if (!config_.ticks_per_second) config_.ticks_per_second = static_cast<uint64_t>(::sysconf(_SC_CLK_TCK));
  cpus_ = config_.logical_cpus;
  if (!cpus_) {
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    cpus_ = online > 0 ? static_cast<unsigned>(online) : std::thread::hardware_concurrency();
  }
  if (!cpus_) cpus_ = 1;
}

void SystemReader::refresh_memory() { memory_ = read_memory(config_.proc_root); }

namespace {

// The process ids that the threads of `pid` have started, from the kernel's
// per-thread children lists. Nothing when the process has no task folder; an
// empty list when it has one but no children.
std::optional<std::vector<uint32_t>> children_of(fs::path const& proc_root, uint32_t pid) {
  auto tasks = proc_root / std::to_string(pid) / "task";
  DIR* dir = ::opendir(tasks.c_str());
  if (!dir) return std::nullopt;
  std::vector<uint32_t> out;
  bool listed = false;
  while (dirent* e = ::readdir(dir)) {
    if (!parse_number<uint32_t>(e->d_name)) continue;
    auto text = read_small_file(tasks / e->d_name / "children");
    if (!text) continue;  // the thread ended, or the kernel has no children lists
    listed = true;
    for (auto f : fields(trim(*text)))
      if (auto child = parse_number<uint32_t>(f)) out.push_back(*child);
  }
  ::closedir(dir);
  if (!listed) return std::nullopt;
  return out;
}

// Every process id below /proc; empty when the folder cannot be listed.
std::vector<uint32_t> all_processes(fs::path const& proc_root) {
  std::vector<uint32_t> out;
  DIR* dir = ::opendir(proc_root.c_str());
  if (!dir) return out;
  while (dirent* e = ::readdir(dir))
    if (auto pid = parse_number<uint32_t>(e->d_name)) out.push_back(*pid);
  ::closedir(dir);
  return out;
}

// `root` and its descendants through the children lists, or nothing when the
// kernel keeps no such lists (then only a scan of the whole table can tell).
std::optional<std::vector<uint32_t>> tree_processes(fs::path const& proc_root, uint32_t root) {
  std::vector<uint32_t> order{root};
  std::unordered_set<uint32_t> seen{root};
  for (size_t i = 0; i < order.size(); ++i) {
    auto children = children_of(proc_root, order[i]);
    if (!children) {
      if (i == 0) return std::nullopt;
      continue;  // ended since its parent listed it
    }
    for (uint32_t child : *children)
      if (seen.insert(child).second) order.push_back(child);
  }
  return order;
}

}  // namespace

void SystemReader::refresh_processes(std::chrono::steady_clock::time_point now, std::optional<uint32_t> root) {
  double interval = 0;
  if (last_refresh_) interval = std::chrono::duration<double>(now - *last_refresh_).count();
  last_refresh_ = now;

  std::optional<std::vector<uint32_t>> pids;
  if (root) pids = tree_processes(config_.proc_root, *root);
  if (!pids) pids = all_processes(config_.proc_root);

  std::unordered_map<uint32_t, ProcessInfo> next;
  next.reserve(pids->size());
  for (uint32_t pid : *pids) {
    auto text = read_small_file(config_.proc_root / std::to_string(pid) / "stat");
    if (!text) continue;  // ended between the listing and the read
    auto stat = parse_stat_line(*text);
    if (!stat) continue;

    ProcessInfo info;
    if (stat->ppid) info.parent = stat->ppid;
    info.resident = stat->rss_pages * config_.page_size;
    info.cpu_ticks = stat->utime + stat->stime;
    info.start_ticks = stat->start;
    auto old = processes_.find(pid);
    // A different start time is a new process that reuses the id.
    if (old != processes_.end() && old->second.start_ticks == info.start_ticks) {
      info.name = std::move(old->second.name);
      if (interval > 0 && info.cpu_ticks >= old->second.cpu_ticks) {
        double seconds = double(info.cpu_ticks - old->second.cpu_ticks) / double(config_.ticks_per_second);
        info.cpu = static_cast<float>(seconds / interval * 100.0);
      }
    } else {
      info.name = executable_name(config_.proc_root, pid, stat->comm);
    }
    next.emplace(pid, std::move(info));
  }
  processes_ = std::move(next);
}

}  // namespace zavo
