// The page hooks against simulated page views: navigation policy in its order,
// permissions, pop-ups, loads, titles, downloads and the event payloads.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/sim/page_view_sim.h"
#include "engine/sim/sim.h"
#include "src/accelerator_keys.h"
#include "src/page_hooks.h"
#include "src/page_setup.h"
#include "src/prefs.h"

namespace {

using engine::NavigationPhase;
using engine::NavigationVerdict;
using engine::PermissionVerdict;
using json = nlohmann::json;

// The bridge host of tab 7: a page reaches the program by navigating to an address on it. Names
// under .invalid are reserved and do not resolve, so such an address can belong to no real site.
constexpr char kHost[] = "0f8fad5b-d9cb-469f-a165-70867728950e.invalid";
constexpr char kOtherHost[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7.invalid";

// One view, tab 7, is created with the real hooks, and the tests fire engine events at it. The
// results show up as events to the "shell" window, as recorded engine calls and as returned
// verdicts.
class PageHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    sim::reset_pages();
    sim::add_window("shell");
    // The active preferences are shared by the whole program, so each test starts from the
    // defaults and TearDown puts them back.
    zavo::replace_active_prefs(zavo::Prefs{});
    engine::ViewSpec spec;
    spec.id = engine::PageId{7};
    spec.url = "https://start.example/";
    spec.hooks = zavo::page_hooks(7, kHost, false);
    sim::run_ui([&] { ASSERT_TRUE(engine::create_page_view("shell", {0, 0, 10, 10}, std::move(spec))); });
    // Drops the calls made while creating the view, so answers() counts only what a test causes.
    sim::clear_calls();
  }
  void TearDown() override { zavo::replace_active_prefs(zavo::Prefs{}); }

  // Every event the ui thread delivered so far.
  static std::vector<sim::Event> delivered() {
    // The hooks' events are queued on the ui thread, so they are let through before the list is
    // read.
    sim::drain_ui();
    return sim::events();
  }
  static std::vector<json> signals() {
    sim::drain_ui();
    std::vector<json> out;
    for (auto& e : sim::events_named("signal")) {
      // Signals must go to the interface's window, which is checked for each one in passing.
      EXPECT_EQ(e.label, "shell");
      out.push_back(json::parse(e.payload));
    }
    return out;
  }
  static size_t answers() {
    size_t n = 0;
    // rfind with position 0 tests for a prefix, and the comparison adds 1 for each line that
    // starts with "answer ".
    for (auto& line : sim::calls()) n += line.rfind("answer ", 0) == 0;
    return n;
  }
};

TEST_F(PageHooks, BridgeMessagesBecomeSignalsAndStayOnThePage) {
  struct Case {
    std::string url;
    // The path without its leading slashes, so "//zen" gives "zen". A bare "/" gives an empty kind
    // but is still signalled.
    std::string kind;
    // The first "v" of the query, decoded: in "x=1&v=a+b%2Bc&v=zzz" the plus becomes a space and
    // %2B a plus, giving "a b+c". A byte that is not valid UTF-8, such as %FF, becomes the
    // replacement character U+FFFD. A missing "v" gives an empty value.
    std::string value;
  } cases[] = {
      {std::string("https://") + kHost + "/status?v=1%2C0", "status", "1,0"},
      {std::string("http://") + kHost + "/status?v=1%2C0", "status", "1,0"},
      {std::string("https://") + kHost + "/source?x=1&v=a+b%2Bc&v=zzz", "source", "a b+c"},
      {std::string("https://") + kHost + "/pip-state", "pip-state", ""},
      {std::string("https://") + kHost + "//zen", "zen", ""},
      {std::string("https://") + kHost + "/", "", ""},
      {std::string("https://") + kHost + "/offline?&&v=%E2%82%AC%FF", "offline", "\xE2\x82\xAC\xEF\xBF\xBD"},
      {std::string("wss://") + kHost + "/new?v=", "new", ""},
  };
  // The bridge has to work in both phases, since a message may first be seen in either.
  for (auto phase : {NavigationPhase::AnyAction, NavigationPhase::MainFrameResponse}) {
    for (auto const& c : cases) {
      sim::clear_events();
      auto verdict = sim::fire_navigation(engine::PageId{7}, c.url, phase);
      // Cancelling keeps the page where it is; the address serves as a message and is not loaded.
      EXPECT_EQ(verdict, NavigationVerdict::Cancel) << c.url;
      auto s = signals();
      ASSERT_EQ(s.size(), 1u) << c.url;
      EXPECT_EQ(s[0], json::array({7, c.kind, c.value})) << c.url;
    }
  }
}

TEST_F(PageHooks, ActionsOfAnyFrameOnlyMeetTheBridgeTest) {
  zavo::Prefs p;
  p.https = true;
  p.blocked = {"blocked.example"};
  zavo::replace_active_prefs(p);
  // Sub-frame loads pass through the action half with no frame flag: the
  // top-level rules must not touch them there.
  for (std::string url :
       std::vector<std::string>{"about:srcdoc", "data:text/html,x", "http://plain.example/", "https://blocked.example/",
                                std::string("https://") + kOtherHost + "/zen"}) {
    EXPECT_EQ(sim::fire_navigation(engine::PageId{7}, url, NavigationPhase::AnyAction), NavigationVerdict::Allow) << url;
  }
  // Allowing is not enough: a "blocked" or "upgrade" signal for a mere sub-frame would mislead the
  // interface about the tab.
  EXPECT_TRUE(signals().empty());
}

TEST_F(PageHooks, TopLevelRulesInOrder) {
  zavo::Prefs p;
  p.https = true;
  p.blocked = {"blocked.example", ""};
  zavo::replace_active_prefs(p);
  struct Case {
    std::string url;
    NavigationVerdict verdict;
    // std::nullopt means that the interface must hear nothing, whether the address was allowed or
    // cancelled.
    std::optional<json> signal;
  } cases[] = {
      {"https://site.example/a", NavigationVerdict::Allow, std::nullopt},
      {"http://localhost:8080/x", NavigationVerdict::Allow, std::nullopt},
      {"http://127.0.0.1/", NavigationVerdict::Allow, std::nullopt},
      {"http://[::1]/", NavigationVerdict::Allow, std::nullopt},
      {"http://site.example/a?b#c", NavigationVerdict::Cancel,
       json::array({7, "upgrade", "https://site.example/a?b#c"})},
      {"http://site.example:80/", NavigationVerdict::Cancel, json::array({7, "upgrade", "https://site.example/"})},
      {"http://localhost./", NavigationVerdict::Cancel, json::array({7, "upgrade", "https://localhost./"})},
      // Blocked wins over the upgrade.
      {"http://blocked.example/", NavigationVerdict::Cancel, json::array({7, "blocked", ""})},
      {"https://www.blocked.example/", NavigationVerdict::Cancel, json::array({7, "blocked", ""})},
      // A trailing dot names the same host and must not slip past the list.
      {"https://blocked.example./", NavigationVerdict::Cancel, json::array({7, "blocked", ""})},
      {"https://blocked.example../", NavigationVerdict::Cancel, json::array({7, "blocked", ""})},
      {"https://notblocked.example/", NavigationVerdict::Allow, std::nullopt},
      // Not a public web address: cancelled without a word.
      {"about:blank", NavigationVerdict::Cancel, std::nullopt},
      {"data:text/html,hi", NavigationVerdict::Cancel, std::nullopt},
      {"file:///etc/passwd", NavigationVerdict::Cancel, std::nullopt},
      {"javascript:alert(1)", NavigationVerdict::Cancel, std::nullopt},
      {"ftp://site.example/", NavigationVerdict::Cancel, std::nullopt},
      {"https://user@site.example/", NavigationVerdict::Cancel, std::nullopt},
      {"https://zavo.localhost/index.html", NavigationVerdict::Cancel, std::nullopt},
      {"zavo://zavo.localhost/index.html", NavigationVerdict::Cancel, std::nullopt},
      // Another tab's bridge host is an ordinary (https) address here.
      {std::string("https://") + kOtherHost + "/zen", NavigationVerdict::Allow, std::nullopt},
      {std::string("http://") + kOtherHost + "/zen", NavigationVerdict::Cancel,
       json::array({7, "upgrade", std::string("https://") + kOtherHost + "/zen"})},
  };
  for (auto const& c : cases) {
    sim::clear_events();
    sim::clear_calls();
    EXPECT_EQ(sim::fire_navigation(engine::PageId{7}, c.url, NavigationPhase::MainFrameResponse), c.verdict) << c.url;
    auto s = signals();
    if (c.signal) {
      ASSERT_EQ(s.size(), 1u) << c.url;
      EXPECT_EQ(s[0], *c.signal) << c.url;
    } else {
      EXPECT_TRUE(s.empty()) << c.url;
    }
    // Each request is answered once, also when it is cancelled without a signal.
    EXPECT_EQ(answers(), 1u) << c.url;
  }
}

TEST_F(PageHooks, HttpsOffLetsHttpThrough) {
  // The default preferences from SetUp are in force, and with them a plain http page loads without
  // an upgrade.
  EXPECT_EQ(sim::fire_navigation(engine::PageId{7}, "http://site.example/", NavigationPhase::MainFrameResponse),
            NavigationVerdict::Allow);
  EXPECT_TRUE(signals().empty());
}

TEST_F(PageHooks, PermissionsAreRefusedByOriginAndKindNeverGranted) {
  zavo::Prefs p;
  // Each key is an origin, and the list beside it names the kinds refused there. An origin or kind
  // that is not listed is left to the engine's own question.
  p.permissions = {{"https://cam.example", {"Camera", "Notifications"}}, {"http://127.0.0.1:8080", {"Geolocation"}}};
  zavo::replace_active_prefs(p);
  struct Case {
    std::string page;
    std::vector<std::string> kinds;
    // Deny and Ask are the two outcomes in this table; a stored preference can refuse a request
    // but not grant it.
    PermissionVerdict verdict;
  } cases[] = {
      {"https://cam.example/room", {"Camera"}, PermissionVerdict::Deny},
      {"https://cam.example/room", {"Microphone"}, PermissionVerdict::Ask},
      // One request for both devices is refused when either one is.
      {"https://cam.example/room", {"Microphone", "Camera"}, PermissionVerdict::Deny},
      {"https://cam.example:443/", {"Camera"}, PermissionVerdict::Deny},
      {"https://cam.example:8443/", {"Camera"}, PermissionVerdict::Ask},
      {"https://www.cam.example/", {"Camera"}, PermissionVerdict::Ask},
      {"http://cam.example/", {"Camera"}, PermissionVerdict::Ask},
      {"https://cam.example/", {"camera"}, PermissionVerdict::Ask},
      {"http://127.0.0.1:8080/x", {"Geolocation"}, PermissionVerdict::Deny},
      {"", {"Camera"}, PermissionVerdict::Ask},
  };
  for (auto const& c : cases) {
    sim::clear_calls();
    // The request itself carries only the kinds, so the page is first taken to the address whose
    // origin decides. Scheme, host and port all count: ":443" is the default for https and equals
    // the stored origin, ":8443" does not. The empty address matches none and ends in Ask.
    sim::run_ui([&] { ASSERT_TRUE(engine::navigate_page(engine::PageId{7}, c.page)); });
    EXPECT_EQ(sim::fire_permission(engine::PageId{7}, c.kinds), c.verdict) << c.page << " " << c.kinds[0];
    EXPECT_EQ(answers(), 1u);
  }
  // Permission requests are settled with the engine alone and send the interface no event.
  EXPECT_TRUE(delivered().empty());
}

TEST_F(PageHooks, PopupsOpenAsTabsUnlessBlocked) {
  // The space is written as %20 in the address the interface gets, so it receives a normalised
  // address and not the page's raw text.
  sim::fire_new_window(engine::PageId{7}, "https://pop.example/a b");
  // This and the next two are no web addresses. They are dropped without an event, so one "popup"
  // is left of four requests.
  sim::fire_new_window(engine::PageId{7}, "about:blank");
  sim::fire_new_window(engine::PageId{7}, "javascript:void(0)");
  sim::fire_new_window(engine::PageId{7}, "");
  auto events = delivered();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "popup");
  EXPECT_EQ(json::parse(events[0].payload), json::array({7, "https://pop.example/a%20b"}));

  zavo::Prefs p;
  // With this preference on, even an ordinary https address opens nothing and is not reported.
  p.blockPopups = true;
  zavo::replace_active_prefs(p);
  sim::clear_events();
  sim::fire_new_window(engine::PageId{7}, "https://pop.example/");
  EXPECT_TRUE(delivered().empty());
  // No window ever reaches the engine.
  EXPECT_EQ(engine::view_labels(), (std::vector<std::string>{"page-7", "shell"}));
}

TEST_F(PageHooks, EachLoadReportsItsAddressTwice) {
  // Started gives the tab strip the new address early, and Finished repeats it once the load is
  // over.
  sim::fire_load(engine::PageId{7}, engine::LoadPhase::Started, "https://next.example/");
  sim::fire_load(engine::PageId{7}, engine::LoadPhase::Finished, "https://next.example/");
  auto events = delivered();
  ASSERT_EQ(events.size(), 2u);
  for (auto& e : events) {
    EXPECT_EQ(e.name, "location");
    EXPECT_EQ(json::parse(e.payload), json::array({7, "https://next.example/"}));
  }
}

// Downloads a page starts on its own: one per origin goes unasked, the next
// asks once and the answer stands, those meanwhile wait for it; a new document
// forgets the answer; the user's own downloads are never asked about.
TEST_F(PageHooks, DownloadsWithoutAGestureAskTheUserOnceAnOrigin) {
  using engine::DownloadVerdict;
  // Two origins, to show that the count and the answer of one do not affect the other.
  constexpr char kA[] = "https://a.example", kB[] = "https://b.example";
  struct Step {
    const char* what;  // "download", "answer" (of the oldest prompt), "commit"
    const char* origin;
    bool gesture;
    bool allowed;  // the answer given
    // What the request gets at once. std::nullopt means that it is still waiting for the prompt;
    // steps that are no downloads do not use this field.
    std::optional<DownloadVerdict> verdict;
    size_t prompts;  // prompts waiting afterwards
  } steps[] = {
      {"download", kA, false, false, DownloadVerdict::Allow, 0},
      {"download", kA, true, false, DownloadVerdict::Allow, 0},
      {"download", kA, false, false, std::nullopt, 1},
      {"download", kA, false, false, std::nullopt, 1},  // waits with the first, no second prompt
      {"download", kB, false, false, DownloadVerdict::Allow, 1},
      {"answer", nullptr, false, false, std::nullopt, 0},
      {"download", kA, false, false, DownloadVerdict::Refuse, 0},
      {"download", kA, true, false, DownloadVerdict::Allow, 0},
      {"commit", nullptr, false, false, std::nullopt, 0},
      {"download", kA, false, false, DownloadVerdict::Allow, 0},
      {"download", kA, false, false, std::nullopt, 1},
      {"answer", nullptr, false, true, std::nullopt, 0},
      {"download", kA, false, false, DownloadVerdict::Allow, 0},
  };
  int n = 0;
  for (auto const& step : steps) {
    std::string what = step.what;
    // The number grows with each step, not just with each download, so it equals the step's index.
    // That is how the addresses /2, /3 and /10 below are found in the table.
    std::string url = "https://files.example/" + std::to_string(n++);
    if (what == "download") {
      EXPECT_EQ(sim::fire_download_request(engine::PageId{7}, url, step.origin, step.gesture), step.verdict) << url;
    } else if (what == "answer") {
      // One answer settles all requests waiting on that prompt: steps 2 and 3 are both refused
      // here, and step 6 is then refused without a question.
      ASSERT_TRUE(sim::answer_prompt(step.allowed));
    } else {
      // A committed load is a new document. It clears the answer and the count, so step 9 goes
      // unasked again and step 10 asks anew.
      sim::fire_load(engine::PageId{7}, engine::LoadPhase::Committed, "https://next.example/");
    }
    // Checked after every step, so a second prompt for the same origin, or one left open after its
    // answer, is noticed where it happens.
    EXPECT_EQ(sim::pending_prompts(), step.prompts) << url;
  }
  // The two that waited got the first answer; the prompt named what it asks.
  auto calls = sim::calls();
  auto has = [&](std::string const& line) { return std::find(calls.begin(), calls.end(), line) != calls.end(); };
  // Requests 2 and 3 were left waiting, so their verdicts show up only in the engine calls, not as
  // a return value.
  EXPECT_TRUE(has("answer page-7 download https://files.example/2 refuse"));
  EXPECT_TRUE(has("answer page-7 download https://files.example/3 refuse"));
  EXPECT_TRUE(has("answer page-7 download https://files.example/10 allow"));
  EXPECT_TRUE(has("ask page-7 pobieranie kolejnych plików bez kliknięcia"));
  // A commit is no new address for the tab strip.
  EXPECT_TRUE(sim::events_named("location").empty());
}

TEST_F(PageHooks, TitlesArriveUncutAndEscaped) {
  std::string long_title(5000, 'x');
  // An empty title, one with quotes, a backslash and control characters, and one of 5000 letters:
  // each must come back unchanged from the JSON payload.
  for (std::string title : {std::string(), std::string("Zażółć \"gęślą\" \\ jaźń\n\t\x01"), long_title}) {
    sim::clear_events();
    sim::fire_title(engine::PageId{7}, title);
    auto events = delivered();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "caption");
    EXPECT_EQ(json::parse(events[0].payload), json::array({7, title}));
  }
}

TEST(PagePayloads, IdsAndTextsAreWrittenAsJson) {
  // 4294967295 is the largest 32-bit id and must not turn negative. Quotes, backslashes and
  // control characters are escaped, while "/" and "é" are written as they are.
  EXPECT_EQ(zavo::signal_payload(4294967295u, "k\"\\", "a\nb\x1f/é"), "[4294967295,\"k\\\"\\\\\",\"a\\nb\\u001f/é\"]");
  EXPECT_EQ(json::parse(zavo::signal_payload(0, "", "")), json::array({0, "", ""}));
  EXPECT_EQ(zavo::caption_payload(3, "\b\f\r"), "[3,\"\\b\\f\\r\"]");
  EXPECT_EQ(zavo::location_payload(4294967295u, "https://a/\""), "[4294967295,\"https://a/\\\"\"]");
}

TEST_F(PageHooks, DownloadsAreReportedOnlyForOrdinaryTabs) {
  engine::ViewSpec spec;
  spec.id = engine::PageId{8};
  spec.url = "https://start.example/";
  spec.is_private = true;
  // The last argument goes with is_private and keeps this tab's downloads from being reported.
  spec.hooks = zavo::page_hooks(8, kOtherHost, true);
  sim::run_ui([&] { ASSERT_TRUE(engine::create_page_view("shell", {0, 0, 10, 10}, std::move(spec))); });

  using engine::DownloadPhase;
  // Both tabs go through the same three phases, which makes six reports. Three events may arrive,
  // and tab 7 comes first.
  for (auto page : {engine::PageId{7}, engine::PageId{8}}) {
    sim::fire_download(page, {DownloadPhase::Started, "https://d.example/f.zip", "/home/u/Downloads/f.zip"});
    sim::fire_download(page, {DownloadPhase::Finished, "https://d.example/f.zip", "/home/u/Downloads/f.zip"});
    // A failed download has no path here, and the quote in its address must survive the JSON text.
    sim::fire_download(page, {DownloadPhase::Failed, "https://d.example/g\".zip", ""});
  }
  auto events = delivered();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(json::parse(events[0].payload),
            json::array({"https://d.example/f.zip", "/home/u/Downloads/f.zip", "start"}));
  EXPECT_EQ(json::parse(events[1].payload),
            json::array({"https://d.example/f.zip", "/home/u/Downloads/f.zip", "done"}));
  EXPECT_EQ(json::parse(events[2].payload), json::array({"https://d.example/g\".zip", "", "error"}));
  // The phase is told by the last field of the payload, "start", "done" or "error"; the event name
  // is the same for all three.
  for (auto& e : events) EXPECT_EQ(e.name, "file");
}

TEST(PageOnce, EveryRequestGetsExactlyOneAnswer) {
  std::vector<int> answers;
  {
    // The second argument is the answer given when the object goes away without one, so a
    // forgotten request does not stay open.
    base::Once<int> first([&](int v) { answers.push_back(v); }, -1);
    first.answer(1);
    first.answer(2);  // ignored
    base::Once<int> dropped([&](int v) { answers.push_back(v); }, -1);
    // The duty to answer moves along with the object. If the emptied one still answered when
    // destroyed, -1 would be recorded twice.
    base::Once<int> moved = std::move(dropped);
    EXPECT_FALSE(dropped.pending());
    EXPECT_TRUE(moved.pending());
  }
  // Checked after the inner block, because the fallback is given when `moved` is destroyed at its
  // end. The result is 1 from `first`, whose second answer was ignored, and one -1.
  EXPECT_EQ(answers, (std::vector<int>{1, -1}));
}

// The page's process went away: the interface hears it as a signal of the tab,
// unless the program ended the process itself.
TEST_F(PageHooks, ADeadPageProcessIsReportedAsTheTabsCrash) {
  struct Case {
    engine::ProcessEnd why;
    // Empty for ByProgram: the program ended that process itself, so the interface must not be
    // told of a crash.
    std::vector<json> signals;
  } const cases[] = {
      {engine::ProcessEnd::Crashed, {json::array({7, "crash", ""})}},
      {engine::ProcessEnd::MemoryLimit, {json::array({7, "crash", "memory"})}},
      {engine::ProcessEnd::ByProgram, {}},
  };
  for (auto const& c : cases) {
    sim::clear_events();
    sim::fire_process_gone(engine::PageId{7}, c.why);
    EXPECT_EQ(signals(), c.signals);
  }
  // The view stays for the interface to close or load again.
  EXPECT_TRUE(sim::page_view(engine::PageId{7}).has_value());
  // Reporting is all the hook does: it makes no engine call of its own, neither to close the view
  // nor to load it again.
  EXPECT_TRUE(sim::calls().empty());
}

}  // namespace
