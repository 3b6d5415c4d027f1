/*
 * Sends the pop-out command through the bridge to a simulated engine and checks the window that
 * results, then the rules for where that window may navigate. The fixture opens tab 4 in window
 * "shell"; a test changes its address, the active preferences or the extension folder on disk, and
 * reads back recorded windows, events or verdicts. The active preferences are shared state that
 * the command and the navigation hooks both read, so a test sets them before the call they should
 * affect. Page views are made and navigated inside sim::run_ui, while the command is called from
 * the test's own thread.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>

#include "bridge_call.h"
#include "data_home.h"
#include "engine/sim/device_sim.h"
#include "engine/sim/page_view_sim.h"
#include "engine/sim/sim.h"
#include "shell/commands.h"
#include "src/main.h"
#include "src/page_hooks.h"
#include "src/popout.h"
#include "src/prefs.h"
#include "src/web_url.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

using bridge_test::call;
using bridge_test::Outcome;

// The caller is a parameter because the command answers by who asks: "shell" is served, while
// "page-4" is refused even for its own tab.
Outcome popout(uint32_t id, uint32_t profile, std::string caller = "shell") {
  return call(std::move(caller), "popout", {{"id", id}, {"profile", profile}});
}

class Popout : public ::testing::Test {
 protected:
  // The order matters: the simulators are emptied first, then window "shell" is added, because
  // open_page creates its view inside that window.
  void SetUp() override {
    sim::reset();
    sim::reset_pages();
    sim::reset_device();
    zavo::replace_active_prefs(zavo::Prefs{});
    shell::set_command_handler(zavo::command_dispatcher);
    sim::add_window("shell");
    open_page(4, "https://example.com/a?b#c");
  }
  // A live page view of tab `id`, as the tab's "create" leaves it.
  static void open_page(uint32_t id, std::string const& url) {
    engine::ViewSpec spec;
    spec.id = engine::PageId{id};
    spec.url = url;
    // ASSERT_TRUE returns from the lambda alone, so a failed creation marks the test as failed but
    // open_page itself still returns normally.
    sim::run_ui([&] { ASSERT_TRUE(engine::create_page_view("shell", engine::Rect{0, 0, 100, 100}, spec)); });
  }
  // The tab navigated: its page view's current address changes.
  static void navigate(uint32_t id, std::string const& url) {
    sim::run_ui([&] { ASSERT_TRUE(engine::navigate_page(engine::PageId{id}, url)); });
  }
  // The active preferences live outside the fixture, so a test that blocks hosts or forces https
  // would otherwise pass that on to the next one.
  void TearDown() override {
    zavo::replace_active_prefs(zavo::Prefs{});
  }
  fs::path profile_dir(uint32_t n) const { return home_ / "app.zavo.Browse" / "ZavoProfiles" / std::to_string(n); }
  // Edits a default Prefs and installs it whole, so calls do not add up: setting blockPopups after
  // an earlier call that set https leaves https at its default.
  static void set_prefs(std::function<void(zavo::Prefs&)> edit) {
    zavo::Prefs p;
    edit(p);
    zavo::replace_active_prefs(p);
  }
  // A valid unpacked extension under the data home.
  void install_extension() const {
    fs::path ext = home_ / "ZavoBrowser" / "Extensions" / std::string(32, 'b');
    fs::create_directories(ext);
    // The stream is a temporary, closed at the end of this statement, so the manifest is on disk
    // before a command looks for it.
    std::ofstream(ext / "manifest.json") << "{}";
  }

  // Must stay declared above home_: members are initialised in declaration order, and home_ copies
  // its path from this one.
  DataHome data_home_;
  fs::path const home_ = data_home_.path;
};

TEST_F(Popout, OpensTheTabsAddressInAWindowOfItsOwn) {
  auto out = popout(4, 2);
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.value, json(nullptr));
  auto labels = sim::popout_labels();
  ASSERT_EQ(labels.size(), 1u);
  // The label is "extra-" plus a random (version 4) UUID: the third group starts with 4 and the
  // fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(labels[0], std::regex("extra-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << labels[0];
  auto spec = *sim::popout(labels[0]);
  EXPECT_EQ(spec.url, "https://example.com/a?b#c");
  EXPECT_EQ(spec.title, "Zavo · Ctrl+Shift+M — otwórz w oknie głównym");
  EXPECT_EQ(spec.width, 1024);
  EXPECT_EQ(spec.height, 720);
  EXPECT_EQ(fs::path(spec.data_dir), profile_dir(2));
  EXPECT_FALSE(fs::exists(profile_dir(2))) << "the engine makes the folder itself";
  // The script compares a lowercased key because Shift turns "m" into "M". It listens in the
  // capture phase (the final true), ahead of handlers deeper in the page, and isTrusted keeps key
  // events made by page script from triggering it.
  EXPECT_EQ(spec.init_script,
            "addEventListener('keydown',e=>{if(e.isTrusted&&e.ctrlKey&&e.shiftKey&&e.key.toLowerCase()==='m')"
            "{e.preventDefault();window.open(location.href,'_blank')}},true)");
  EXPECT_EQ(spec.init_script.size(), 159u);
  // No extension was installed in this test, so the window is given no folder for them.
  EXPECT_FALSE(spec.extensions_dir);
  EXPECT_TRUE(engine::has_window(labels[0]));
}

// A label derived from the tab id would clash on the second call; each call has to produce a new
// one.
TEST_F(Popout, TwoPopoutsOfOneTabAreIndependent) {
  ASSERT_TRUE(popout(4, 0).ok);
  ASSERT_TRUE(popout(4, 0).ok);
  auto labels = sim::popout_labels();
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_NE(labels[0], labels[1]);
}

TEST_F(Popout, RefusalsOpenNothing) {
  // Tab 4 is live and its address is allowed, so the refusal can come from the caller alone.
  EXPECT_EQ(popout(4, 0, "page-4").error, "Brak dostępu");
  EXPECT_EQ(popout(9, 0).error, "Brak strony") << "a sleeping tab has no page view";

  // Covers an empty address, schemes other than http and https, the application's own host under
  // both zavo and http, and an address that carries a user name.
  for (std::string url : {"", "about:blank", "ftp://example.com/", "zavo://zavo.localhost/index.html",
                          "http://zavo.localhost/", "https://user@example.com/", "file:///etc/passwd"}) {
    navigate(4, url);
    EXPECT_EQ(popout(4, 0).error, "Niedozwolony adres") << url;
  }
  // A web view by that label whose address cannot be read: the engine's text.
  sim::add_view("page-6", "shell");
  EXPECT_EQ(popout(6, 0).error, "Nie ma widoku strony o etykiecie page-6");
  // Checked once for all the refusals above, since any window opened along the way would still be
  // listed.
  EXPECT_TRUE(sim::popout_labels().empty());

  // The window itself cannot be built: the engine's text, unchanged.
  navigate(4, "https://example.com/");
  // Tab 4 was first moved back to an allowed address. With the last refused one still in place,
  // the address check would answer and the prepared failure would not be reached.
  sim::fail_next_popout("nie można utworzyć okna");
  EXPECT_EQ(popout(4, 0).error, "nie można utworzyć okna");
  EXPECT_TRUE(sim::popout_labels().empty());
}

// One preference decides two things together: with add-ons the window gets folder 3 and the
// extensions path, without them it gets 3/plain-3 and no path.
TEST_F(Popout, NoAddonIsReadOnceForFolderAndExtensions) {
  install_extension();
  ASSERT_TRUE(popout(4, 3).ok);
  auto with = *sim::popout(sim::popout_labels().back());
  EXPECT_EQ(fs::path(with.data_dir), profile_dir(3));
  ASSERT_TRUE(with.extensions_dir);
  EXPECT_EQ(fs::path(*with.extensions_dir), home_ / "ZavoBrowser" / "Extensions");

  sim::reset_device();
  // The extension stays installed on disk, so the missing path below is due to this preference and
  // not to an empty folder.
  set_prefs([](zavo::Prefs& p) { p.noAddon = true; });
  ASSERT_TRUE(popout(4, 3).ok);
  auto plain = *sim::popout(sim::popout_labels().back());
  EXPECT_EQ(fs::path(plain.data_dir), profile_dir(3) / "plain-3");
  EXPECT_FALSE(plain.extensions_dir);
}

// A valid extension is present too, so one loose file beside it is enough to withhold the whole
// folder.
TEST_F(Popout, AStrayEntryTurnsExtensionsOff) {
  install_extension();
  std::ofstream(home_ / "ZavoBrowser" / "Extensions" / "readme.txt") << "x";
  ASSERT_TRUE(popout(4, 0).ok);
  EXPECT_FALSE(sim::popout(sim::popout_labels().back())->extensions_dir);
}

TEST_F(Popout, NavigationFilter) {
  struct Case {
    bool https;
    const char* url;
    bool allowed;
  } cases[] = {
      {false, "https://example.com/", true},
      {false, "http://example.com/", true},
      {true, "https://example.com/", true},
      {true, "http://example.com/", false},
      {true, "http://localhost:8080/", true},
      {true, "http://127.0.0.1/x", true},
      {true, "http://[::1]/", true},
      {true, "http://localhost./", false},
      {true, "http://127.0.0.2/", false},
      {false, "about:blank", false},
      {false, "data:text/html,x", false},
      {false, "zavo://zavo.localhost/index.html", false},
      {false, "https://files.zavo.localhost/x", false},
      {false, "https://u:p@example.com/", false},
      {false, "not a url", false},
  };
  using engine::NavigationPhase;
  using engine::NavigationVerdict;
  for (auto const& c : cases) {
    set_prefs([&](zavo::Prefs& p) { p.https = c.https; });
    auto expected = c.allowed ? NavigationVerdict::Allow : NavigationVerdict::Cancel;
    EXPECT_EQ(zavo::filter_popout_navigation(c.url), expected) << c.url << " https=" << c.https;
    // Once the main frame's response is known, the hook must agree with the bare filter, so
    // about:blank is cancelled here although it is allowed at the earlier phase below.
    EXPECT_EQ(zavo::on_popout_navigation(c.url, NavigationPhase::MainFrameResponse), expected) << c.url;
  }
  // Before a load, frames cannot be told from the top document: only web
  // addresses are judged there, so a frame's about:blank still loads.
  set_prefs([](zavo::Prefs& p) { p.https = true; });
  EXPECT_EQ(zavo::on_popout_navigation("about:blank", NavigationPhase::AnyAction), NavigationVerdict::Allow);
  EXPECT_EQ(zavo::on_popout_navigation("data:text/html,x", NavigationPhase::AnyAction), NavigationVerdict::Allow);
  EXPECT_EQ(zavo::on_popout_navigation("http://example.com/", NavigationPhase::AnyAction), NavigationVerdict::Cancel);
  EXPECT_EQ(zavo::on_popout_navigation("https://zavo.localhost/", NavigationPhase::AnyAction),
            NavigationVerdict::Cancel);
}

// Tabs and pop-outs follow one rule; only a tab reports what it refused.
TEST_F(Popout, ATabAndAPopoutRefuseTheSameAddresses) {
  // The rows hold no expected verdict: this test compares the two functions with each other, and
  // the verdicts themselves are pinned by the filter tests.
  struct Case {
    bool https;
    std::vector<std::string> blocked;
    const char* url;
  } cases[] = {
      {false, {}, "https://example.com/"},     {true, {}, "http://example.com/"},
      {true, {}, "http://localhost/"},         {true, {"example.com"}, "http://example.com/"},
      {false, {"example.com"}, "https://a.example.com./"},
      {false, {}, "ftp://example.com/"},       {false, {}, "https://u@example.com/"},
  };
  for (auto const& c : cases) {
    set_prefs([&](zavo::Prefs& p) {
      p.https = c.https;
      p.blocked = c.blocked;
    });
    // Declared outside the lambda because the tab's hook runs on the ui thread, while the pop-out
    // filter is called directly.
    engine::NavigationVerdict tab = engine::NavigationVerdict::Allow;
    sim::run_ui([&] { tab = zavo::on_page_navigation(4, "bridge.invalid", c.url); });
    EXPECT_EQ(zavo::filter_popout_navigation(c.url), tab) << c.url;
  }
}

// A blocked entry covers the host and its subdomains. The match respects the dot between labels,
// so notexample.com passes although it ends in the same letters.
TEST_F(Popout, NavigationFilterBlockedHosts) {
  set_prefs([](zavo::Prefs& p) { p.blocked = {"example.com"}; });
  using engine::NavigationVerdict;
  EXPECT_EQ(zavo::filter_popout_navigation("https://example.com/"), NavigationVerdict::Cancel);
  EXPECT_EQ(zavo::filter_popout_navigation("https://www.example.com/"), NavigationVerdict::Cancel);
  EXPECT_EQ(zavo::filter_popout_navigation("https://example.com./"), NavigationVerdict::Cancel)
      << "a trailing dot is the same host";
  EXPECT_EQ(zavo::filter_popout_navigation("https://notexample.com/"), NavigationVerdict::Allow);
}

TEST_F(Popout, NewWindowRequestsBecomeTabs) {
  ASSERT_TRUE(popout(4, 0).ok);
  sim::clear_events();
  // Ctrl+Shift+M asks for the page's own address; a link with a target
  // asks for its own. Neither opens a window.
  auto const label = sim::popout_labels()[0];
  for (auto url : {"https://example.com/a?b#c", "http://other.example/", "javascript:alert(1)",
                   "zavo://zavo.localhost/index.html"})
    sim::fire_popout_new_window(label, url);
  // Waits for the two expected events, then drains the ui queue, so a third one from the refused
  // addresses would show up in the exact count below.
  ASSERT_TRUE(sim::wait_events("external", 2));
  sim::drain_ui();
  auto ev = sim::events_named("external");
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].label, "shell");
  // The payload is a JSON string, quotes included, so it is parsed before the comparison; the
  // query and fragment must survive.
  EXPECT_EQ(json::parse(ev[0].payload), json("https://example.com/a?b#c"));
  EXPECT_EQ(json::parse(ev[1].payload), json("http://other.example/"));
  EXPECT_EQ(sim::popout_labels().size(), 1u);

  set_prefs([](zavo::Prefs& p) { p.blockPopups = true; });
  sim::clear_events();
  // The address is one that became a tab above, so the preference alone accounts for the denial
  // and for the missing event.
  sim::run_ui([&] { EXPECT_EQ(zavo::on_popout_new_window("https://example.com/"), zavo::NewWindowAnswer::Deny); });
  sim::drain_ui();
  EXPECT_TRUE(sim::events_named("external").empty());
}

// The window is opened before the preference changes, and the same address then goes from Allow to
// Cancel. A hook that kept the preferences from opening time would fail the second check.
TEST_F(Popout, HooksReadThePolicyOfTheMoment) {
  ASSERT_TRUE(popout(4, 0).ok);
  auto const label = sim::popout_labels()[0];
  auto response = engine::NavigationPhase::MainFrameResponse;
  EXPECT_EQ(sim::fire_popout_navigation(label, "http://example.com/", response), engine::NavigationVerdict::Allow);
  set_prefs([](zavo::Prefs& p) { p.https = true; });
  EXPECT_EQ(sim::fire_popout_navigation(label, "http://example.com/", response), engine::NavigationVerdict::Cancel);
}

}  // namespace
