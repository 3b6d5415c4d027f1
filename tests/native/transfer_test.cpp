// Direct downloads against a loopback HTTPS server, the transfer registry,
// and the reports of page downloads.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "base/clock.h"
#include "base/result.h"
#include "bridge_call.h"
#include "engine/sim/sim.h"
#include "https_test_server.h"
#include "shell/commands.h"
#include "src/main.h"
#include "src/transfer.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_https::Exchange;
using test_https::HttpsTestServer;
using test_https::Request;

// Runs direct_download from command to file: the call goes through the command handler, the
// simulated save dialog is answered, a local TLS server supplies the body, and the tests compare
// the answer, the transfer events and the disk. The id in the start event is what transfer_state
// needs to pause, resume or cancel. Progress and pause tests install their own clock and wait for
// its recorded readings and naps. The clock is process-wide, so TearDown puts the default back.
// The last tests pass page download notices straight to on_download, without a server.
constexpr char kMark[] = "[ZoneTransfer]\r\nZoneId=3\r\n";

using bridge_test::Outcome;

// Returns a future instead of the answer, because the command waits for a dialog that the same
// test thread must still answer.
std::future<Outcome> invoke(std::string const& name, json const& args, std::string caller = "shell") {
  return bridge_test::start_call(std::move(caller), name, args);
}

// A command that never answers becomes a failed Outcome after 20 seconds, so the comparison fails
// with a readable text instead of the test hanging. The future is used up by get, so settle it
// once.
Outcome settle(std::future<Outcome>& f) {
  if (f.wait_for(20s) != std::future_status::ready) return {false, nullptr, "(no answer)"};
  return f.get();
}

// Each payload is an array: id, file name, stage, bytes done, total bytes. Tests index into it by
// position, for example [2] for the stage.
std::vector<json> transfer_events() {
  sim::drain_ui();  // events reach the interface through the ui thread
  std::vector<json> out;
  for (auto const& e : sim::events_named("transfer")) {
    EXPECT_EQ(e.label, "shell");
    out.push_back(json::parse(e.payload));
  }
  return out;
}

// Polls a condition on the file system, where nothing else can signal.
bool eventually(std::function<bool()> const& ready, std::chrono::milliseconds limit = 10s) {
  auto end = Clock::now() + limit;
  // The condition is tried before the time is checked, so one that already holds succeeds whatever
  // the limit.
  while (!ready()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string read_file(fs::path const& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Empty when the attribute cannot be read, be it missing, on a missing file or longer than the
// buffer. The value has no terminating zero, so the returned length decides where the string ends.
std::optional<std::string> zone_mark(fs::path const& p) {
  char buf[128];
  ssize_t n = ::getxattr(p.c_str(), "user.Zone.Identifier", buf, sizeof buf);
  if (n < 0) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

// A missing file also counts as 0 bytes, so a caller expecting 0 needs another check that the file
// exists.
uint64_t file_size_or_zero(fs::path const& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

// The size of the download's file while it has no name yet: the one file of
// this process that is open in `folder` and has no name there.
uint64_t unnamed_size_in(fs::path const& folder) {
  std::error_code ec;
  for (auto const& fd : fs::directory_iterator("/proc/self/fd", ec)) {
    // Linux shows an open file without a name as a path ending in " (deleted)". Searching this
    // process's own descriptors works because the download runs in the test process.
    auto link = fs::read_symlink(fd.path(), ec).string();
    if (ec || link.rfind(folder.string() + "/", 0) != 0 || link.find(" (deleted)") == std::string::npos) continue;
    struct stat st;
    // Going through the descriptor's entry in /proc reaches the open file itself, which no
    // ordinary path leads to.
    if (::stat(fd.path().c_str(), &st) == 0) return static_cast<uint64_t>(st.st_size);
  }
  return 0;
}

// Counts the download's naps while paused, and can stand in for its clock.
struct TestTiming {
  // Atomic because the download's thread counts while the test and the server's handlers read.
  std::atomic<int> sleeps{0};
  std::atomic<size_t> reads{0};
  std::vector<int> script_ms;  // the clock's reading per call; empty: the real clock
  Clock::time_point base = Clock::now();
  HttpsTestServer* server = nullptr;

  // The installed functions capture this object's address, so it must stay in place and outlive
  // the download that uses the clock.
  void install() {
    base::Clock t;
    t.sleep = [this](std::chrono::milliseconds d) {
      // The nap really takes its time. It is counted before the server is notified, so a waiter
      // that wakes up sees the new count.
      std::this_thread::sleep_for(d);
      ++sleeps;
      if (server) server->notify();
    };
    if (!script_ms.empty()) {
      t.now = [this] {
        size_t i = reads.load();
        // Readings past the end repeat the last one: with {0, 100, 401} the third and every later
        // call give 401, so no further time seems to pass.
        int ms = i < script_ms.size() ? script_ms[i] : script_ms.back();
        ++reads;
        // Wakes handlers blocked in wait_until, whose conditions look at the number of readings.
        if (server) server->notify();
        return base + std::chrono::milliseconds(ms);
      };
    }
    base::set_clock(std::move(t));
  }
};

class Transfer : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    shell::set_command_handler(zavo::command_dispatcher);
    ::setenv("ZAVO_TEST_CA_FILE", test_https::ca_file().c_str(), 1);
    // mkdtemp writes the final name into this array, so it must be writable; every test gets a
    // folder of its own.
    char tmpl[] = "/tmp/zavo-transfer-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    dir_ = tmpl;
  }

  void TearDown() override {
    // The installed clock points into a TestTiming that ended with the test body, so it must not
    // stay in place for the next test.
    base::set_clock({});
    // The mounts go first, since a folder that is still a mount point cannot be removed. A
    // detached unmount works even while a file there is open.
    for (auto const& m : mounts_) ::umount2(m.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Starts direct_download and answers its save dialog with `target`.
  std::future<Outcome> start(std::string const& url, std::optional<fs::path> target) {
    // The command must be running before the dialog can appear, so the order is call, wait,
    // answer. No target stands for a cancelled dialog, and the returned future is still open.
    auto f = invoke("direct_download", {{"url", url}});
    auto dialog = sim::wait_dialog();
    EXPECT_TRUE(dialog);
    if (dialog) {
      EXPECT_EQ(dialog->kind, sim::DialogKind::Save);
      EXPECT_EQ(dialog->suggested_name, "pobranie.bin");
    }
    sim::answer_dialog(target ? std::optional<std::string>(target->string()) : std::nullopt);
    return f;
  }

  // Downloads /plik from `server` into plik.bin on the test clock `timing`;
  // the transfer events it sent.
  std::vector<json> timed_download(HttpsTestServer& server, TestTiming& timing) {
    // Set before the clock is installed, so that the very first reading already wakes the server.
    timing.server = &server;
    timing.install();
    auto f = start(server.url("/plik"), dir_ / "plik.bin");
    auto out = settle(f);
    EXPECT_TRUE(out.ok) << out.error;
    return transfer_events();
  }

  // The transfer id from the "start" event.
  std::string started_id() {
    // Waits for the event to arrive, then takes the first one recorded. That is the right one only
    // if no earlier transfer has left events, so a test with several downloads must clear them in
    // between.
    EXPECT_TRUE(sim::wait_events("transfer", 1));
    auto events = transfer_events();
    if (events.empty()) return "";
    EXPECT_EQ(events[0][2], "start");
    return events[0][0].get<std::string>();
  }

  // In these tests mode 1 pauses, 2 cancels and the other values tried let the download run. The
  // answer is null even when no transfer has the id.
  void set_mode(std::string const& id, int mode) {
    auto f = invoke("transfer_state", {{"id", id}, {"mode", mode}});
    auto out = settle(f);
    EXPECT_TRUE(out.ok) << out.error;
    EXPECT_TRUE(out.value.is_null());
  }

  std::vector<std::string> entries(fs::path const& folder) {
    std::vector<std::string> names;
    for (auto const& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted to make comparisons stable.
    std::sort(names.begin(), names.end());
    return names;
  }

  // A small file system at dir_/<name>; false when this system allows no mount.
  bool mount_here(std::string const& name, char const* type, char const* options) {
    fs::path p = dir_ / name;
    fs::create_directory(p);
    // A refused mount makes the calling test skip itself. Only a mount that succeeded is recorded,
    // so TearDown never unmounts anything else.
    if (::mount("zavo-test", p.c_str(), type, 0, options) != 0) return false;
    mounts_.push_back(p);
    return true;
  }

  fs::path dir_;
  std::vector<fs::path> mounts_;
};

// ---------------------------------------------------------------------------
// Names

TEST(TransferNames, PartialFileSitsBesideTheTargetWithTheIdAsExtension) {
  // Only the last extension gives way to the id: archiwum.tar.gz keeps .tar. A leading dot starts
  // a name, not an extension, and a path without a file name stays as it is. Bytes that are not
  // UTF-8 stay raw in the path, while the displayed name gets U+FFFD in their place.
  std::string id = "0b7f3c9e-2a51-4d8e-9f60-1c2d3e4f5a6b";
  struct Case {
    std::string target, partial, name;
  } cases[] = {
      {"/d/raport.pdf", "/d/raport." + id + ".part", "raport.pdf"},
      {"/d/archiwum.tar.gz", "/d/archiwum.tar." + id + ".part", "archiwum.tar.gz"},
      {"/d/plik", "/d/plik." + id + ".part", "plik"},
      {"/d/.profil", "/d/.profil." + id + ".part", ".profil"},
      {"/d/koniec.", "/d/koniec." + id + ".part", "koniec."},
      {"/d.x/plik", "/d.x/plik." + id + ".part", "plik"},
      {"/d/z\xff\xfe" "b.bin", "/d/z\xff\xfe" "b." + id + ".part", "z\xEF\xBF\xBD\xEF\xBF\xBD" "b.bin"},
      {"/d/\xE2\x82", "/d/\xE2\x82." + id + ".part", "\xEF\xBF\xBD"},  // one truncated sequence, one U+FFFD
      {"/", "/", ""},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(zavo::partial_path_for(c.target, id), c.partial) << c.target;
    EXPECT_EQ(zavo::transfer_file_name(c.target), c.name) << c.target;
  }
}

TEST(TransferNames, IdsAreRandomVersion4Uuids) {
  // The fixed 4 is the version digit. The first digit of the fourth group is 8, 9, a or b because
  // its top two bits are always 10.
  std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto made = zavo::new_transfer_id();
    ASSERT_TRUE(made) << made.error();
    std::string id = *made;
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

// ---------------------------------------------------------------------------
// Before the download begins: no events, nothing on disk

TEST_F(Transfer, AddressesThatAreNotPublicHttpsAreRefusedBeforeAnyDialog) {
  // Two kinds of refusal: addresses that parse but are not allowed, which share one text, and
  // addresses that do not parse, which give the parser's own reason. A subdomain, a trailing dot
  // or a password without a user name does not get past the first kind. Port 99999 is above the
  // limit of 65535.
  struct Case {
    std::string url, error;
  } cases[] = {
      {"http://example.com/plik", "Wybierz publiczny adres HTTPS"},
      {"ftp://example.com/plik", "Wybierz publiczny adres HTTPS"},
      {"https://zavo.localhost/index.html", "Wybierz publiczny adres HTTPS"},
      {"https://files.zavo.localhost./x", "Wybierz publiczny adres HTTPS"},
      {"https://user@example.com/plik", "Wybierz publiczny adres HTTPS"},
      {"https://:haslo@example.com/plik", "Wybierz publiczny adres HTTPS"},
      {"plik.bin", "relative URL without a base"},
      {"//example.com/plik", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"https://", "empty host"},
      {"https://example.com:99999/", "invalid port number"},
      {"https://example.com:8x/", "invalid port number"},
      {"https://exa mple.com/", "invalid host"},
  };
  for (auto const& c : cases) {
    auto f = invoke("direct_download", {{"url", c.url}});
    auto out = settle(f);
    EXPECT_FALSE(out.ok) << c.url;
    EXPECT_EQ(out.error, c.error) << c.url;
  }
  // No waiting is needed, since every command has already answered.
  EXPECT_FALSE(sim::wait_dialog(0ms));
  sim::drain_ui();
  EXPECT_TRUE(transfer_events().empty());
}

TEST_F(Transfer, CancelledDialogAnswersNullAndLeavesNoTrace) {
  // No server of this test stands behind the address: the command must end at the dialog, before
  // any connection.
  auto f = start("https://127.0.0.1:9/plik", std::nullopt);
  auto out = settle(f);
  EXPECT_TRUE(out.ok) << out.error;
  EXPECT_TRUE(out.value.is_null());
  sim::drain_ui();
  EXPECT_TRUE(transfer_events().empty());
  EXPECT_TRUE(entries(dir_).empty());
  EXPECT_EQ(zavo::lock_transfer_registry()->size(), 0u);
}

TEST_F(Transfer, NeverReplacesAFileTheUserChose) {
  fs::path target = dir_ / "istnieje.txt";
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // download starts.
  std::ofstream(target) << "moje";
  auto f = start("https://127.0.0.1:9/plik", target);
  auto out = settle(f);
  EXPECT_EQ(out.error, "Wybierz nową nazwę pliku.");
  EXPECT_EQ(read_file(target), "moje");
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"istnieje.txt"});
  sim::drain_ui();
  EXPECT_TRUE(transfer_events().empty());
}

TEST_F(Transfer, PartialFileThatCannotBeCreatedGivesTheSystemText) {
  // The folder brak does not exist, so creating the file fails with ENOENT. This happens before
  // the start event, so the interface hears only the command's error.
  auto f = start("https://127.0.0.1:9/plik", dir_ / "brak" / "plik.bin");
  auto out = settle(f);
  EXPECT_EQ(out.error, "No such file or directory (os error 2)");
  sim::drain_ui();
  EXPECT_TRUE(transfer_events().empty());
  EXPECT_EQ(zavo::lock_transfer_registry()->size(), 0u);
}

// ---------------------------------------------------------------------------
// Successful downloads

TEST_F(Transfer, SavesTheBodyMarksItAndReportsStartThenDone) {
  std::mutex seen_mutex;
  std::vector<Request> seen;
  std::string body = "zawartość pliku\n";
  // The handler runs outside the test's thread, so the list of requests needs the lock.
  HttpsTestServer server([&](Request const& r, Exchange& x) {
    {
      std::lock_guard lock(seen_mutex);
      seen.push_back(r);
    }
    // The body is sent only if the head went out, and the void cast lets the handler return in one
    // statement. This hop uses a relative Location and the next an absolute one, so both forms are
    // followed.
    if (r.target == "/hop1") return void(x.send_head(302, {"Location: /hop2", "Content-Length: 5"}) && x.send("moved"));
    if (r.target == "/hop2") return void(x.send_head(301, {"Location: " + x.server().url("/plik?x=1")}));
    x.send_head(200, {"Content-Length: " + std::to_string(body.size())});
    x.send(body);
  });
  // The quotes in the name must survive the JSON of the events as well as the file system.
  fs::path target = dir_ / "raport \"q\".txt";
  auto f = start(server.url("/hop1"), target);
  auto out = settle(f);
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_TRUE(out.value.is_null());

  EXPECT_EQ(read_file(target), body);
  EXPECT_EQ(zone_mark(target), std::string(kMark));
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"raport \"q\".txt"});

  ASSERT_TRUE(sim::wait_events("transfer", 2));
  auto events = transfer_events();
  ASSERT_EQ(events.size(), 2u);
  std::string id = events[0][0];
  uint64_t n = body.size();
  EXPECT_EQ(events[0], json({id, "raport \"q\".txt", "start", 0, 0}));
  // The done event repeats the size as both done and total, while start has zeros because no
  // header has arrived yet.
  EXPECT_EQ(events[1], json({id, "raport \"q\".txt", "done", n, n}));
  // A finished transfer leaves the registry, so its id can no longer be steered.
  EXPECT_EQ(zavo::lock_transfer_registry()->find(id), nullptr);

  // Each request of the chain: a plain GET with Accept */* and nothing of the
  // program's own.
  std::lock_guard lock(seen_mutex);
  // Two redirects and the final file make three requests, in that order.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].target, "/plik?x=1");
  for (auto const& r : seen) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("accept"), "*/*");
    EXPECT_FALSE(r.header("user-agent"));
    EXPECT_FALSE(r.header("cookie"));
    EXPECT_FALSE(r.header("accept-encoding"));
  }
}

// A 304, or a 302 without a Location, leads nowhere else, so it counts as the final answer: an
// empty file is saved, marked and reported as done.
TEST_F(Transfer, EmptyBodiesAndUnfollowedStatusesStillSucceed) {
  struct Case {
    std::string path;
    int status;
    std::vector<std::string> headers;
  } cases[] = {
      {"/empty", 200, {"Content-Length: 0"}},
      {"/not-modified", 304, {}},
      {"/no-location", 302, {"Content-Length: 0"}},
  };
  HttpsTestServer server([&](Request const& r, Exchange& x) {
    for (auto const& c : cases)
      if (c.path == r.target) x.send_head(c.status, c.headers);
  });
  for (auto const& c : cases) {
    // Cleared per case so that events[0] is the start of this download.
    sim::clear_events();
    fs::path target = dir_ / (c.path.substr(1) + ".bin");
    auto f = start(server.url(c.path), target);
    auto out = settle(f);
    ASSERT_TRUE(out.ok) << c.path << ": " << out.error;
    EXPECT_EQ(file_size_or_zero(target), 0u) << c.path;
    // Reading the mark also proves that the file exists, which a size of 0 does not.
    EXPECT_EQ(zone_mark(target), std::string(kMark)) << c.path;
    ASSERT_TRUE(sim::wait_events("transfer", 2));
    auto events = transfer_events();
    EXPECT_EQ(events.back(), json({events[0][0], c.path.substr(1) + ".bin", "done", 0, 0})) << c.path;
  }
  // One file per case and nothing else, so no temporary file was left over.
  EXPECT_EQ(entries(dir_).size(), 3u);
}

// ---------------------------------------------------------------------------
// Failures after "start": an "error" event and nothing left on disk

TEST_F(Transfer, FailuresEndWithAnErrorEventAndNoFiles) {
  HttpsTestServer server([&](Request const& r, Exchange& x) {
    if (r.target == "/404") return void(x.send_head(404, {"Content-Length: 9"}) && x.send("not found"));
    if (r.target == "/500") return void(x.send_head(500, {"Content-Length: 0"}));
    if (r.target == "/to-http") return void(x.send_head(302, {"Location: http://127.0.0.1:9/plik"}));
    if (r.target.rfind("/loop", 0) == 0) {
      // The number after /loop grows with each hop: /loop0 points to /loop1, and so on without
      // end.
      int n = std::stoi(r.target.substr(5));
      return void(x.send_head(307, {"Location: /loop" + std::to_string(n + 1)}));
    }
    if (r.target == "/cut") {
      // Promises 1000 bytes, sends 100 and cuts the connection, so the missing length is the only
      // sign that the file is incomplete.
      x.send_head(200, {"Content-Length: 1000"});
      x.send(std::string(100, 'x'));
      return x.drop();
    }
  });
  uint16_t closed_port = 0;  // a port that was just given back, so nobody listens there
  {
    test_https::SilentListener gone;
    closed_port = gone.port();
  }
  struct Case {
    std::string url, error;
    uint64_t done;
  } cases[] = {
      {server.url("/404"), "Błąd pobierania", 0},
      {server.url("/500"), "Błąd pobierania", 0},
      {server.url("/to-http"), "Błąd połączenia", 0},
      {server.url("/loop0"), "Błąd połączenia", 0},  // redirects without end: the 11th is refused
      {server.url("/cut"), "Przerwane pobieranie", 100},
      {"https://127.0.0.1:" + std::to_string(closed_port) + "/plik", "Błąd połączenia", 0},
  };
  for (auto const& c : cases) {
    sim::clear_events();
    // The server is shared by all cases, so the count for one case is a difference.
    int before = server.requests();
    fs::path target = dir_ / "plik.bin";
    auto f = start(c.url, target);
    auto out = settle(f);
    EXPECT_FALSE(out.ok) << c.url;
    EXPECT_EQ(out.error, c.error) << c.url;
    ASSERT_TRUE(sim::wait_events("transfer", 2)) << c.url;
    auto events = transfer_events();
    ASSERT_EQ(events.size(), 2u) << c.url;
    EXPECT_EQ(events[0][2], "start");
    // An error event carries the bytes received in both places, not the announced length: the cut
    // body gives 100 and 100, not 100 and 1000.
    EXPECT_EQ(events[1], json({events[0][0], "plik.bin", "error", c.done, c.done})) << c.url;
    EXPECT_TRUE(entries(dir_).empty()) << c.url;
    EXPECT_EQ(zavo::lock_transfer_registry()->find(events[0][0]), nullptr);
    if (c.url == server.url("/loop0")) {
      // The first request plus ten followed redirects, /loop0 to /loop10.
      EXPECT_EQ(server.requests() - before, 11);
    }
  }
}

TEST_F(Transfer, TargetThatAppearsDuringTheDownloadIsKept) {
  fs::path target = dir_ / "plik.bin";
  HttpsTestServer server([&](Request const&, Exchange& x) {
    // The file appears only once the request arrives, after the dialog's answer was accepted. Only
    // the last step, giving the download its name, can notice it, and that step must fail rather
    // than replace.
    std::ofstream(target) << "cudzy";
    x.send_head(200, {"Content-Length: 4"});
    x.send("moje");
  });
  auto f = start(server.url("/plik"), target);
  auto out = settle(f);
  EXPECT_EQ(out.error, "File exists (os error 17)");
  EXPECT_EQ(read_file(target), "cudzy");
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"plik.bin"});
  ASSERT_TRUE(sim::wait_events("transfer", 2));
  EXPECT_EQ(transfer_events().back()[2], "error");
}

TEST_F(Transfer, FileSystemWithoutUserAttributesFailsAfterTheWholeBody) {
  // ramfs keeps no user extended attributes (unlike tmpfs on newer kernels).
  if (!mount_here("ramfs", "ramfs", nullptr)) GTEST_SKIP() << "no permission to mount ramfs here";
  std::string body(200000, 'r');
  HttpsTestServer server([&](Request const&, Exchange& x) {
    x.send_head(200, {"Content-Length: " + std::to_string(body.size())});
    x.send(body);
  });
  auto f = start(server.url("/plik"), dir_ / "ramfs" / "plik.bin");
  auto out = settle(f);
  EXPECT_EQ(out.error, "Wymagany dysk NTFS z obsługą oznaczenia źródła pliku");
  ASSERT_TRUE(sim::wait_events("transfer", 2));
  auto last = transfer_events().back();
  EXPECT_EQ(last[2], "error");
  // The whole body was received before the failure, so it came from marking the file, not from the
  // transfer.
  EXPECT_EQ(last[3], body.size());
  EXPECT_TRUE(entries(dir_ / "ramfs").empty());
}

TEST_F(Transfer, FullDiskGivesTheSystemTextAndCleansUp) {
  // The body is 1 MiB and the file system holds 64 KiB, so a write fails with ENOSPC part of the
  // way through.
  if (!mount_here("small", "tmpfs", "size=64k")) GTEST_SKIP() << "no permission to mount tmpfs here";
  HttpsTestServer server([&](Request const&, Exchange& x) {
    x.send_head(200, {"Content-Length: 1048576"});
    x.send(std::string(1048576, 'f'));
  });
  auto f = start(server.url("/plik"), dir_ / "small" / "plik.bin");
  auto out = settle(f);
  EXPECT_EQ(out.error, "No space left on device (os error 28)");
  ASSERT_TRUE(sim::wait_events("transfer", 2));
  EXPECT_EQ(transfer_events().back()[2], "error");
  EXPECT_TRUE(entries(dir_ / "small").empty());
}

// A download killed half-way (here by the file-size limit, which ends the
// process inside write()) leaves no partial file beside the target. The
// child runs this test again from the start, so the folder is handed down.
TEST_F(Transfer, ADownloadKilledHalfWayLeavesNothingBehind) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::setenv("ZAVO_TEST_KILLED_DIR", dir_.c_str(), 0);
  // The variable was set without overwriting, so the child, whose own SetUp makes another folder,
  // still gets the parent's. The parent can then look into the folder that the child wrote to.
  fs::path folder = std::getenv("ZAVO_TEST_KILLED_DIR");
  HttpsTestServer server([&](Request const&, Exchange& x) {
    x.send_head(200, {"Content-Length: 4194304"});
    x.send(std::string(4194304, 'f'));
  });
  auto killed_while_writing = [&] {
    // The limit of 1,000,000 bytes lies well below the body's 4 MiB, so a write must cross it. The
    // default action of SIGXFSZ then ends the process without running any destructor or cleanup
    // code.
    rlimit small{1'000'000, 1'000'000};
    // Keeps the killed child from writing a core dump.
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto f = start(server.url("/plik"), folder / "plik.bin");
    (void)settle(f);
    // Reached only if the signal never came. The normal exit then fails the expectation below,
    // which accepts nothing but death by SIGXFSZ.
    std::_Exit(0);
  };
  EXPECT_EXIT(killed_while_writing(), ::testing::KilledBySignal(SIGXFSZ), "");
  ::unsetenv("ZAVO_TEST_KILLED_DIR");
  // Runs in the parent, after the child is dead: whatever the kernel did not discard would still
  // be here.
  EXPECT_TRUE(entries(folder).empty());
}

// ---------------------------------------------------------------------------
// Progress

TEST_F(Transfer, ProgressNeedsMoreThan300WholeMilliseconds) {
  TestTiming timing;
  // Clock readings: when the headers arrive, then after each one-byte chunk.
  timing.script_ms = {0, 300, 301, 601, 602};
  HttpsTestServer server([&](Request const&, Exchange& x) {
    x.send_head(200, {"Content-Length: 4"});
    for (size_t i = 1; i <= 4; ++i) {
      // Each byte waits until the previous reading was taken, so each is a chunk of its own.
      if (!x.server().wait_until([&] { return timing.reads.load() >= i; })) return;
      // Byte i goes out after reading i, so the four bytes are a, b, c and d, and the download
      // cannot merge two of them into one chunk.
      x.send(std::string(1, static_cast<char>('a' + i - 1)));
    }
  });
  timing.server = &server;
  timing.install();
  fs::path target = dir_ / "plik.bin";
  auto f = start(server.url("/plik"), target);
  auto out = settle(f);
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(read_file(target), "abcd");
  ASSERT_TRUE(sim::wait_events("transfer", 4));
  auto events = transfer_events();
  std::string id = events[0][0];
  std::vector<json> expected = {
      {id, "plik.bin", "start", 0, 0},
      {id, "plik.bin", "progress", 2, 4},  // 301 ms after the headers; 300 at the first byte sent nothing
      {id, "plik.bin", "progress", 4, 4},  // 301 ms after that event; 300 at the third byte sent nothing
      {id, "plik.bin", "done", 4, 4},
  };
  EXPECT_EQ(events, expected);
}

// A chunk that came too soon for an event of its own is still reported when the
// server then goes silent, and a silence with nothing new reports nothing.
TEST_F(Transfer, AStallAfterAChunkStillReportsItsBytes) {
  TestTiming timing;
  // Clock readings: the headers, the first chunk, the looks during the stall.
  timing.script_ms = {0, 100, 401};
  HttpsTestServer server([&](Request const&, Exchange& x) {
    x.send_head(200, {"Content-Length: 4"});
    x.send("ab");
    // Silent until the download has looked at the clock during the stall.
    if (!x.server().wait_until([&] { return timing.reads.load() >= 3; })) return;
    x.send("cd");
  });
  auto events = timed_download(server, timing);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1], json({events[0][0], "plik.bin", "progress", 2, 4}));
  EXPECT_EQ(events[2], json({events[0][0], "plik.bin", "done", 4, 4}));
}

TEST_F(Transfer, BodyWithoutLengthReportsTotalZero) {
  TestTiming timing;
  // Each of the two chunks comes 301 ms after the previous event, so each is reported.
  timing.script_ms = {0, 301, 602, 903};
  HttpsTestServer server([&](Request const&, Exchange& x) {
    x.send_head(200);  // no length: the body ends with the connection
    x.send("ab");
    // Waits for the reading after the first chunk, so that ab and cd arrive as two chunks.
    if (!x.server().wait_until([&] { return timing.reads.load() >= 2; })) return;
    x.send("cd");
  });
  auto events = timed_download(server, timing);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1], json({events[0][0], "plik.bin", "progress", 2, 0}));
  EXPECT_EQ(events[2], json({events[0][0], "plik.bin", "progress", 4, 0}));
  // Once the body has ended its size is known, so done gives 4 as the total where progress gave 0.
  EXPECT_EQ(events[3], json({events[0][0], "plik.bin", "done", 4, 4}));
}

// ---------------------------------------------------------------------------
// Pause, resume and cancel

// A download that has its first ten bytes and waits at the server's gate.
struct Paced {
  TestTiming timing;
  std::unique_ptr<HttpsTestServer> server;
  fs::path target;
  std::future<Outcome> result;
  std::string id;
};

class TransferControlled : public Transfer {
 protected:
  // `rest` runs after the gate "rest" opens.
  void begin(Paced& p, std::function<void(Exchange&)> rest, uint64_t length = 20) {
    p.server = std::make_unique<HttpsTestServer>([&p, rest, length](Request const&, Exchange& x) {
      x.send_head(200, {"Content-Length: " + std::to_string(length)});
      x.send("0123456789");
      if (!x.server().wait_gate("rest")) return;
      rest(x);
    });
    p.timing.server = p.server.get();
    // Installed before the download starts, so that all of its naps are counted.
    p.timing.install();
    p.target = dir_ / "plik.bin";
    p.result = start(p.server->url("/plik"), p.target);
    p.id = started_id();
    // Nothing but the unnamed file holds the body while it comes.
    ASSERT_TRUE(eventually([&] { return unnamed_size_in(dir_) == 10; }));
    EXPECT_TRUE(entries(dir_).empty());
  }

  // Waits until the paused download has woken `n` more times to look at its mode.
  bool naps(Paced& p, int n) {
    // Counts from the present value, so naps taken earlier do not satisfy the wait.
    int target = p.timing.sleeps.load() + n;
    return p.server->wait_until([&] { return p.timing.sleeps.load() >= target; });
  }

  // Uses up the result, so it comes last for a transfer. The bytes received so far must stand in
  // both numbers of the event, and neither a file nor a registry entry may remain.
  void expect_cancelled_cleanly(Paced& p, uint64_t done) {
    auto out = settle(p.result);
    EXPECT_EQ(out.error, "Anulowano");
    ASSERT_TRUE(sim::wait_events("transfer", 2));
    auto events = transfer_events();
    EXPECT_EQ(events.back(), json({p.id, "plik.bin", "error", done, done}));
    EXPECT_TRUE(entries(dir_).empty());
    EXPECT_EQ(zavo::lock_transfer_registry()->find(p.id), nullptr);
  }
};

TEST_F(TransferControlled, PauseHoldsTheBodyAndAnyOtherModeResumes) {
  Paced p;
  begin(p, [](Exchange& x) { x.send("abcdefghij"); });
  set_mode(p.id, 1);
  // The entry is read in the same expression as the registry handle, a temporary that lives only
  // until the statement ends.
  EXPECT_EQ(zavo::lock_transfer_registry()->find(p.id)->mode.load(), 1);
  p.server->open_gate("rest");
  // The rest of the body is already on its way, so naps that leave the file at ten bytes show that
  // the pause holds, not that the server is slow.
  ASSERT_TRUE(naps(p, 3));
  EXPECT_EQ(unnamed_size_in(dir_), 10u);
  EXPECT_EQ(transfer_events().size(), 1u);  // no progress while paused

  set_mode(p.id, 7);  // stored as given, runs like 0
  EXPECT_EQ(zavo::lock_transfer_registry()->find(p.id)->mode.load(), 7);
  auto out = settle(p.result);
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(read_file(p.target), "0123456789abcdefghij");
  EXPECT_EQ(transfer_events().back(), json({p.id, "plik.bin", "done", 20, 20}));
}

TEST_F(TransferControlled, ModeThreeRunsLikeZero) {
  Paced p;
  begin(p, [](Exchange& x) { x.send("abcdefghij"); });
  set_mode(p.id, 3);
  p.server->open_gate("rest");
  auto out = settle(p.result);
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(read_file(p.target), "0123456789abcdefghij");
}

// The download looks at its mode at least every 250 ms in every state (every
// 100 ms unless paused); the bound leaves room for a loaded machine.
constexpr auto kCancelBound = 1000ms;

TEST_F(TransferControlled, CancelWhilePausedEndsPromptly) {
  Paced p;
  begin(p, [](Exchange& x) { x.send("abcdefghij"); });
  set_mode(p.id, 1);
  // One nap proves that the download has seen the pause; without it the cancel could reach a
  // download that is still running.
  ASSERT_TRUE(naps(p, 1));
  auto t0 = Clock::now();
  set_mode(p.id, 2);
  // A shorter wait than in settle: ending late counts as a failure here, not only never ending.
  ASSERT_EQ(p.result.wait_for(kCancelBound), std::future_status::ready);
  EXPECT_LT(Clock::now() - t0, kCancelBound);
  expect_cancelled_cleanly(p, 10);
  // Lets the handler that still waits at the gate finish.
  p.server->open_gate("rest");
}

TEST_F(TransferControlled, CancelWhileTheServerIsSilentEndsPromptly) {
  Paced p;
  // With 100 bytes announced and ten sent, the download has to keep waiting for data, so only the
  // mode can end it.
  begin(p, [](Exchange&) {}, 100);  // the other 90 bytes never come
  auto t0 = Clock::now();
  set_mode(p.id, 2);
  ASSERT_EQ(p.result.wait_for(kCancelBound), std::future_status::ready);
  EXPECT_LT(Clock::now() - t0, kCancelBound);
  expect_cancelled_cleanly(p, 10);
  p.server->open_gate("rest");
}

TEST_F(Transfer, CancelWhileConnectingEndsPromptly) {
  test_https::SilentListener silent;  // takes the connection, never answers the handshake
  auto f = start("https://127.0.0.1:" + std::to_string(silent.port()) + "/plik", dir_ / "plik.bin");
  // The start event comes before the connection is ready, so a transfer can be cancelled while the
  // handshake hangs.
  std::string id = started_id();
  auto t0 = Clock::now();
  set_mode(id, 2);
  ASSERT_EQ(f.wait_for(kCancelBound), std::future_status::ready);
  EXPECT_LT(Clock::now() - t0, kCancelBound);
  EXPECT_EQ(f.get().error, "Anulowano");
  ASSERT_TRUE(sim::wait_events("transfer", 2));
  EXPECT_EQ(transfer_events().back(), json({id, "plik.bin", "error", 0, 0}));
  EXPECT_TRUE(entries(dir_).empty());
}

TEST_F(TransferControlled, ConnectionLostWhilePausedFailsOnceResumed) {
  Paced p;
  // The second gate tells the test that the connection is gone, so the naps counted after it were
  // taken with the loss already there.
  begin(p, [](Exchange& x) {
    x.drop();
    x.server().open_gate("dropped");
  });
  set_mode(p.id, 1);
  ASSERT_TRUE(naps(p, 1));
  p.server->open_gate("rest");
  ASSERT_TRUE(p.server->wait_gate("dropped"));
  ASSERT_TRUE(naps(p, 2));
  EXPECT_EQ(p.result.wait_for(0ms), std::future_status::timeout);  // still paused, not failed

  // Only when running again does the download read on and find the loss. It then fails as
  // interrupted, with the ten bytes it had.
  set_mode(p.id, 0);
  auto out = settle(p.result);
  EXPECT_EQ(out.error, "Przerwane pobieranie");
  EXPECT_EQ(transfer_events().back(), json({p.id, "plik.bin", "error", 10, 10}));
  EXPECT_TRUE(entries(dir_).empty());
}

TEST_F(Transfer, TransferStateWithAnUnknownIdChangesNothing) {
  // set_mode itself checks that each call succeeds with null, so an id that is not registered is
  // no error, and none of them adds an entry.
  for (std::string id : {"", "web:1", "0b7f3c9e-2a51-4d8e-9f60-1c2d3e4f5a6b"}) set_mode(id, 2);
  EXPECT_EQ(zavo::lock_transfer_registry()->size(), 0u);
  // The same command from a page instead of the interface is refused.
  auto f = invoke("transfer_state", {{"id", "x"}, {"mode", 2}}, "page-1");
  EXPECT_EQ(settle(f).error, "Brak dostępu");
}

// ---------------------------------------------------------------------------
// Memory

long status_kib(char const* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  return -1;
}

TEST_F(Transfer, LargeBodyStreamsWithFlatMemory) {
  // 400 MiB, which the 256 KiB blocks fill in exactly 1600 sends, so the body matches the
  // announced length.
  constexpr uint64_t kBody = 400ull << 20;
  HttpsTestServer server([&](Request const& r, Exchange& x) {
    if (r.target == "/small") return void(x.send_head(200, {"Content-Length: 4"}) && x.send("mały"));
    x.send_head(200, {"Content-Length: " + std::to_string(kBody)});
    std::string block(256 * 1024, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    for (uint64_t sent = 0; sent < kBody; sent += block.size())
      if (!x.send(block)) return;
  });
  // Warm up the TLS and HTTP machinery, then measure the peak from here on.
  {
    auto f = start(server.url("/small"), dir_ / "maly.bin");
    ASSERT_TRUE(settle(f).ok);
  }
  sim::clear_events();
  // On Linux, writing 5 here resets the peak resident size to the current one, so the peak read
  // later covers this download only. The temporary stream is closed, and so flushed, before the
  // next line measures.
  std::ofstream("/proc/self/clear_refs") << "5";
  long before = status_kib("VmRSS:");
  fs::path target = dir_ / "duzy.bin";
  auto f = start(server.url("/plik"), target);
  auto out = settle(f);
  ASSERT_TRUE(out.ok) << out.error;
  // The high-water mark catches a short burst that the current size would miss after the download.
  // The server runs in the same process, so its memory counts as well.
  long peak = status_kib("VmHWM:");
  RecordProperty("peak_rss_growth_kib", std::to_string(peak - before));
  EXPECT_EQ(fs::file_size(target), kBody);
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed blocks in quarantine (256 MiB by default),
  // which TLS's per-record buffers fill; the bound holds in a plain build.
  (void)peak;
  (void)before;
#else
  // The bound is 64 MiB, far below the 400 MiB body, so holding the body in memory would break it.
  EXPECT_LT(peak - before, 64 * 1024) << "peak RSS grew by " << (peak - before) << " KiB";
#endif
  auto events = transfer_events();
  EXPECT_EQ(events.back(), json({events[0][0], "duzy.bin", "done", kBody, kBody}));
}

// ---------------------------------------------------------------------------
// Page downloads

std::vector<json> file_events() {
  sim::drain_ui();
  std::vector<json> out;
  for (auto const& e : sim::events_named("file")) {
    EXPECT_EQ(e.label, "shell");
    out.push_back(json::parse(e.payload));
  }
  return out;
}

// Each notice is reported as it comes, without being matched to an earlier one: the third download
// reports done although it never started. Two downloads of one address differ only by path, an
// empty path is passed on, and a byte that is not UTF-8 becomes U+FFFD.
TEST(PageDownloads, ReportEachNoticeOfAPlainTab) {
  sim::reset();
  using zavo::FileStage;
  std::string url = "https://example.com/a\"b.pdf";
  // The notices are given on the ui thread; file_events then drains it before reading what
  // arrived.
  sim::run_ui([&] {
    zavo::on_download(1, false, url, "/home/u/Pobrane/a\"b.pdf", FileStage::Start);
    zavo::on_download(2, false, url, "/home/u/Pobrane/a\"b (1).pdf", FileStage::Start);
    zavo::on_download(1, false, url, "/home/u/Pobrane/z\xff.pdf", FileStage::Done);
    zavo::on_download(2, false, url, "", FileStage::Error);
    zavo::on_download(3, false, url, "", FileStage::Done);
  });
  std::vector<json> expected = {
      {url, "/home/u/Pobrane/a\"b.pdf", "start"},
      {url, "/home/u/Pobrane/a\"b (1).pdf", "start"},
      {url, "/home/u/Pobrane/z\xEF\xBF\xBD.pdf", "done"},
      {url, "", "error"},
      {url, "", "done"},
  };
  EXPECT_EQ(file_events(), expected);
}

TEST(PageDownloads, PrivateTabsReportNothingButStillDownload) {
  sim::reset();
  using zavo::FileStage;
  sim::run_ui([&] {
    // The second argument marks the tab as private and silences all three stages, the error
    // included.
    for (auto stage : {FileStage::Start, FileStage::Done, FileStage::Error})
      zavo::on_download(4, true, "https://example.com/x", "/tmp/x", stage);
  });
  EXPECT_TRUE(file_events().empty());
}

}  // namespace
