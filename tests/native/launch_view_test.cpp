// The launch page begun at process start: its record on disk, the address it
// loads, when "preload" takes it over, and its events held until then.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "data_home.h"
#include "engine/sim/page_view_sim.h"
#include "engine/sim/sim.h"
#include "src/launch.h"
#include "src/launch_view.h"
#include "src/page_views.h"
#include "src/prefs.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using zavo::kLaunchTabId;

namespace {

// The id the early view is made under. The event payloads expected below spell it out as 1000000.
constexpr engine::PageId kEarly{kLaunchTabId};

// The launch view, the active preferences and the process arguments outlive a test, so they are
// reset or put back on both sides of each one. The record is written under a private data home,
// never the user's.
class LaunchView : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    sim::reset_pages();
    sim::add_window("shell");
    zavo::reset_launch_view();
    zavo::replace_active_prefs(zavo::Prefs{});
    saved_args_ = zavo::process_args();
    prefs_.shield = true;
    prefs_.https = true;
    prefs_.blocked = {"blocked.example"};
  }
  void TearDown() override {
    sim::reset_pages();
    zavo::reset_launch_view();
    zavo::replace_active_prefs(zavo::Prefs{});
    zavo::set_process_args(saved_args_);
  }

  // A control call as the interface makes it, with the same profile and preferences as record()
  // but another rectangle. Its top edge is 90 where the record has 80, which lets a test tell
  // which of the two was used.
  zavo::ControlArgs args(std::string op, uint32_t id, std::string url) const {
    zavo::ControlArgs a;
    a.caller = "shell";
    a.op = std::move(op);
    a.id = id;
    a.profile = 2;
    a.url = std::move(url);
    uint32_t const rect[4] = {0, 90, 1200, 700};
    std::copy(std::begin(rect), std::end(rect), std::begin(a.rect));
    a.prefs = prefs_;
    return a;
  }
  zavo::LaunchRecord record() const { return {2, {0, 80, 1000, 600}, prefs_}; }
  // A start with this launch argument and record: what begin_launch_view made.
  void start(std::string launch) {
    // The flag in front shows that the launch address is found among other arguments.
    zavo::set_process_args({"--flag", std::move(launch)});
    // The record has to be on disk before begin_launch_view runs, because that is where it gets
    // the profile, rectangle and preferences.
    ASSERT_TRUE(zavo::write_launch_record(zavo::launch_record_path(), record()));
    sim::run_ui([] { zavo::begin_launch_view(); });
  }
  // The view is made on a worker.
  static bool early_made() {
    // Waits up to about five seconds, 500 rounds of 10 ms, running queued ui work in each. A view
    // that never comes gives false instead of a hang.
    for (int i = 0; i < 500; ++i) {
      sim::drain_ui();
      if (sim::page_view(kEarly)) return true;
      ::usleep(10'000);
    }
    return false;
  }
  // Runs a control call and then the ui work it queued, so the caller can look at views and events
  // at once. A failed call gives a null value, which equals neither an id nor the empty string.
  static json answer(zavo::ControlArgs const& a) {
    auto r = zavo::control(a);
    EXPECT_TRUE(r) << r.error();
    sim::drain_ui();
    return r ? *r : json();
  }
  static std::vector<std::string> event_lines() {
    sim::drain_ui();
    std::vector<std::string> out;
    for (auto const& e : sim::events()) out.push_back(e.name + " " + e.payload);
    return out;
  }

  DataHome data_home_;
  zavo::Prefs prefs_;
  std::vector<std::string> saved_args_;
};

TEST_F(LaunchView, TheRecordIsWrittenWholeAndReadBack) {
  fs::path path = zavo::launch_record_path();
  EXPECT_EQ(path, data_home_.path / "ZavoBrowser" / "launch-view.json");
  // A record that was never written reads as none.
  EXPECT_FALSE(zavo::read_launch_record(path));
  auto r = record();
  // A nested value, so that the round trip covers more than flat fields.
  r.prefs.permissions = {{"https://a.example", {"camera", "geolocation"}}};
  ASSERT_TRUE(zavo::write_launch_record(path, r));
  EXPECT_EQ(zavo::read_launch_record(path), r);
  // The second write goes over an existing file, which must be replaced completely.
  r.profile = 7;
  ASSERT_TRUE(zavo::write_launch_record(path, r));
  EXPECT_EQ(zavo::read_launch_record(path), r);
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);

  // A folder the record cannot be written into keeps the one there.
  ::chmod(path.parent_path().c_str(), 0500);
  // Root may write in spite of the mode, so the case runs only where the folder really refuses.
  // Profile 7 must then still be there, not 8.
  if (::access(path.parent_path().c_str(), W_OK) != 0) {
    r.profile = 8;
    EXPECT_FALSE(zavo::write_launch_record(path, r));
    EXPECT_EQ(zavo::read_launch_record(path)->profile, 7u);
  }
  ::chmod(path.parent_path().c_str(), 0700);
  ASSERT_TRUE(zavo::remove_launch_record(path));
  EXPECT_FALSE(fs::exists(path));
  // Removing a record that is already gone counts as success.
  EXPECT_TRUE(zavo::remove_launch_record(path));
}

TEST_F(LaunchView, ABadRecordIsNoneAndSaysSo) {
  fs::path path = zavo::launch_record_path();
  std::string good = zavo::launch_record_text(record());
  // Valid preferences for the rows below, so that each row fails for the one field it spoils.
  json prefs = json::parse(good)["prefs"];
  fs::create_directories(path.parent_path());
  struct Case {
    std::string text;
    std::string why;
  } cases[] = {
      {"", "to nie jest obiekt JSON"},
      {good.substr(0, good.size() - 1), "to nie jest obiekt JSON"},
      {"[1,2]", "to nie jest obiekt JSON"},
      {json{{"rect", {0, 0, 1, 1}}, {"prefs", prefs}}.dump(), "pole profile nie jest numerem profilu"},
      {json{{"profile", -1}, {"rect", {0, 0, 1, 1}}, {"prefs", prefs}}.dump(), "pole profile nie jest numerem profilu"},
      {json{{"profile", 4294967296}, {"rect", {0, 0, 1, 1}}, {"prefs", prefs}}.dump(),
       "pole profile nie jest numerem profilu"},
      {json{{"profile", "1"}, {"rect", {0, 0, 1, 1}}, {"prefs", prefs}}.dump(), "pole profile nie jest numerem profilu"},
      {json{{"profile", 1}, {"rect", {0, 0, 1}}, {"prefs", prefs}}.dump(), "pole rect nie jest prostokątem czterech liczb"},
      {json{{"profile", 1}, {"rect", {0, -5, 1, 1}}, {"prefs", prefs}}.dump(),
       "pole rect nie jest prostokątem czterech liczb"},
      {json{{"profile", 1}, {"rect", {0, 0, 1, 1}}}.dump(), "brak ustawień karty (prefs)"},
      {json{{"profile", 1}, {"rect", {0, 0, 1, 1}}, {"prefs", {{"shield", "tak"}}}}.dump(), "struct Prefs"},
      {std::string(300 * 1024, ' '), "plik jest za duży"},
  };
  // The reason is matched as a prefix, so a parser's details may follow it. 4294967296 is one more
  // than 32 bits hold. The last row is 307200 blanks, which is no JSON object either, yet the size
  // is what gets reported: it is judged before the text is parsed.
  for (auto const& c : cases) {
    std::ofstream(path, std::ios::trunc) << c.text;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(zavo::read_launch_record(path)) << c.text.substr(0, 80);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.rfind("[Zavo] Pominięto zapis strony startowej (" + path.string() + "): " + c.why, 0), 0u) << log;
  }
  // Something else standing at the path.
  fs::remove(path);
  // A directory cannot be read as a record and has its own message.
  fs::create_directory(path);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(zavo::read_launch_record(path));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("to nie jest zwykły plik"), std::string::npos);
  fs::remove(path);
  std::ofstream(path.string() + ".real") << good;
  // The link leads to a good record, so it is refused for being a link and not for its content.
  fs::create_symlink(path.string() + ".real", path);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(zavo::read_launch_record(path));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Pominięto zapis strony startowej"), std::string::npos);
}

// An empty result means that nothing is loaded early and the address is left to the interface.
// That covers blocked hosts, also with a subdomain and a trailing dot, hosts outside ASCII, utm
// parameters in any case or percent-encoded, other schemes, credentials and the interface's own
// host.
TEST_F(LaunchView, TheAddressFollowsThePolicyOrWaitsForTheInterface) {
  struct Case {
    char const* launch;
    std::optional<std::string> loads;
  } cases[] = {
      {"HTTPS://Site.Example/a/../b?q=1", "https://site.example/b?q=1"},
      {"http://site.example/x", "https://site.example/x"},
      {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x"},
      {"https://blocked.example/", std::nullopt},
      {"https://www.blocked.example./", std::nullopt},
      {"https://żółw.example/", std::nullopt},
      {"https://site.example/?UTM_source=x", std::nullopt},
      {"https://site.example/?a=1&utm%5Fmedium=x", std::nullopt},
      {"ftp://site.example/", std::nullopt},
      {"https://user:pw@site.example/", std::nullopt},
      {"https://zavo.localhost/", std::nullopt},
  };
  // With these preferences http becomes https for a named site, while the loopback address keeps
  // http and its port.
  for (auto const& c : cases) EXPECT_EQ(zavo::early_launch_address(c.launch, prefs_), c.loads) << c.launch;
  zavo::Prefs plain;
  // With default preferences the same address stays http, so the upgrade above comes from prefs_.
  EXPECT_EQ(zavo::early_launch_address("http://site.example/x", plain), "http://site.example/x");
}

TEST_F(LaunchView, PreloadTakesItOnlyForTheSamePageProfileAndPolicy) {
  zavo::EarlyView early{"https://site.example/a", 2, prefs_};
  // The scheme is in capitals and the id differs from the early view's; neither prevents a match.
  auto asked = args("preload", 3, "HTTPS://site.example/a");
  EXPECT_TRUE(zavo::launch_view_matches(early, asked, true));
  // The last argument can refuse on its own, even when page, profile and policy all agree.
  EXPECT_FALSE(zavo::launch_view_matches(early, asked, false));
  auto other = asked;
  other.url = "https://site.example/b";
  EXPECT_FALSE(zavo::launch_view_matches(early, other, true));
  other = asked;
  // An address that cannot be parsed matches nothing.
  other.url = "not an address";
  EXPECT_FALSE(zavo::launch_view_matches(early, other, true));
  other = asked;
  other.profile = 0;
  EXPECT_FALSE(zavo::launch_view_matches(early, other, true));
  // The unary plus turns each lambda into a plain function pointer, which gives the list one
  // element type. Each change touches a single preference, and any one of them is enough to
  // refuse.
  for (auto change : {+[](zavo::Prefs& p) { p.shield = false; }, +[](zavo::Prefs& p) { p.private_ = true; },
                      +[](zavo::Prefs& p) { p.noAddon = true; }, +[](zavo::Prefs& p) { p.blocked.push_back("x.example"); },
                      +[](zavo::Prefs& p) { p.permissions["https://a.example"] = {"camera"}; }}) {
    other = asked;
    change(other.prefs);
    EXPECT_FALSE(zavo::launch_view_matches(early, other, true));
  }
  // The rectangle is the show's to set.
  other = asked;
  other.rect[2] = 50;
  EXPECT_TRUE(zavo::launch_view_matches(early, other, true));
}

TEST_F(LaunchView, BegunHiddenAtStartTakenByPreloadWithItsEventsInOrder) {
  // Given as http, but the record's https preference makes the view load https, which is the
  // address preload asks for below.
  start("http://site.example/a");
  // Made as "preload" makes it, with the record's policy active until the interface sends its own.
  EXPECT_EQ(zavo::lock_active_prefs().prefs, prefs_);
  auto a = args("preload", 3, "https://site.example/a");
  // What the page reported before the interface listens waits for it.
  ASSERT_TRUE(early_made());
  sim::fire_load(kEarly, engine::LoadPhase::Started, "https://site.example/a");
  sim::fire_title(kEarly, "Strona A");
  sim::fire_download(kEarly, engine::DownloadNotice{engine::DownloadPhase::Started, "https://site.example/f", ""});
  // Three events have been reported, and none may reach the interface before it takes the view.
  EXPECT_TRUE(event_lines().empty());

  // The interface asked for tab 3 and is told the early view's id instead. An empty string would
  // mean that a view was made under its own id.
  EXPECT_EQ(answer(a), json(kLaunchTabId));
  auto v = sim::page_view(kEarly);
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->visible);
  EXPECT_EQ(v->url, "https://site.example/a");
  // Still the record's rectangle: the call carried 90, and taking the view over does not move it.
  EXPECT_EQ(v->rect.y, 80);
  EXPECT_TRUE(v->has_key_handler);
  EXPECT_FALSE(sim::page_view(engine::PageId{3}));
  // Reported after the takeover, so it must come behind the three held events.
  sim::fire_title(kEarly, "Strona B");
  auto lines = event_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "location [1000000,\"https://site.example/a\"]");
  EXPECT_EQ(lines[1], "caption [1000000,\"Strona A\"]");
  EXPECT_EQ(lines[2].rfind("file ", 0), 0u);
  EXPECT_EQ(lines[3], "caption [1000000,\"Strona B\"]");
  // The next start's record is the interface's to write ("remember"), not preload's.
  EXPECT_EQ(zavo::read_launch_record(zavo::launch_record_path()), record());
  // Taken once: a later preload (a profile switch reloads the interface) makes its own view.
  EXPECT_EQ(answer(args("preload", 4, "https://site.example/a")), json(""));
  EXPECT_TRUE(sim::page_view(engine::PageId{4}));
}

TEST_F(LaunchView, PreloadWaitsForTheViewBeingMade) {
  // Nothing here waits for the worker, so preload may arrive before, during or after the making of
  // the view. The repeats give these timings a chance to occur, and each must end with the early
  // view alone.
  for (int i = 0; i < 20; ++i) {
    sim::reset();
    sim::reset_pages();
    sim::add_window("shell");
    zavo::reset_launch_view();
    start("https://site.example/a");
    EXPECT_EQ(answer(args("preload", 3, "https://site.example/a")), json(kLaunchTabId));
    EXPECT_TRUE(sim::page_view(kEarly));
    EXPECT_FALSE(sim::page_view(engine::PageId{3}));
  }
}

TEST_F(LaunchView, AnotherPageOrAHoldClosesItAndDropsItsEvents) {
  start("https://site.example/a");
  ASSERT_TRUE(early_made());
  sim::fire_title(kEarly, "Strona A");
  // The address differs, so preload closes the early view and makes tab 3 itself.
  EXPECT_EQ(answer(args("preload", 3, "https://site.example/other")), json(""));
  EXPECT_FALSE(sim::page_view(kEarly));
  EXPECT_EQ(sim::page_view(engine::PageId{3})->url, "https://site.example/other");
  // The title held for the closed view is dropped, not delivered late.
  EXPECT_TRUE(event_lines().empty());

  // Both operations close the early view, but they treat the record differently: hold removes the
  // one that start wrote, and remember replaces it.
  for (std::string op : {"hold", "remember"}) {
    sim::reset();
    sim::reset_pages();
    sim::add_window("shell");
    zavo::reset_launch_view();
    start("https://site.example/a");
    ASSERT_TRUE(early_made());
    sim::fire_title(kEarly, "Strona A");
    auto call = args(op, 0, "");
    // Set so that remember has a private flag to clear before it writes the record.
    call.prefs.private_ = true;
    EXPECT_EQ(answer(call), json(""));
    EXPECT_FALSE(sim::page_view(kEarly)) << op;
    EXPECT_TRUE(event_lines().empty()) << op;
    auto written = zavo::read_launch_record(zavo::launch_record_path());
    if (op == "hold") {
      EXPECT_FALSE(written);
    } else {
      ASSERT_TRUE(written);
      // The call's own top edge, which shows that the record was rewritten and not just left as
      // start wrote it.
      EXPECT_EQ(written->rect[1], 90u);
      // The launch tab is never private, whatever tab asked.
      EXPECT_EQ(written->prefs, prefs_);
    }
  }
}

TEST_F(LaunchView, NothingBegunWithoutAnAddressARecordOrALoadablePage) {
  zavo::set_process_args({"--flag"});
  // The record is good, so the missing address is the only reason for nothing to begin.
  ASSERT_TRUE(zavo::write_launch_record(zavo::launch_record_path(), record()));
  sim::run_ui([] { zavo::begin_launch_view(); });
  sim::drain_ui();
  EXPECT_FALSE(sim::page_view(kEarly));

  // Here both address and record are present, but the record's preferences block the host.
  start("https://blocked.example/");
  sim::drain_ui();
  EXPECT_FALSE(sim::page_view(kEarly));

  // Done by hand because start would write a good record over the broken one.
  zavo::set_process_args({"https://site.example/"});
  std::ofstream(zavo::launch_record_path(), std::ios::trunc) << "{";
  testing::internal::CaptureStderr();
  sim::run_ui([] { zavo::begin_launch_view(); });
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Pominięto zapis strony startowej"), std::string::npos);
  sim::drain_ui();
  EXPECT_FALSE(sim::page_view(kEarly));
  // Without an early view "preload" makes the interface's own, as before.
  EXPECT_EQ(answer(args("preload", 3, "https://site.example/")), json(""));
  // Preload makes its own view hidden too, just as the early one is.
  EXPECT_FALSE(sim::page_view(engine::PageId{3})->visible);
  // The early view's events pass as any tab's once nothing holds them.
  sim::fire_title(engine::PageId{3}, "T");
  EXPECT_EQ(event_lines().size(), 1u);
}

}  // namespace
