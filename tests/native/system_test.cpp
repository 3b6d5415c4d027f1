/*
 * Tests the device actions, the power state, the /proc readers and the resource sampler. Device
 * actions travel as bridge calls through zavo::command_dispatcher, and the simulator records the
 * window and desktop calls they cause. Power and resource tests mostly pass in a scratch folder
 * laid out like /sys or /proc, and the sampler also gets its clock from the test, so rates and
 * shares can be checked exactly. A few tests read the real machine through the dispatcher and
 * therefore check only shape and bounds. The simulator, the command handler and the process
 * arguments are shared between tests, so tests set or restore what they rely on.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "bridge_call.h"
#include "data_home.h"
#include "engine/clipboard.h"
#include "engine/device.h"
#include "engine/sim/device_sim.h"
#include "engine/sim/sim.h"
#include "engine/sim/vault_sim.h"
#include "shell/commands.h"
#include "src/launch.h"
#include "src/main.h"
#include "src/rendering_marker.h"
#include "src/system.h"
#include "src/web_url.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

using bridge_test::call;
using bridge_test::Outcome;

// The caller defaults to the interface window; passing another label tests the access check.
Outcome action(std::string const& name, std::string caller = "shell") {
  return call(std::move(caller), "device_action", {{"action", name}});
}

// Compares whole lines, so "quit 0" does not match a longer entry that contains it.
bool has_call(std::string const& line) {
  for (auto const& c : sim::calls())
    if (c == line) return true;
  return false;
}

// A scratch folder, removed afterwards.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp replaces the X characters in place, which is why it gets the string's own buffer.
    std::string tmpl = (fs::temp_directory_path() / "zavo-system-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // Owner rights are added first because a folder without them could not be emptied. The
    // error_code overloads keep the destructor from throwing on a failed removal.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
  // Creates missing parent folders and replaces an existing file, so fixtures can be built and
  // later changed with the same call.
  void write(fs::path const& rel, std::string const& text) const {
    fs::create_directories((path / rel).parent_path());
    std::ofstream(path / rel, std::ios::binary) << text;
  }
};

// A missing file reads as an empty string, so absence has to be checked separately with
// fs::exists.
std::string read(fs::path const& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DeviceActions : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    sim::reset_device();
    // Window orders are addressed to the label "shell", so this window has to exist again after
    // the reset.
    sim::add_window("shell");
    shell::set_command_handler(zavo::command_dispatcher);
  }
  fs::path marker() const { return home_.path / "ZavoBrowser" / "software-rendering"; }

  DataHome home_;
};

TEST_F(DeviceActions, NamesMatchWholeAndCaseSensitive) {
  // Wrong case, stray blanks, a trailing newline and a bare prefix of real names: none may be
  // trimmed or completed into a valid action.
  for (std::string name : {"GPU", "Min", "exit ", " min", "", "extras", "extras_hide ", "Update", "clipboard\n"}) {
    auto out = action(name);
    EXPECT_FALSE(out.ok) << name;
    EXPECT_EQ(out.error, "Nieznana operacja") << '"' << name << '"';
  }
  EXPECT_TRUE(sim::calls().empty());
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(DeviceActions, OnlyTheInterfaceMayAskAnything) {
  // The caller is checked before the name: "nonsense" from a page gets the access error and not
  // "Nieznana operacja", so a page cannot find out which actions exist.
  for (std::string name : {"update", "gpu", "exit", "min", "nonsense", "extras_hide", "clipboard"}) {
    auto out = action(name, "page-2");
    EXPECT_EQ(out.error, "Brak dostępu") << name;
  }
  EXPECT_TRUE(sim::calls().empty());
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(DeviceActions, UpdateRefusesOnEveryCall) {
  for (int i = 0; i < 3; ++i) {
    auto out = action("update");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, "Ta kompilacja nie ma klucza ani serwera aktualizacji.");
  }
}

TEST_F(DeviceActions, WindowOrdersGoToTheInterfaceWindow) {
  struct Case {
    const char* action;
    const char* call;
  } cases[] = {{"min", "minimize shell"}, {"max", "toggle-maximize shell"}, {"drag", "drag shell"}};
  for (auto const& c : cases) {
    // Forgets the previous round, so the log can be compared with exactly one expected line.
    sim::clear_calls();
    auto out = action(c.action);
    EXPECT_TRUE(out.ok) << c.action << " " << out.error;
    EXPECT_EQ(out.value, json("")) << c.action;
    EXPECT_EQ(sim::calls(), std::vector<std::string>{c.call}) << c.action;

    // The prepared failure is used up by the next window operation, which lets the following round
    // start with a success again.
    sim::fail_next_window_op("okno nie odpowiada");
    auto failed = action(c.action);
    EXPECT_EQ(failed.error, "okno nie odpowiada") << c.action;
  }
}

TEST_F(DeviceActions, ExitEndsTheEventLoopWithZero) {
  auto out = action("exit");
  EXPECT_EQ(out.value, json(""));
  // The quit may still be waiting on the UI queue when the answer arrives, so the queue is drained
  // before the log is read.
  sim::drain_ui();
  EXPECT_TRUE(has_call("quit 0"));
}

TEST_F(DeviceActions, ArgsIsTheSameTextOnEveryCall) {
  auto first = action("args");
  auto second = action("args");
  ASSERT_TRUE(first.ok);
  ASSERT_TRUE(first.value.is_string());
  EXPECT_EQ(first.value, second.value);
  EXPECT_EQ(first.value, json(zavo::launch_url_from_args(zavo::process_args()).value_or("")));

  // The arguments belong to the whole process. They are put back before the expectations run, so a
  // failure cannot leave the changed ones behind.
  auto saved = zavo::process_args();
  // The flag and the ftp address are passed over. The scheme matches despite its capitals, and the
  // address comes back unchanged, with its blank and its upper-case letters.
  zavo::set_process_args({"--flag", "ftp://example.com/", "HTTPS://Example.com/a b"});
  auto typed = action("args");
  zavo::set_process_args({"--flag"});
  auto none = action("args");
  zavo::set_process_args(saved);
  EXPECT_EQ(typed.value, json("HTTPS://Example.com/a b")) << "the address as typed";
  EXPECT_EQ(none.value, json(""));
}

TEST_F(DeviceActions, GpuTogglesTheMarkerAndCreatesItsFolder) {
  // Makes sure that the first toggle is the one that has to create the folder.
  ASSERT_FALSE(fs::exists(home_.path / "ZavoBrowser"));
  auto on = action("gpu");
  EXPECT_EQ(on.value, json("Akceleracja wyłączona po restarcie"));
  EXPECT_EQ(read(marker()), "1");
  EXPECT_TRUE(zavo::software_rendering_marker_present());
  auto off = action("gpu");
  EXPECT_EQ(off.value, json("Akceleracja domyślna po restarcie"));
  EXPECT_FALSE(fs::exists(marker()));
  // Switching back removes the marker alone; the folder stays.
  EXPECT_TRUE(fs::is_directory(home_.path / "ZavoBrowser"));
}

TEST_F(DeviceActions, GpuWithAFolderWhereTheMarkerBelongs) {
  fs::create_directories(marker());
  auto out = action("gpu");
  EXPECT_FALSE(out.ok);
  // The toggle finds something at the marker's path and tries to remove it as a file, which the
  // system refuses for a folder.
  EXPECT_EQ(out.error, base::os_error_text(EISDIR));
  EXPECT_TRUE(fs::is_directory(marker()));
}

TEST_F(DeviceActions, GpuReportsTheSystemTextWhenTheFolderCannotBeMade) {
  // The data home is a file: its folder cannot be created below it.
  TempDir other;
  other.write("file", "x");
  // Moves the data home away from home_ onto a regular file, so creating a folder below it ends in
  // ENOTDIR.
  DataHome::point_at(other.path / "file");
  auto out = action("gpu");
  EXPECT_EQ(out.error, base::os_error_text(ENOTDIR));
}

TEST_F(DeviceActions, GpuOverADanglingLinkRemovesTheLink) {
  fs::create_directories(marker().parent_path());
  // The link exists although its target does not. A check that follows links would call the marker
  // absent and try to switch it on, so the toggle has to look at the link itself.
  fs::create_symlink(home_.path / "nowhere", marker());
  EXPECT_EQ(zavo::toggle_software_rendering_marker(marker()).value(), "Akceleracja domyślna po restarcie");
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(marker())));
}

TEST_F(DeviceActions, ClipboardIsDecimalText) {
  sim::reset_clipboard();
  EXPECT_EQ(action("clipboard").value, json("0")) << "no change yet";
  // Copying the same text three times counts as three changes: the number follows the copies, not
  // the content.
  for (int i = 0; i < 3; ++i) sim::copy_to_clipboard("x");
  EXPECT_EQ(action("clipboard").value, json("3"));
  sim::set_clipboard_unreachable("Brak dostępu do schowka");
  EXPECT_EQ(action("clipboard").value, json("0")) << "no clipboard gives 0, never an error";
  sim::reset_clipboard();
}

TEST_F(DeviceActions, DesktopPagesStartOrPassTheSystemText) {
  EXPECT_EQ(action("defaults").value, json(""));
  EXPECT_EQ(action("downloads").value, json(""));
  EXPECT_TRUE(has_call("open-default-apps"));
  EXPECT_TRUE(has_call("open-downloads"));
  // The prepared text has to reach the caller word for word, with nothing put before or after it.
  sim::fail_next_device_op(base::os_error_text(ENOENT));
  EXPECT_EQ(action("defaults").error, "No such file or directory (os error 2)");
  sim::fail_next_device_op("Nie można ustalić folderu Pobrane");
  EXPECT_EQ(action("downloads").error, "Nie można ustalić folderu Pobrane");
}

TEST_F(DeviceActions, ExtrasWithoutPopoutsTouchNoWindow) {
  // Neither this window nor the view is a popout, so hiding and showing find nothing to do and
  // still succeed.
  sim::add_window("other");
  sim::add_view("page-1", "shell");
  EXPECT_EQ(action("extras_hide").value, json(""));
  EXPECT_EQ(action("extras_show").value, json(""));
  EXPECT_TRUE(sim::calls().empty());
}

TEST_F(DeviceActions, ExtrasHideAndShowEveryPopout) {
  for (std::string label : {"extra-a", "extra-b"}) {
    engine::PopoutSpec spec;
    spec.label = label;
    spec.url = "https://example.com/";
    // A failed ASSERT inside the lambda leaves the lambda only; the test itself goes on.
    sim::run_ui([&] { ASSERT_TRUE(engine::create_popout(spec)); });
  }
  sim::add_window("extra");  // five bytes of the prefix are not enough
  sim::clear_calls();
  EXPECT_EQ(action("extras_hide").value, json(""));
  EXPECT_TRUE(sim::window_hidden("extra-a"));
  EXPECT_TRUE(sim::window_hidden("extra-b"));
  EXPECT_FALSE(sim::window_hidden("shell"));
  EXPECT_FALSE(sim::window_hidden("extra"));
  EXPECT_EQ(action("extras_show").value, json(""));
  EXPECT_FALSE(sim::window_hidden("extra-a"));
  EXPECT_FALSE(sim::window_hidden("extra-b"));

  // The first failure ends the walk: the other window stays as it was.
  sim::fail_next_device_op("nie można ukryć");
  auto failed = action("extras_hide");
  EXPECT_EQ(failed.error, "nie można ukryć");
  // The sum avoids assuming which popout is visited first. Just one failure was prepared, so a
  // walk that continued past it would hide the other window and give 1.
  EXPECT_EQ(int(sim::window_hidden("extra-a")) + int(sim::window_hidden("extra-b")), 0);
}

// ---------------------------------------------------------------------------
// Power

TEST(Power, FromThePowerSupplyClass) {
  // Becomes one folder below class/power_supply, with one file for each pair.
  struct Supply {
    std::string name;
    // File name and text. Some texts end in a newline, as sysfs values do, and must still be read:
    // "57\n" gives 57.
    std::vector<std::pair<std::string, std::string>> files;
  };
  struct Case {
    const char* what;
    std::vector<Supply> supplies;
    // The pair is line state and charge, with 255 for unknown in either place. Without a mains
    // entry the battery's status decides the line: Charging gives 1, Discharging 0. Two batteries
    // are averaged and rounded down: (80 + 41) / 2 = 60.5 gives 60.
    json expected;
  } cases[] = {
      {"no supply at all", {}, {1, 255}},
      {"mains only", {{"AC", {{"type", "Mains"}, {"online", "1"}}}}, {1, 255}},
      {"mains and battery", {{"AC", {{"type", "Mains"}, {"online", "1\n"}}}, {"BAT0", {{"type", "Battery"}, {"capacity", "57\n"}}}}, {1, 57}},
      {"on battery", {{"ADP1", {{"type", "Mains"}, {"online", "0"}}}, {"BAT0", {{"type", "Battery"}, {"capacity", "100"}}}}, {0, 100}},
      {"a USB-C charger counts as the line", {{"ucsi", {{"type", "USB"}, {"online", "1"}}}, {"BAT1", {{"type", "Battery"}, {"capacity", "3"}}}}, {1, 3}},
      {"battery without a mains entry", {{"BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "40"}}}}, {0, 40}},
      {"battery charging, no mains entry", {{"BAT0", {{"type", "Battery"}, {"status", "Charging"}, {"capacity", "41"}}}}, {1, 41}},
      {"mains state unreadable", {{"AC", {{"type", "Mains"}}}}, {255, 255}},
      {"capacity unreadable", {{"AC", {{"type", "Mains"}, {"online", "1"}}}, {"BAT0", {{"type", "Battery"}, {"capacity", "n/a"}}}}, {1, 255}},
      {"a mouse battery is not the machine's", {{"hid-mouse", {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "9"}, {"status", "Discharging"}}}}, {1, 255}},
      {"two batteries", {{"AC", {{"type", "Mains"}, {"online", "0"}}}, {"BAT0", {{"type", "Battery"}, {"capacity", "80"}}}, {"BAT1", {{"type", "Battery"}, {"capacity", "41"}}}}, {0, 60}},
  };
  for (auto const& c : cases) {
    TempDir sys;
    // Created even when the case has no supplies, so "no supply at all" tests an empty class
    // folder. A missing one is tested after the loop.
    fs::create_directories(sys.path / "class" / "power_supply");
    for (auto const& s : c.supplies)
      for (auto const& [file, text] : s.files) sys.write(fs::path("class/power_supply") / s.name / file, text);
    auto out = zavo::power_from(sys.path);
    ASSERT_TRUE(out) << c.what << ": " << out.error();
    EXPECT_EQ(*out, c.expected) << c.what;
  }

  TempDir none;
  EXPECT_EQ(*zavo::power_from(none.path), json({1, 255})) << "no power-supply class";
  TempDir broken;
  // A regular file in place of the folder is an error that is passed on, unlike a missing folder,
  // which counts as a machine on mains power.
  broken.write("class/power_supply", "not a folder");
  auto failed = zavo::power_from(broken.path);
  EXPECT_EQ(failed.error(), base::os_error_text(ENOTDIR));
}

TEST(Power, TheWatchSendsOnlyChanges) {
  sim::reset();
  TempDir sys;
  sys.write("class/power_supply/AC/type", "Mains");
  sys.write("class/power_supply/AC/online", "1");
  sys.write("class/power_supply/BAT0/type", "Battery");
  sys.write("class/power_supply/BAT0/capacity", "80");
  // Replaced whole, so the watch never reads a file half written.
  auto set = [&](std::string const& rel, std::string const& text) {
    fs::path file = fs::path("class/power_supply") / rel;
    sys.write(file.string() + ".new", text);
    fs::rename(sys.path / (file.string() + ".new"), sys.path / file);
  };
  {
    // Reads every 5 ms. The inner scope destroys the watch before the events are compared and
    // before its folder is removed.
    zavo::PowerWatch watch(sys.path, std::chrono::milliseconds(5));
    // The number is the total of power events so far. Waiting for each state before making the
    // next change matters, since two changes between readings would be seen as one and a state
    // would be missing from the list below.
    ASSERT_TRUE(sim::wait_events("power", 1)) << "the state at once";
    set("AC/online", "0");
    ASSERT_TRUE(sim::wait_events("power", 2)) << "unplugged";
    set("BAT0/capacity", "n/a");
    ASSERT_TRUE(sim::wait_events("power", 3)) << "the charge unknown";
    set("BAT0/capacity", "79");
    ASSERT_TRUE(sim::wait_events("power", 4)) << "the charge fell";
  }
  // Each state once: the readings between the changes sent nothing.
  std::vector<std::string> sent;
  for (auto const& e : sim::events_named("power")) {
    EXPECT_EQ(e.label, "shell");
    sent.push_back(e.payload);
  }
  // From [1,80], unplugging changes the first number, an unreadable capacity turns 80 into 255,
  // and 79 replaces that.
  EXPECT_EQ(sent, (std::vector<std::string>{"[1,80]", "[0,80]", "[0,255]", "[0,79]"}));
}

TEST(Power, RunsInsideTheDispatcherCall) {
  sim::reset();
  shell::set_command_handler(zavo::command_dispatcher);
  auto out = call("shell", "power", json::object());
  ASSERT_TRUE(out.ok) << out.error;
  ASSERT_TRUE(out.value.is_array());
  ASSERT_EQ(out.value.size(), 2u);
  // This reads the real machine, so no particular values can be expected, just two numbers with
  // the first at most 255.
  EXPECT_TRUE(out.value[0].is_number_unsigned());
  EXPECT_LE(out.value[0].get<int>(), 255);
}

// ---------------------------------------------------------------------------
// Readers

TEST(Readers, StatLinesWithAwkwardNames) {
  auto s = zavo::parse_stat_line(
      "42 (a) (b c) S 7 42 42 0 -1 4194304 100 0 0 0 150 25 0 0 20 0 1 0 9000 1000000 300 18446744073709551615");
  ASSERT_TRUE(s);
  // The name runs from the first opening to the last closing parenthesis. Splitting at blanks or
  // at the first closing one would shift every field after it.
  EXPECT_EQ(s->comm, "a) (b c");
  EXPECT_EQ(s->ppid, 7u);
  EXPECT_EQ(s->utime, 150u);
  EXPECT_EQ(s->stime, 25u);
  EXPECT_EQ(s->start, 9000u);
  EXPECT_EQ(s->rss_pages, 300u);
  // A line that ends before the needed fields gives no result rather than one padded with zeros.
  EXPECT_FALSE(zavo::parse_stat_line("42 (short) S 1 2"));
  EXPECT_FALSE(zavo::parse_stat_line("no parentheses at all"));
}

TEST(Readers, MemoryAndInterfaces) {
  TempDir proc;
  proc.write("meminfo", "MemTotal:       16000000 kB\nMemFree:         1000 kB\nMemAvailable:    8388608 kB\n");
  proc.write("net/dev",
             "Inter-|   Receive                                                |  Transmit\n"
             " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed\n"
             "    lo:    5060      38    0    0    0     0          0         0     5061      38    0    0    0     0       0          0\n"
             "  eth0:123456789 1 0 0 0 0 0 0 987654321 1 0 0 0 0 0 0\n");
  auto mem = zavo::read_memory(proc.path);
  // meminfo counts in units of 1024 bytes, and the reader returns bytes.
  EXPECT_EQ(mem.total, 16000000ull * 1024);
  EXPECT_EQ(mem.available, 8388608ull * 1024);
  auto nets = zavo::read_interfaces(proc.path);
  ASSERT_EQ(nets.size(), 2u);
  EXPECT_EQ(nets[0].name, "lo");
  EXPECT_EQ(nets[0].received, 5060u);
  EXPECT_EQ(nets[0].sent, 5061u);
  EXPECT_EQ(nets[1].name, "eth0");
  // In this row the number follows the colon without a blank, so the name has to be split at the
  // colon. Received bytes are the first column after it, sent bytes the ninth.
  EXPECT_EQ(nets[1].received, 123456789u);
  EXPECT_EQ(nets[1].sent, 987654321u);

  proc.write("meminfo", "MemTotal: 100 kB\nMemFree: 10 kB\nBuffers: 20 kB\nCached: 30 kB\n");
  // The estimate adds free, buffered and cached memory: 10 + 20 + 30 = 60 kB.
  EXPECT_EQ(zavo::read_memory(proc.path).available, 60u * 1024) << "kernels without MemAvailable";
  TempDir empty;
  // Missing files give zero and an empty list, not an error.
  EXPECT_EQ(zavo::read_memory(empty.path).available, 0u);
  EXPECT_TRUE(zavo::read_interfaces(empty.path).empty());
}

// ---------------------------------------------------------------------------
// Resources on a fixture /proc

TEST(ProcessTree, DescendantsInAnyOrderAndNotPastAMissingProcess) {
  std::unordered_map<uint32_t, zavo::ProcessInfo> table;
  // An empty parent marks a process without one, like process 1 here.
  auto add = [&](uint32_t pid, std::optional<uint32_t> parent) { table[pid].parent = parent; };
  add(1, std::nullopt);
  add(100, 1);   // the program
  add(300, 200);  // great-grandchild listed before its parent
  add(200, 150);
  add(150, 100);
  add(101, 100);
  add(500, 400);  // its parent 400 has ended
  // The chain 600, 500, 400 stops at a process that is not in the table, so neither 500 nor 600
  // can be tied to 100.
  add(600, 500);
  add(700, 1);
  auto tree = zavo::process_tree(100, table);
  // The tree comes in no promised order, hence the sort. The root itself is part of the result.
  std::sort(tree.begin(), tree.end());
  EXPECT_EQ(tree, (std::vector<uint32_t>{100, 101, 150, 200, 300}));
}

class Resources : public ::testing::Test {
 protected:
  // The process id that stands for the program itself, where the tree starts.
  static constexpr uint32_t kSelf = 4000;

  // A process entry: stat with ticks and resident pages (4096 bytes each here).
  void process(uint32_t pid, uint32_t ppid, std::string const& comm, uint64_t ticks, uint64_t pages,
               uint64_t start = 10, std::string exe = "") {
    // All ticks go into the user time field and the system time stays 0, so a test's tick count is
    // the whole processor time of the process.
    proc_.write(std::to_string(pid) + "/stat",
                std::to_string(pid) + " (" + comm + ") S " + std::to_string(ppid) + " 1 1 0 -1 0 0 0 0 0 " +
                    std::to_string(ticks) + " 0 0 0 20 0 1 0 " + std::to_string(start) + " 1000 " +
                    std::to_string(pages) + " 0");
    // With an empty exe an earlier link stays, so a later call that just changes the ticks keeps
    // the full name. An existing link is removed first because create_symlink does not overwrite.
    // The targets need not exist; the link text supplies the name.
    if (!exe.empty()) {
      fs::remove(proc_.path / std::to_string(pid) / "exe");
      fs::create_symlink(exe, proc_.path / std::to_string(pid) / "exe");
    }
  }
  void gone(uint32_t pid) { fs::remove_all(proc_.path / std::to_string(pid)); }
  void net(std::vector<std::tuple<std::string, uint64_t, uint64_t>> rows) {
    // Two heading lines as in the real file, followed by rows with received bytes in the first
    // column and sent bytes in the ninth.
    std::string text = "Inter-|   Receive |  Transmit\n face |bytes packets|bytes packets\n";
    for (auto& [name, rx, tx] : rows)
      text += name + ": " + std::to_string(rx) + " 0 0 0 0 0 0 0 " + std::to_string(tx) + " 0 0 0 0 0 0 0\n";
    proc_.write("net/dev", text);
  }
  nlohmann::json sample(std::chrono::steady_clock::time_point at) {
    // Pages of 4096 bytes, 100 ticks a second and four processors. These fixed values make the
    // expected numbers independent of the machine running the test.
    zavo::SamplerSource src{{proc_.path, 4096, 100, 4}, kSelf};
    // sampler_ carries the previous counters from one call to the next; while it is empty, the
    // call counts as a first sample.
    return zavo::sample_resources_with(sampler_, src, at);
  }
  // Gives null when no row has this pid, so a test can compare with nullptr to show that a process
  // is not listed.
  static json row(json const& list, uint32_t pid) {
    for (auto const& r : list)
      if (r[0] == pid) return r;
    return nullptr;
  }

  void SetUp() override {
    // 2097152 kB available are 2048 MiB, the value expected under "free".
    proc_.write("meminfo", "MemTotal: 8388608 kB\nMemAvailable: 2097152 kB\n");
    process(1, 0, "init", 0, 10);
    process(kSelf, 1, "zavo", 0, 384, 10, "/opt/zavo/bin/zavo");
    process(4001, kSelf, "WebKitNetworkP", 0, 384, 10, "/usr/lib/x86_64-linux-gnu/webkitgtk-6.0/WebKitNetworkProcess");
    process(4002, kSelf, "WebKitWebProces", 0, 100);
    process(4003, 4002, "helper\xff", 0, 0);
    // Not a descendant of kSelf. Its 100000 pages, about 390 MiB, would stand out in the total if
    // it were counted by mistake.
    process(5000, 1, "elsewhere", 0, 100000);
    net({{"lo", 1000, 1000}, {"eth0", 50000, 7000}});
  }

  TempDir proc_;
  std::optional<zavo::ResourceSampler> sampler_;
  // Tests add intervals to this fixed moment instead of sleeping.
  std::chrono::steady_clock::time_point t0_ = std::chrono::steady_clock::time_point(100s);
};

TEST_F(Resources, FirstSampleListsTheTreeWithARateOfZero) {
  auto s = sample(t0_);
  EXPECT_EQ(s.dump().substr(0, 7), "{\"cpu\":") << "keys in the order cpu, free, list, mb, rate";
  EXPECT_EQ(s["free"], 2048);
  EXPECT_EQ(s["rate"], 0.0);
  EXPECT_EQ(s["cpu"], 0.0);
  ASSERT_EQ(s["list"].size(), 4u);
  // A row holds pid, name, whole MiB and processor share. 384 pages of 4 KiB are 1.5 MiB and are
  // shown as 1. The longer names come from the executable link, since the kernel's own name is cut
  // short.
  EXPECT_EQ(row(s["list"], kSelf), json({kSelf, "zavo", 1, 0.0}));
  EXPECT_EQ(row(s["list"], 4001), json({4001, "WebKitNetworkProcess", 1, 0.0}));
  EXPECT_EQ(row(s["list"], 4002)[1], "WebKitWebProces") << "no executable link: the kernel's name";
  // The byte that is not valid UTF-8 becomes the replacement character, because JSON text has to
  // be valid UTF-8.
  EXPECT_EQ(row(s["list"], 4003)[1], "helper\xef\xbf\xbd");
  EXPECT_EQ(row(s["list"], 5000), nullptr);
  // 384 + 384 + 100 pages of 4 KiB: 3.39 MiB in all, while the rows say 1 + 1 + 0.
  EXPECT_EQ(s["mb"], 3);
}

TEST_F(Resources, CpuSharesAndRateOverTheInterval) {
  sample(t0_);
  // Two seconds later: the program used 50 ticks (0.5 s of one processor),
  // the web process 100 ticks; eth0 moved 4096 bytes in and 2048 out.
  process(kSelf, 1, "zavo", 50, 384);
  process(4002, kSelf, "WebKitWebProces", 100, 100);
  net({{"lo", 1000, 1000}, {"eth0", 54096, 9048}});
  auto s = sample(t0_ + 2s);
  // 0.5 s / 2 s = 25 % of one processor, of four: 6.25 %.
  EXPECT_EQ(row(s["list"], kSelf)[3], 6.25);
  // 100 ticks are 1 s, so 1 s / 2 s / 4 processors = 12.5 %. With the program's 6.25 % that makes
  // the 18.75 % expected as the total.
  EXPECT_EQ(row(s["list"], 4002)[3], 12.5);
  EXPECT_EQ(s["cpu"], 18.75);
  // 4096 bytes in and 2048 out are 6144 bytes in 2 s, which is 3 KiB a second.
  EXPECT_DOUBLE_EQ(s["rate"].get<double>(), 3.0);
}

TEST_F(Resources, ShortIntervalsCountAsOneSecond) {
  sample(t0_);
  net({{"lo", 1000, 1000}, {"eth0", 51024, 8024}});
  auto s = sample(t0_ + 250ms);
  // 1024 bytes in and 1024 out make 2 KiB. Divided by the real 0.25 s the rate would be 8.
  EXPECT_DOUBLE_EQ(s["rate"].get<double>(), 2.0);
  // A clock going backwards also counts as one second.
  net({{"lo", 1000, 1000}, {"eth0", 52048, 8024}});
  auto back = sample(t0_);
  EXPECT_DOUBLE_EQ(back["rate"].get<double>(), 1.0);
}

TEST_F(Resources, BackwardCountersAndNewInterfacesAddNothing) {
  sample(t0_);
  // eth0 was reset, wlan0 is new, lo moved 2048 bytes.
  net({{"lo", 3048, 1000}, {"eth0", 10, 10}, {"wlan0", 900000, 900000}});
  // The sum is 2048 bytes from lo alone. The drop of eth0 from 50000 to 10 adds 0 instead of
  // wrapping around to a huge unsigned number, and wlan0 has no earlier value to subtract.
  EXPECT_DOUBLE_EQ(sample(t0_ + 1s)["rate"].get<double>(), 2.0);
  // From now on wlan0 counts like the others.
  net({{"lo", 3048, 1000}, {"eth0", 10, 10}, {"wlan0", 901024, 900000}});
  EXPECT_DOUBLE_EQ(sample(t0_ + 2s)["rate"].get<double>(), 1.0);
}

TEST_F(Resources, EndedAndReusedProcesses) {
  sample(t0_);
  gone(4002);  // the web process ended: its child is no longer reached
  // The start time changes from 10 to 99, and that reveals the new process. Matched by pid alone,
  // its 500 ticks in one second would show as 125 %.
  process(4001, kSelf, "WebKitNetworkP", 500, 384, 99);  // a new process under an old id
  auto s = sample(t0_ + 1s);
  EXPECT_EQ(row(s["list"], 4002), nullptr);
  EXPECT_EQ(row(s["list"], 4003), nullptr);
  EXPECT_EQ(row(s["list"], 4001)[3], 0.0) << "a new process has no interval yet";
  EXPECT_EQ(s["list"].size(), 2u);
}

// With the kernel's per-thread children lists the sample reads only the
// program's own tree: a process outside it is never opened, however many the
// machine holds, and the answer is the one the whole-table scan gives.
TEST_F(Resources, ChildrenListsLimitTheReadToTheTree) {
  // Lists are kept per thread, so the children of a process are the union of the lists of its
  // threads.
  auto children = [&](uint32_t pid, uint32_t tid, std::string list) {
    proc_.write(std::to_string(pid) + "/task/" + std::to_string(tid) + "/children", list);
  };
  auto scanned = sample(t0_);
  // Empties the sampler so that the second reading is a first sample too; otherwise the two
  // answers could not be compared.
  sampler_.reset();
  children(kSelf, kSelf, "4001 ");
  children(kSelf, kSelf + 7, "4002 ");  // started by another thread of the program
  children(4001, 4001, "");
  children(4002, 4002, "4003 ");
  children(4003, 4003, "");
  proc_.write("5000/stat", "not a stat line");  // would be dropped anyway; never read now
  // The walk starts at the program and goes down, so it can do without the entry of its parent.
  gone(1);
  auto walked = sample(t0_);
  // Rows come in no particular order either way.
  auto by_pid = [](json list) {
    std::sort(list.begin(), list.end(), [](json const& a, json const& b) { return a[0] < b[0]; });
    return list;
  };
  EXPECT_EQ(by_pid(walked["list"]), by_pid(scanned["list"]));
  // With the lists compared, the remaining keys (cpu, free, mb and rate) have to be equal as they
  // are.
  walked.erase("list"), scanned.erase("list");
  EXPECT_EQ(walked, scanned);

  // A process that ended after its parent listed it is skipped; a reused id
  // is still told apart by its start time.
  children(4002, 4002, "4003 4444 ");
  process(4001, kSelf, "WebKitNetworkP", 500, 384, 99);
  auto later = sample(t0_ + 1s);
  EXPECT_EQ(row(later["list"], 4444), nullptr);
  EXPECT_EQ(row(later["list"], 4001)[3], 0.0) << "a new process has no interval yet";
  EXPECT_EQ(later["list"].size(), 4u);
}

TEST_F(Resources, OwnProcessMissingFromTheTableStillCountsItsChildren) {
  gone(kSelf);
  // The children still name 4000 as their parent, and that is enough to find them. The program
  // merely has no row of its own.
  auto s = sample(t0_);
  EXPECT_EQ(row(s["list"], kSelf), nullptr);
  EXPECT_NE(row(s["list"], 4001), nullptr);
  EXPECT_NE(row(s["list"], 4003), nullptr);
}

TEST(ResourcesCommand, ForeignCallerCreatesNoSampler) {
  sim::reset();
  shell::set_command_handler(zavo::command_dispatcher);
  auto refused = call("page-1", "resources", json::object());
  EXPECT_EQ(refused.error, "Brak dostępu");
  // Has to be checked before the permitted call below, which creates the sampler for the whole
  // process.
  EXPECT_FALSE(zavo::resource_sampler_created());

  auto out = call("shell", "resources", json::object());
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_TRUE(zavo::resource_sampler_created());
  auto const& list = out.value["list"];
  bool self = false;
  // This call reads the real /proc, where the program being sampled is the test itself, so its own
  // pid has to be in the list.
  for (auto const& r : list) self = self || r[0] == uint32_t(::getpid());
  EXPECT_TRUE(self) << out.value.dump();
  EXPECT_GE(out.value["mb"].get<uint64_t>(), 1u);
  EXPECT_GT(out.value["free"].get<uint64_t>(), 0u);
}

}  // namespace
