// The control command against simulated page views: the order of handling,
// every operation's result and errors, page-view creation, data folders and
// the spare page view.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <regex>

#include "bridge_call.h"
#include "data_home.h"
#include "engine/sim/page_view_sim.h"
#include "engine/sim/sim.h"
#include "page_resources.h"
#include "src/accelerator_keys.h"
#include "src/main.h"
#include "src/page_hooks.h"
#include "src/page_setup.h"
#include "src/page_views.h"
#include "src/prefs.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// A private data home for each test, standing where the user's would.
class PageControl : public ::testing::Test {
 protected:
  // The active prefs and the zen flag live in the program, not in the simulation, so resetting the
  // simulation does not touch them and they are put back by hand. The window "shell" is added
  // after the reset because args() names it as the caller and page views are made in it.
  void SetUp() override {
    sim::reset();
    sim::reset_pages();
    sim::add_window("shell");
    zavo::replace_active_prefs(zavo::Prefs{});
    zavo::zen_active = 0;
  }
  // gtest runs this before the fixture's members are destroyed, so the simulated page views are
  // gone before data_home_ is. The prefs and the flag are cleared again so that a later test in
  // the same process, even one outside this fixture, does not inherit them.
  void TearDown() override {
    sim::reset_pages();
    zavo::replace_active_prefs(zavo::Prefs{});
    zavo::zen_active = 0;
  }

  // The four rect numbers are x, y, width and height: an operation that places the view is
  // recorded as "bounds page-2 10 20 300 200". Tests that need another profile or rect change the
  // returned value before passing it to run().
  static zavo::ControlArgs args(std::string op, uint32_t id = 1, std::string url = "", zavo::Prefs prefs = {}) {
    zavo::ControlArgs a;
    a.caller = "shell";
    a.op = std::move(op);
    a.id = id;
    a.url = std::move(url);
    a.rect[0] = 10;
    a.rect[1] = 20;
    a.rect[2] = 300;
    a.rect[3] = 200;
    a.prefs = std::move(prefs);
    return a;
  }
  // Calls the command directly, without the dispatcher, so the caller check is not part of what
  // these tests see. Work that the command posts to the ui thread may still be waiting when this
  // returns; drain with sim::drain_ui() or go through act() or calls_of() before looking at it.
  static base::Result<json> run(zavo::ControlArgs const& a) { return zavo::control(a); }
  // The marker "<ok>" is not an error text the command gives, so an operation that succeeds where
  // an error was expected shows up as a plain mismatch. value_of() does the same the other way
  // round, so neither helper ever reads the wrong side of the result.
  static std::string error_of(base::Result<json> const& r) { return r ? std::string("<ok>") : r.error(); }
  static json value_of(base::Result<json> const& r) { return r ? *r : json("<error: " + r.error() + ">"); }

  // For creates that must succeed. An ASSERT inside a helper leaves only the helper, so after a
  // failure here the calling test still runs on. The drain lets the work posted by the create
  // finish, so that a following clear_calls() leaves nothing of it to turn up later.
  void create(uint32_t id = 1, std::string url = "https://site.example/", zavo::Prefs prefs = {}) {
    auto r = run(args("create", id, std::move(url), std::move(prefs)));
    ASSERT_TRUE(r) << r.error();
    sim::drain_ui();
  }
  // Matches from the start of the recorded call, so "spare-" finds both "spare-make" and
  // "spare-close", and the trailing space in "eval page-6 " keeps out ids such as 60. It drains
  // the ui thread first; code that reads sim::calls() directly has to do that itself where the
  // work is posted.
  static std::vector<std::string> calls_of(std::string const& prefix) {
    sim::drain_ui();
    std::vector<std::string> out;
    for (auto& c : sim::calls())
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }

  // An operation's error text, "" once it succeeded and the ui thread is done.
  static std::string act(std::string op, uint32_t id, zavo::Prefs prefs = {}, uint32_t profile = 0,
                         std::string url = "") {
    // The strings and prefs are moved into the arguments, and the profile is set afterwards
    // because args() has no parameter for it.
    auto a = args(std::move(op), id, std::move(url), std::move(prefs));
    a.profile = profile;
    auto r = run(a);
    sim::drain_ui();
    return r ? std::string() : r.error();
  }
  // The interface page's load begins (a reload, a profile switch), reported on the ui thread.
  static void interface_starts() {
    engine::post_to_ui([] { zavo::on_interface_page_load(false, "zavo://zavo.localhost/"); });
    sim::drain_ui();
  }
  // Gives the folder as text because the simulation records it that way in "spare-make" calls. The
  // argument may have several parts, as in "4/private-4".
  std::string spare_folder(std::string const& rest) const {
    return (home_ / "app.zavo.Browse" / "ZavoProfiles" / rest).string();
  }

  // Must stay declared before home_: members are initialised in the order of declaration, and
  // home_ copies its path from this one.
  DataHome data_home_;
  fs::path const home_ = data_home_.path;
};

TEST_F(PageControl, OnlyTheInterfaceMayCallEvenForPrefs) {
  // The caller test is the dispatcher's, so the call goes the interface's way.
  shell::set_command_handler(zavo::command_dispatcher);
  // The same payload goes out twice and only the calling label differs. The https pref starts as
  // false, so its value after each call tells whether that caller's request was carried out, not
  // just what was answered.
  json prefs_call = {{"op", "prefs"},     {"id", 0},
                     {"profile", 0},      {"url", ""},
                     {"rect", {0, 0, 1, 1}}, {"prefs", {{"https", true}}}};
  auto page = bridge_test::call("page-3", "control", prefs_call);
  EXPECT_EQ(page.error, "Brak dostępu");
  EXPECT_FALSE(zavo::lock_active_prefs().prefs.https);
  auto shell_call = bridge_test::call("shell", "control", prefs_call);
  EXPECT_TRUE(shell_call.ok) << shell_call.error;
  EXPECT_TRUE(zavo::lock_active_prefs().prefs.https);
  // The handler is global and would otherwise still be in place for the next test.
  shell::set_command_handler(nullptr);
}

// "Sleeping" means that no page view exists for the id. That is checked before the operation's
// name: "no-such-op" on tab 5 first answers that the tab is asleep, and only after create(5) that
// the command is unknown. Names are matched with their case, so "Reload" is not "reload".
TEST_F(PageControl, SleepingTabsAndUnknownNames) {
  EXPECT_EQ(error_of(run(args("reload", 5))), "Karta jest uśpiona");
  EXPECT_EQ(error_of(run(args("no-such-op", 5))), "Karta jest uśpiona");
  EXPECT_EQ(error_of(run(args("url", 5))), "Karta jest uśpiona");
  create(5);
  EXPECT_EQ(error_of(run(args("no-such-op", 5))), "Nieznane polecenie");
  EXPECT_EQ(error_of(run(args("Reload", 5))), "Nieznane polecenie");
  // Window-level operations need no page view.
  EXPECT_EQ(value_of(run(args("extension", 9))), "missing");
  // Tab 9 has no page view and still gets a success, because the focus goes to the interface
  // window and not to the page.
  EXPECT_EQ(value_of(run(args("focus", 9))), "");
  EXPECT_EQ(calls_of("focus-view").back(), "focus-view shell");
}

TEST_F(PageControl, ZenAndExitFollowTheFullScreenRequest) {
  // A sleeping tab still enters full screen.
  EXPECT_EQ(value_of(run(args("zen", 4))), "");
  EXPECT_TRUE(sim::fullscreen("shell"));
  EXPECT_EQ(zavo::zen_active.load(), 1);
  create(4);
  // Drops what the create recorded, so the list of evals below holds only what "exit" sent to the
  // page.
  sim::clear_calls();
  EXPECT_EQ(value_of(run(args("exit", 4))), "");
  EXPECT_EQ(zavo::zen_active.load(), 0);
  EXPECT_EQ(calls_of("eval"), (std::vector<std::string>{"eval page-4 window.__zavoZen=false"}));
  // A refused request leaves the flag alone and says why.
  sim::fail_next_window_op("full screen refused");
  EXPECT_EQ(error_of(run(args("zen", 4))), "full screen refused");
  // The window is asked first and the flag and the page follow only if it agrees. After the
  // refusal the flag is still 0 from "exit", and the single eval in the list is the one "exit"
  // made. The failure was set for one request, so the same "zen" works right after.
  EXPECT_EQ(zavo::zen_active.load(), 0);
  EXPECT_TRUE(calls_of("eval").size() == 1);
  EXPECT_EQ(value_of(run(args("zen", 4))), "");
  EXPECT_EQ(calls_of("eval").back(), "eval page-4 window.__zavoZen=true");
}

// The launch page loads behind the splash: made like any page view, hidden
// and without the keyboard focus until it is shown.
TEST_F(PageControl, PreloadMakesAHiddenViewThatShowBrings) {
  // The same policy is used for both preloads, so the first is refused for its host alone. The
  // second shows that preload also makes its policy the active one, as create does.
  zavo::Prefs p;
  p.blocked = {"blocked.example"};
  EXPECT_EQ(error_of(run(args("preload", 4, "https://blocked.example/", p))), "Witryna zablokowana");
  EXPECT_FALSE(sim::page_view(engine::PageId{4}));
  ASSERT_EQ(value_of(run(args("preload", 4, "https://site.example/a", p))), "");
  sim::drain_ui();
  EXPECT_EQ(zavo::lock_active_prefs().prefs, p);
  auto v = sim::page_view(engine::PageId{4});
  ASSERT_TRUE(v);
  // Hidden, yet already complete: the key handler is in place before the view is shown. The focus
  // stays where it was until "show", which is the first operation here to record a "focus-view".
  // The create of tab 5 at the end is the contrast, visible without a "show".
  EXPECT_FALSE(v->visible);
  EXPECT_EQ(v->url, "https://site.example/a");
  EXPECT_TRUE(v->has_key_handler);
  EXPECT_TRUE(calls_of("focus-view").empty());
  EXPECT_EQ(value_of(run(args("show", 4))), "");
  EXPECT_TRUE(sim::page_view(engine::PageId{4})->visible);
  EXPECT_EQ(calls_of("focus-view"), (std::vector<std::string>{"focus-view page-4"}));
  create(5);
  EXPECT_TRUE(sim::page_view(engine::PageId{5})->visible);
}

TEST_F(PageControl, PlacementOperations) {
  create(2);
  sim::clear_calls();
  // A width and height of 0 are raised to 1, so the 0 by 0 rect is recorded as "bounds page-2 10
  // 20 1 1". The position is passed on unchanged.
  auto a = args("resize", 2);
  a.rect[2] = 0;
  a.rect[3] = 0;
  EXPECT_EQ(value_of(run(a)), "");
  EXPECT_EQ(sim::page_view(engine::PageId{2})->rect.width, 1);
  EXPECT_EQ(sim::page_view(engine::PageId{2})->rect.height, 1);
  EXPECT_EQ(value_of(run(args("hide", 2))), "");
  EXPECT_FALSE(sim::page_view(engine::PageId{2})->visible);
  EXPECT_EQ(value_of(run(args("show", 2))), "");
  EXPECT_TRUE(sim::page_view(engine::PageId{2})->visible);
  // "show" places the view before showing it, then focuses it. The order matters: the view was
  // last sized 1 by 1, and showing it first would bring it up at that size. "hide" sends no bounds
  // although its arguments carry a rect. The list is read without draining, so these calls have to
  // be recorded by the time the command returns.
  EXPECT_EQ(sim::calls(),
            (std::vector<std::string>{"bounds page-2 10 20 1 1", "hide page-2", "bounds page-2 10 20 300 200",
                                      "show page-2", "focus-view page-2"}));
  EXPECT_EQ(value_of(run(args("close", 2))), "");
  EXPECT_FALSE(sim::page_view(engine::PageId{2}));
  EXPECT_EQ(error_of(run(args("show", 2))), "Karta jest uśpiona");
}

TEST_F(PageControl, NavigationAndScripts) {
  create(3);
  sim::clear_calls();
  // The address is stored in its normal form, with the scheme and host in lower case and the space
  // written as %20, and "url" reads that form back.
  EXPECT_EQ(value_of(run(args("go", 3, "HTTPS://Next.Example/a b"))), "");
  EXPECT_EQ(value_of(run(args("url", 3))), "https://next.example/a%20b");
  // Covers another scheme, a page without a host, an address with a login in it, text that does
  // not parse, and the interface's own host, including a subdomain written with a trailing dot.
  // The full list of calls below has a single "navigate", so none of these reached the page.
  for (std::string bad : {"ftp://next.example/", "about:blank", "https://u:p@next.example/", "not a url",
                          "https://zavo.localhost/", "https://files.zavo.localhost./x"})
    EXPECT_EQ(error_of(run(args("go", 3, bad))), "Niedozwolony adres") << bad;
  EXPECT_EQ(value_of(run(args("reload", 3))), "");
  EXPECT_EQ(value_of(run(args("back", 3))), "");
  EXPECT_EQ(value_of(run(args("forward", 3))), "");
  EXPECT_EQ(value_of(run(args("cache", 3))), "");
  EXPECT_EQ(value_of(run(args("pip-close", 3))), "");
  EXPECT_EQ(value_of(run(args("dev", 3))), "");
  EXPECT_EQ(value_of(run(args("downloads_ui", 3))), "");
  sim::drain_ui();
  // Compared as a whole and in order, which also proves that "url" and the refused "go" requests
  // recorded nothing. Back and forward go through the page's own history by script.
  EXPECT_EQ(sim::calls(), (std::vector<std::string>{
                              "navigate page-3 https://next.example/a%20b",
                              "reload page-3",
                              "eval page-3 history.back()",
                              "eval page-3 history.forward()",
                              "eval page-3 " + std::string(zavo::resources::cache_wipe_js),
                              "eval page-3 " + std::string(zavo::resources::pip_exit_js),
                              "inspector page-3",
                              "download-dialog page-3",
                          }));
}

// These operations share one path: the name and a number go to the page in a single script call.
// The "?.", being optional, makes the call do nothing on a page that has not defined the function.
TEST_F(PageControl, PageCommandNumbers) {
  create(3);
  // The number is read strictly: digits with at most one leading plus, and a value of at most 255.
  // Anything else counts as 0, including spaces, a minus or "4e1". The cap comes after the
  // reading, so "250" and "255" give 100 while "256" cannot be read and gives 0. Leading zeros are
  // fine: "0050" is 50. A text that cannot be read is no error; the command is still sent.
  struct Case {
    std::string op, url;
    int n;
  } cases[] = {
      {"volume", "40", 40},      {"volume", "+40", 40}, {"volume", "-40", 0},   {"volume", "4e1", 0},
      {"volume", " 40", 0},      {"volume", "40 ", 0},  {"volume", "250", 100}, {"volume", "255", 100},
      {"volume", "256", 0},      {"volume", "300", 0},  {"volume", "", 0},      {"volume", "+", 0},
      {"volume", "0050", 50},    {"volume", "++1", 0},  {"print", "", 0},       {"play", "7", 7},
      {"mute", "x", 0},          {"source", "1", 1},    {"offline", "", 0},     {"selection", "", 0},
      {"translate", "100", 100},
  };
  for (auto const& c : cases) {
    sim::clear_calls();
    EXPECT_EQ(value_of(run(args(c.op, 3, c.url))), "");
    EXPECT_EQ(sim::calls(), (std::vector<std::string>{"eval page-3 window.__zavoCommand?.('" + c.op + "'," +
                                                      std::to_string(c.n) + ")"}))
        << c.op << " " << c.url;
  }
}

TEST_F(PageControl, FillChecksTheEntryAndThePage) {
  create(6, "https://bank.example/login");
  // An entry is a JSON array of exactly three strings: origin, user name and password. The
  // password here holds a double quote, a single quote and a closing script tag, to show that such
  // characters reach the script just as the JSON text has them.
  auto entry = json::array({"https://bank.example", "ala", "p\"a'ss</script>"}).dump();
  struct Case {
    std::string url;
    bool is_private;
    std::string error;
  } cases[] = {
      {"[1,2,3]", false, "Nieprawidłowy wpis"},
      {"[\"a\",\"b\"]", false, "Nieprawidłowy wpis"},
      {"[\"a\",\"b\",\"c\",\"d\"]", false, "Nieprawidłowy wpis"},
      {"{\"0\":\"a\"}", false, "Nieprawidłowy wpis"},
      {"not json", false, "Nieprawidłowy wpis"},
      {entry, true, "Inna witryna niż w sejfie."},
      {json::array({"https://bank.example:443", "ala", "x"}).dump(), false, "Inna witryna niż w sejfie."},
      {json::array({"https://other.example", "ala", "x"}).dump(), false, "Inna witryna niż w sejfie."},
  };
  for (auto const& c : cases) {
    zavo::Prefs p;
    p.private_ = c.is_private;
    EXPECT_EQ(error_of(run(args("fill", 6, c.url, p))), c.error) << c.url;
  }
  // No refused entry may have run anything in the page, as the script would carry the login with
  // it.
  EXPECT_TRUE(calls_of("eval").empty());

  sim::clear_calls();
  EXPECT_EQ(value_of(run(args("fill", 6, entry))), "");
  auto evals = calls_of("eval page-6 ");
  ASSERT_EQ(evals.size(), 1u);
  std::string script(zavo::resources::autofill_js);
  // Builds the expected script the way the command must: the first "ARGS" in the resource gives
  // way to the entry's text and nothing else changes.
  script.replace(script.find("ARGS"), 4, entry);
  EXPECT_EQ(evals[0], "eval page-6 " + script);

  // A page on plain http never gets a login, even from its own origin.
  create(7, "http://bank.example/login");
  EXPECT_EQ(error_of(run(args("fill", 7, json::array({"http://bank.example", "a", "b"}).dump()))),
            "Inna witryna niż w sejfie.");
}

TEST_F(PageControl, PipJudgesTheScriptsValue) {
  create(8);
  // Two kinds of broken reply are told apart: text that is not JSON at all, such as "" or "{not
  // json", and valid JSON without a usable value, such as [1]. "ok" and "active" count only as the
  // boolean true, so "active":"active" reads as not active. An exception in the reply wins even
  // over a value that says ok. The expected value is itself a string holding JSON, not an object.
  struct Case {
    std::string reply;
    std::optional<std::string> value;
    std::string error;
  } cases[] = {
      {R"({"result":{"type":"object","value":{"ok":true,"active":true}}})", R"({"active":true})", ""},
      {R"({"result":{"type":"object","value":{"ok":true,"active":false}}})", R"({"active":false})", ""},
      {R"({"result":{"type":"object","value":{"ok":true,"active":"active"}}})", R"({"active":false})", ""},
      {R"({"result":{"type":"object","value":{"ok":true}}})", R"({"active":false})", ""},
      {R"({"result":{"value":{"ok":false,"error":"Obraz w obrazie jest niedostępny w tym odtwarzaczu."}}})",
       std::nullopt, "Obraz w obrazie jest niedostępny w tym odtwarzaczu."},
      // Only the script's own texts pass: never a text a page made up.
      {R"({"result":{"value":{"ok":false,"error":"Sesja wygasła: zaloguj się ponownie na https://evil.example/"}}})",
       std::nullopt, "WebView2 nie zwrócił informacji o PiP."},
      {R"({"result":{"value":{"ok":false,"error":"Uruchom film."}}})", std::nullopt,
       "WebView2 nie zwrócił informacji o PiP."},
      {R"({"result":{"value":{"ok":false}}})", std::nullopt, "WebView2 nie zwrócił informacji o PiP."},
      {R"({"result":{"value":{"ok":"true"}}})", std::nullopt, "WebView2 nie zwrócił informacji o PiP."},
      {R"({"result":{"value":{"ok":false,"error":7}}})", std::nullopt, "WebView2 nie zwrócił informacji o PiP."},
      {R"({"result":{}})", std::nullopt, "WebView2 nie zwrócił informacji o PiP."},
      {R"({"code":-32000,"message":"gone"})", std::nullopt, "WebView2 nie zwrócił informacji o PiP."},
      {R"([1])", std::nullopt, "WebView2 nie zwrócił informacji o PiP."},
      {R"({"result":{"value":{"ok":true,"active":true}},"exceptionDetails":{}})", std::nullopt,
       "Błąd odtwarzacza w witrynie."},
      {"", std::nullopt, "Nieprawidłowa odpowiedź WebView2"},
      {"{not json", std::nullopt, "Nieprawidłowa odpowiedź WebView2"},
  };
  for (auto const& c : cases) {
    // The lambda refers to c, which lasts for one pass of the loop. Each pass puts in its own
    // responder before calling, and it is taken out after the loop before the next "pip" is sent.
    sim::set_devtools_responder([&](sim::DevToolsCall const&) {
      return sim::DevToolsFate{sim::DevToolsFate::Reply, c.reply};
    });
    auto r = run(args("pip", 8));
    if (c.value)
      EXPECT_EQ(value_of(r), *c.value) << c.reply;
    else
      EXPECT_EQ(error_of(r), c.error) << c.reply;
  }
  auto sent = sim::devtools_calls();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].method, "Runtime.evaluate");
  auto params = json::parse(sent[0].params);
  // The script hands back a promise and an object, so the call waits for the promise and asks for
  // the object by value; without that the reply would hold only a reference to it. The user
  // gesture is set because browsers refuse picture in picture without one.
  EXPECT_EQ(params, (json{{"expression", std::string(zavo::resources::pip_js)},
                          {"awaitPromise", true},
                          {"returnByValue", true},
                          {"userGesture", true},
                          {"worldName", "zavo-bridge"}}));
  // A view that closes while the call is held answers at once.
  sim::set_devtools_responder(nullptr);
  // With no responder the call is left unanswered, and the command blocks until a reply arrives,
  // so it has to run on a thread of its own.
  auto pending = std::async(std::launch::async, [&] { return run(args("pip", 8)); });
  // Waits until one more call than before has gone out. Closing the views earlier could get ahead
  // of the command, which would then find a sleeping tab instead of a lost reply.
  ASSERT_TRUE(sim::wait_devtools_calls(sent.size() + 1));
  sim::reset_pages();
  EXPECT_EQ(error_of(pending.get()), "Brak odpowiedzi WebView2");
}

TEST_F(PageControl, ClearAnswersOnlyOnceTheDataIsCleared) {
  create(9);
  // The command blocks until the engine reports back, so the test keeps this thread free to play
  // the engine's part with finish_clear().
  auto pending = std::async(std::launch::async, [&] { return run(args("clear", 9)); });
  ASSERT_TRUE(sim::wait_clear_requests(1));
  // The interface closes its view and may quit as soon as this answers, so
  // it must not answer before the engine is done.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  ASSERT_TRUE(sim::finish_clear({}));
  EXPECT_EQ(value_of(pending.get()), "");

  // The second round waits for 2 because the simulation counts the requests of the whole test.
  // This time the engine reports an error, and its text comes back to the interface unchanged.
  pending = std::async(std::launch::async, [&] { return run(args("clear", 9)); });
  ASSERT_TRUE(sim::wait_clear_requests(2));
  ASSERT_TRUE(sim::finish_clear(base::err("Dysk pełny")));
  EXPECT_EQ(error_of(pending.get()), "Dysk pełny");
  // The view stays open.
  EXPECT_TRUE(sim::page_view(engine::PageId{9}));
}

TEST_F(PageControl, CreateDescribesThePageView) {
  zavo::Prefs p;
  p.shield = true;
  p.denyCookies = true;
  p.autofill = true;
  auto a = args("create", 12, "HTTPS://Site.Example:443/a?b", p);
  a.profile = 2;
  ASSERT_EQ(value_of(run(a)), "");
  EXPECT_EQ(zavo::lock_active_prefs().prefs, p);
  // Tracker blocking is set up through devtools after the command has returned, so the test waits
  // for its first call before reading the view and, further down, the first entry of
  // devtools_calls().
  ASSERT_TRUE(sim::wait_devtools_calls(1));
  auto v = sim::page_view(engine::PageId{12});
  ASSERT_TRUE(v);
  EXPECT_EQ(v->window, "shell");
  EXPECT_EQ(v->url, "https://site.example/a?b");
  EXPECT_EQ(v->rect.x, 10);
  EXPECT_EQ(v->rect.width, 300);
  EXPECT_EQ(fs::path(v->data_dir), home_ / "app.zavo.Browse" / "ZavoProfiles" / "2");
  EXPECT_TRUE(fs::is_directory(v->data_dir));
  EXPECT_FALSE(v->is_private);
  EXPECT_TRUE(v->autofill);
  // The bridge host and the policy are put into the script; nothing else changes.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(v->init_script, m, std::regex("'([0-9a-f-]{36}\\.invalid)'")));
  // The host is a random version 4 UUID under .invalid, a top-level name reserved so that it never
  // resolves. In the pattern, the 4 is the version digit and [89ab] the variant digit.
  std::string host = m[1];
  EXPECT_TRUE(std::regex_match(
      host, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.invalid")));
  EXPECT_EQ(v->init_script.find("zavo-bridge.invalid"), std::string::npos);
  EXPECT_EQ(v->init_script.find("__ZAVO_PREFS__"), std::string::npos);
  // Only these four settings are handed to the page. autofill is on in p as well, but does not
  // appear in the text.
  EXPECT_NE(v->init_script.find(R"({"autoPip":false,"denyCookies":true,"gestures":false,"shield":true})"),
            std::string::npos);
  // With the host given, the script depends on nothing else than the policy, so building it again
  // must give the same text to the last character.
  EXPECT_EQ(v->init_script, zavo::page_init_script(host, p));
  // The hooks hold this tab's bridge host.
  sim::clear_events();
  // The page talks to the interface by trying to open an address on its bridge host. The
  // navigation is cancelled and the path becomes a signal: "/zen" on tab 12 arrives as
  // [12,"zen",""].
  EXPECT_EQ(sim::fire_navigation(engine::PageId{12}, "https://" + host + "/zen", engine::NavigationPhase::AnyAction),
            engine::NavigationVerdict::Cancel);
  sim::drain_ui();
  ASSERT_EQ(sim::events_named("signal").size(), 1u);
  EXPECT_EQ(sim::events_named("signal")[0].payload, "[12,\"zen\",\"\"]");
  // Autosave off, then the keys, then tracker blocking.
  EXPECT_EQ(calls_of("autosave"), (std::vector<std::string>{"autosave page-12 0"}));
  EXPECT_TRUE(sim::page_view(engine::PageId{12})->has_key_handler);
  EXPECT_EQ(sim::devtools_calls()[0].method, "Network.enable");

  // Another tab draws another host.
  create(13);
  std::smatch m2;
  auto script13 = sim::page_view(engine::PageId{13})->init_script;
  ASSERT_TRUE(std::regex_search(script13, m2, std::regex("'([0-9a-f-]{36}\\.invalid)'")));
  EXPECT_NE(m2[1].str(), host);
}

TEST_F(PageControl, DataFoldersByKindOfTab) {
  // A private tab gets its own folder inside the profile's, even with noAddon set too, so profile
  // 0 gives "0/private-0". noAddon alone gives "3/plain-3", and otherwise the profile's folder is
  // used as it is. Autofill and password autosave are both asked for in the first row and stay off
  // because the tab is private.
  struct Case {
    bool is_private, no_addon, native_passwords, autofill;
    uint32_t profile;
    std::string folder;
    bool autofill_on;
    std::string autosave;
  } cases[] = {
      {true, true, true, true, 0, "0/private-0", false, "0"},
      {false, true, false, false, 3, "3/plain-3", false, "0"},
      {false, false, true, true, 3, "3", true, "1"},
  };
  // Each row gets an id of its own, so the views do not collide and the autosave calls can be
  // picked out by page.
  uint32_t id = 20;
  for (auto const& c : cases) {
    zavo::Prefs p;
    p.private_ = c.is_private;
    p.noAddon = c.no_addon;
    p.nativePasswords = c.native_passwords;
    p.autofill = c.autofill;
    auto a = args("create", id, "https://site.example/", p);
    a.profile = c.profile;
    ASSERT_EQ(value_of(run(a)), "");
    auto v = sim::page_view(engine::PageId{id});
    EXPECT_EQ(fs::path(v->data_dir), home_ / "app.zavo.Browse" / "ZavoProfiles" / c.folder);
    EXPECT_TRUE(fs::is_directory(v->data_dir));
    EXPECT_EQ(v->is_private, c.is_private);
    EXPECT_EQ(v->autofill, c.autofill_on);
    EXPECT_EQ(calls_of("autosave page-" + std::to_string(id)),
              (std::vector<std::string>{"autosave page-" + std::to_string(id) + " " + c.autosave}));
    ++id;
  }
}

TEST_F(PageControl, RefusedAddressesLeaveNoView) {
  zavo::Prefs p;
  // A blocked host covers its subdomains and the form with a trailing dot, but only at whole
  // labels: "a.b.blocked.example" is refused, while "notblocked.example" at the end of the test is
  // let through.
  p.blocked = {"blocked.example"};
  struct Case {
    std::string url, error;
  } cases[] = {
      {"ftp://site.example/", "Niedozwolony adres"},
      {"about:blank", "Niedozwolony adres"},
      {"https://user@site.example/", "Niedozwolony adres"},
      {"https://ipc.zavo.localhost/", "Niedozwolony adres"},
      {"", "Niedozwolony adres"},
      {"https://blocked.example/", "Witryna zablokowana"},
      {"https://a.b.blocked.example/x", "Witryna zablokowana"},
      {"https://blocked.example./", "Witryna zablokowana"},
  };
  for (auto const& c : cases) {
    // Puts the active policy back to the default before each attempt, so that finding p in place
    // afterwards proves this failed create set it, not the one before.
    zavo::replace_active_prefs(zavo::Prefs{});
    EXPECT_EQ(error_of(run(args("create", 30, c.url, p))), c.error) << c.url;
    EXPECT_FALSE(sim::page_view(engine::PageId{30})) << c.url;
    // The policy and the folder stay even though the create failed.
    EXPECT_EQ(zavo::lock_active_prefs().prefs, p);
  }
  // Checked before the one create that succeeds, so the folder can only come from the refused
  // ones.
  EXPECT_TRUE(fs::is_directory(home_ / "app.zavo.Browse" / "ZavoProfiles" / "0"));
  EXPECT_EQ(value_of(run(args("create", 30, "https://notblocked.example/", p))), "");
}

TEST_F(PageControl, ASecondCreateLeavesTheLiveViewAlone) {
  create(40, "https://first.example/");
  auto before = *sim::page_view(engine::PageId{40});
  sim::clear_calls();
  // Private prefs would lead to another data folder, so an unchanged data_dir shows that the live
  // view was not rebuilt under the new request.
  zavo::Prefs p;
  p.private_ = true;
  auto r = run(args("create", 40, "https://second.example/", p));
  // The text is the engine's own (each layer words it); what counts is that
  // the create fails and the live view keeps its page, profile and scripts.
  EXPECT_FALSE(r);
  auto after = *sim::page_view(engine::PageId{40});
  EXPECT_EQ(after.url, before.url);
  EXPECT_EQ(after.init_script, before.init_script);
  EXPECT_EQ(after.data_dir, before.data_dir);
  sim::drain_ui();
  EXPECT_TRUE(sim::calls().empty());
}

TEST_F(PageControl, ABrokenDataFolderIsTheSystemsError) {
  fs::create_directories(home_ / "app.zavo.Browse");
  // Puts an ordinary file where the profiles folder belongs, so creating the folder beneath it
  // fails in the file system.
  std::ofstream(home_ / "app.zavo.Browse" / "ZavoProfiles") << "not a folder";
  auto r = run(args("create", 41));
  // Looks only for the "(os error " part, since the wording and the number come from the operating
  // system.
  EXPECT_NE(error_of(r).find("(os error "), std::string::npos) << error_of(r);
  EXPECT_FALSE(sim::page_view(engine::PageId{41}));
}

TEST_F(PageControl, PasswordAutosaveFailureIsPrintedNotReported) {
  sim::fail_password_autosave("no password store");
  // Capturing has to begin before the create, because the message is printed while the posted work
  // runs. create() asserts success, so it also shows that the failure does not fail the command.
  testing::internal::CaptureStderr();
  create(42);
  sim::drain_ui();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("WebView2 autofill: no password store\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("[Zavo] WebView2 autofill"), std::string::npos);
}

TEST_F(PageControl, ClosuresForAViewThatIsGoneDoNothing) {
  // The failure is set up on purpose: if the work for the missing view 77 went as far as the
  // autosave call, its message would end up in the captured output.
  sim::fail_password_autosave("no password store");
  testing::internal::CaptureStderr();
  zavo::set_password_autosave(engine::PageId{77}, true);
  zavo::open_download_dialog(engine::PageId{77});
  sim::drain_ui();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(sim::calls().empty());
}

// The extension folder: every entry must be an unpacked extension.
class PageExtensions : public PageControl {
 protected:
  // Extensions lie beside the profiles' data under a different top folder, "ZavoBrowser" and not
  // "app.zavo.Browse", so they are shared by the profiles.
  fs::path dir() { return home_ / "ZavoBrowser" / "Extensions"; }
  // The id is not checked here, since some cases add a folder with a wrong name on purpose. An
  // empty JSON object is enough for a manifest.
  void add_extension(std::string const& id) {
    fs::create_directories(dir() / id);
    std::ofstream(dir() / id / "manifest.json") << "{}";
  }
};

// The id that makes the "extension" operation answer "ready". Another valid id in its place still
// makes a usable folder, but the answer is then "missing".
constexpr char kAdblock[] = "cmedhionkhpnakcndndgjdbohmhepckk";

TEST_F(PageExtensions, FolderRules) {
  EXPECT_FALSE(zavo::find_extensions_dir());  // missing
  fs::create_directories(dir());
  EXPECT_FALSE(zavo::find_extensions_dir());  // empty
  add_extension(kAdblock);
  EXPECT_EQ(zavo::find_extensions_dir(), dir());
  EXPECT_EQ(value_of(run(args("extension"))), "ready");
  add_extension("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaap");
  EXPECT_EQ(zavo::find_extensions_dir(), dir());

  // Each case adds one bad entry next to two good ones, and that alone makes the whole folder
  // unusable. Names must be 32 letters from a to p, which is why the name ending in "p" above is
  // accepted and the one ending in "q" here is not.
  struct Case {
    const char* what;
    std::function<void()> spoil;
    std::function<void()> mend;
  } cases[] = {
      {"stray file", [&] { std::ofstream(dir() / "notes.txt") << "x"; }, [&] { fs::remove(dir() / "notes.txt"); }},
      {"letter past p", [&] { add_extension("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaq"); },
       [&] { fs::remove_all(dir() / "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaq"); }},
      {"upper case", [&] { add_extension("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"); },
       [&] { fs::remove_all(dir() / "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"); }},
      {"31 letters", [&] { add_extension("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"); },
       [&] { fs::remove_all(dir() / "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"); }},
      {"no manifest", [&] { fs::create_directories(dir() / "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"); },
       [&] { fs::remove_all(dir() / "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"); }},
      {"link to a folder",
       [&] {
         // Makes a complete extension, moves it out and links back to it under the same id, so
         // being a link is the only thing wrong with the entry. Mending removes the link and not
         // the folder it points to.
         add_extension("cccccccccccccccccccccccccccccccc");
         fs::rename(dir() / "cccccccccccccccccccccccccccccccc", home_ / "elsewhere");
         fs::create_directory_symlink(home_ / "elsewhere", dir() / "cccccccccccccccccccccccccccccccc");
       },
       [&] { fs::remove(dir() / "cccccccccccccccccccccccccccccccc"); }},
      {"id-named file", [&] { std::ofstream(dir() / "dddddddddddddddddddddddddddddddd") << "x"; },
       [&] { fs::remove(dir() / "dddddddddddddddddddddddddddddddd"); }},
  };
  // The folder is checked again after each mend, so a later case cannot fail merely because of
  // what an earlier one left behind.
  for (auto const& c : cases) {
    c.spoil();
    EXPECT_FALSE(zavo::find_extensions_dir()) << c.what;
    EXPECT_EQ(value_of(run(args("extension"))), "missing") << c.what;
    c.mend();
    EXPECT_EQ(zavo::find_extensions_dir(), dir()) << c.what;
  }
  // A manifest that is itself a folder still counts.
  fs::create_directories(dir() / "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee" / "manifest.json");
  EXPECT_EQ(zavo::find_extensions_dir(), dir());
}

TEST_F(PageExtensions, OnlyOrdinaryTabsLoadExtensions) {
  add_extension(kAdblock);
  create(50);
  EXPECT_EQ(sim::page_view(engine::PageId{50})->extensions_dir, dir().string());
  zavo::Prefs p;
  p.noAddon = true;
  create(51, "https://site.example/", p);
  EXPECT_FALSE(sim::page_view(engine::PageId{51})->extensions_dir);
  // Clears noAddon, so that in the next create privacy is the only reason for having no
  // extensions.
  p = {};
  p.private_ = true;
  create(52, "https://site.example/", p);
  EXPECT_FALSE(sim::page_view(engine::PageId{52})->extensions_dir);
  // The ad-block folder without its store id: present but not "ready".
  fs::rename(dir() / kAdblock, dir() / "ffffffffffffffffffffffffffffffff");
  EXPECT_EQ(value_of(run(args("extension"))), "missing");
  // One stray file and no new view gets extensions.
  fs::rename(dir() / "ffffffffffffffffffffffffffffffff", dir() / kAdblock);
  std::ofstream(dir() / "readme.txt") << "x";
  // The folder is judged anew when a view is made: view 50 got it earlier, and the single stray
  // file is enough to keep it from view 53.
  create(53);
  EXPECT_FALSE(sim::page_view(engine::PageId{53})->extensions_dir);
  // An engine that cannot load extensions never finds the folder.
  fs::remove(dir() / "readme.txt");
  sim::set_extensions_supported(false);
  EXPECT_FALSE(zavo::find_extensions_dir());
  EXPECT_EQ(value_of(run(args("extension"))), "missing");
}

}  // namespace

namespace {

TEST(PageGestures, WordsFollowTheLargerAxis) {
  // The larger axis must move more than 64, so 64 gives nothing and 65 gives "forward". On a tie
  // the vertical axis decides: (80, 80) is "reload" and (-80, -80) is "new", while (90, -89) still
  // goes sideways. Positive dy points down.
  struct Case {
    int dx, dy;
    const char* word;  // nullptr: no gesture
  } cases[] = {
      {64, 0, nullptr}, {-64, 64, nullptr}, {0, 0, nullptr}, {65, 0, "forward"}, {-65, 10, "back"},
      {10, -65, "new"}, {0, 200, "reload"}, {80, 80, "reload"},  {-80, -80, "new"},  {90, -89, "forward"},
  };
  for (auto const& c : cases) {
    auto word = zavo::gesture_word(c.dx, c.dy);
    if (c.word) {
      ASSERT_TRUE(word) << c.dx << "," << c.dy;
      EXPECT_EQ(*word, c.word) << c.dx << "," << c.dy;
    } else {
      EXPECT_FALSE(word) << c.dx << "," << c.dy;
    }
  }
}

}  // namespace

TEST_F(PageControl, GesturesAreHeldBackOnlyWhenTheTabAsksForThem) {
  zavo::Prefs with;
  with.gestures = true;
  // Tab 21 is made first with gestures on. Creating tab 22 then makes the default policy the
  // active one, and 21 must still have its gestures: the setting belongs to the view from when it
  // was made.
  create(21, "https://site.example/", with);
  create(22);
  ASSERT_TRUE(sim::page_view(engine::PageId{21})->right_drag_gestures);
  ASSERT_FALSE(sim::page_view(engine::PageId{22})->right_drag_gestures);
  sim::clear_events();
  EXPECT_EQ(sim::fire_right_drag(engine::PageId{21}, -120, 5), engine::DragVerdict::Gesture);
  // A click: handed back to the page as it came.
  EXPECT_EQ(sim::fire_right_drag(engine::PageId{21}, 30, 20), engine::DragVerdict::Click);
  // 64 on both axes is still within the limit, so this counts as a click. The view without
  // gestures gives no verdict at all for a long drag.
  EXPECT_EQ(sim::fire_right_drag(engine::PageId{21}, 64, -64), engine::DragVerdict::Click);
  EXPECT_EQ(sim::fire_right_drag(engine::PageId{22}, -120, 5), std::nullopt);
  sim::drain_ui();
  auto signals = sim::events_named("signal");
  // Four drags, one signal: only the (-120, 5) on tab 21 became a word, and it goes to the
  // interface window with the tab's id.
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0].label, "shell");
  EXPECT_EQ(signals[0].payload, R"([21,"back",""])");
}

// The spare page view's life: made for a tab without a page, taken by the
// next page view made for its window, data folder and privacy, closed when
// that view is made elsewhere, when its tab closes or when the interface page
// starts again; never two.
TEST_F(PageControl, SpareMadeForATabWithoutAPageAndTakenByItsView) {
  // Answers the devtools calls at once with an empty object, so setting up the shield does not
  // stop at an unanswered first call.
  sim::set_devtools_responder(
      [](sim::DevToolsCall const&) { return sim::DevToolsFate{sim::DevToolsFate::Reply, "{}"}; });
  zavo::Prefs shielded;
  shielded.shield = true;
  ASSERT_EQ(act("spare", 2, shielded), "");
  ASSERT_EQ(act("spare", 2, shielded), "");  // asked again while typing: still the one
  EXPECT_EQ(calls_of("spare-"), (std::vector<std::string>{"spare-make shell " + spare_folder("0")}));

  ASSERT_EQ(act("create", 2, shielded, 0, "https://site.example/"), "");
  auto taken = sim::page_view(engine::PageId{2});
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->from_spare);
  EXPECT_FALSE(sim::spare_page());
  // The view is made as a fresh one would be: same folder, script, keys and shield.
  ASSERT_EQ(act("create", 3, shielded, 0, "https://site.example/"), "");
  auto fresh = sim::page_view(engine::PageId{3});
  EXPECT_FALSE(fresh->from_spare);
  EXPECT_EQ(taken->data_dir, fresh->data_dir);
  EXPECT_EQ(taken->url, fresh->url);
  EXPECT_TRUE(taken->has_key_handler);
  // Only the lengths are compared: each view draws its own bridge host, so the texts differ, but
  // the hosts are equally long.
  EXPECT_EQ(taken->init_script.size(), fresh->init_script.size());
  // Shielding goes on after the command has returned, so the test waits for the calls of both
  // views before counting. The one setBlockedURLs for tab 2 shows that a view made from the spare
  // is shielded too, and not twice.
  ASSERT_TRUE(sim::wait_devtools_calls(4));
  size_t shielding_taken = 0;
  for (auto const& c : sim::devtools_calls())
    if (c.page == engine::PageId{2} && c.method == "Network.setBlockedURLs") ++shielding_taken;
  EXPECT_EQ(shielding_taken, 1u);
  // Taken, it is gone: nothing closed, nothing left over.
  EXPECT_EQ(calls_of("spare-"), (std::vector<std::string>{"spare-make shell " + spare_folder("0")}));
}

TEST_F(PageControl, SpareOneAtATimeForTheLastTabAndProfileAskedFor) {
  zavo::Prefs hidden;
  hidden.private_ = true;
  ASSERT_EQ(act("spare", 2), "");
  ASSERT_EQ(act("spare", 3, {}, 4), "");          // another profile
  ASSERT_EQ(act("spare", 3, hidden, 4), "");      // a private tab of it
  ASSERT_EQ(act("spare", 5, hidden, 4), "");      // the same spare serves another such tab
  // Four requests, three spares: folder "0", then "4", then "4/private-4". The last request comes
  // from a different tab but needs the same window, folder and privacy, so the spare stays. An old
  // spare is closed before the new one is made, which keeps it to one at a time.
  EXPECT_EQ(calls_of("spare-"), (std::vector<std::string>{
                               "spare-make shell " + spare_folder("0"),
                               "spare-close",
                               "spare-make shell " + spare_folder("4"),
                               "spare-close",
                               "spare-make shell " + spare_folder("4/private-4") + " private",
                           }));
  auto spare = sim::spare_page();
  ASSERT_TRUE(spare);
  EXPECT_TRUE(spare->is_private);
  // A private tab's view takes the private spare.
  ASSERT_EQ(act("create", 5, hidden, 4, "https://site.example/"), "");
  EXPECT_TRUE(sim::page_view(engine::PageId{5})->from_spare);
  EXPECT_TRUE(sim::page_view(engine::PageId{5})->is_private);
}

TEST_F(PageControl, SpareClosedWhenNotUsed) {
  // "then" is a plain function pointer, so the lambdas can capture nothing; they work through the
  // fixture's static helpers.
  struct Case {
    char const* what;
    void (*then)();
  } cases[] = {
      {"its tab closed", [] { ASSERT_EQ(act("unspare", 2), ""); }},
      {"the interface page starts again",
       [] { interface_starts(); }},
      {"the page went to another data folder",
       [] {
         // noAddon sends tab 2 to "0/plain-0" while the spare was made for "0". The spare does not
         // fit, so the view is made fresh and the spare is closed rather than kept. Closing the
         // tab afterwards leaves it without a page again.
         zavo::Prefs plain;
         plain.noAddon = true;
         ASSERT_EQ(act("create", 2, plain, 0, "https://site.example/"), "");
         EXPECT_FALSE(sim::page_view(engine::PageId{2})->from_spare);
         ASSERT_EQ(act("close", 2), "");
       }},
  };
  for (auto const& c : cases) {
    // Names the case in failure messages, including those that come from inside the lambda.
    SCOPED_TRACE(c.what);
    sim::clear_calls();
    ASSERT_EQ(act("spare", 2), "");
    c.then();
    EXPECT_FALSE(sim::spare_page());
    EXPECT_EQ(calls_of("spare-"), (std::vector<std::string>{"spare-make shell " + spare_folder("0"), "spare-close"}));
  }
  // Closing when there is none closes nothing.
  sim::clear_calls();
  ASSERT_EQ(act("unspare", 2), "");
  EXPECT_TRUE(calls_of("spare-").empty());
}

TEST_F(PageControl, SpareNoneForATabWithItsPageAndNoneLeftByAGoneProcess) {
  // The tab's page came first (the two requests crossed): no spare for it.
  ASSERT_EQ(act("create", 2, {}, 0, "https://site.example/"), "");
  ASSERT_EQ(act("spare", 2), "");
  EXPECT_TRUE(calls_of("spare-").empty());

  // A spare whose web process went away is not taken, and the next request
  // makes a new one.
  ASSERT_EQ(act("spare", 3), "");
  // The dead spare is forgotten rather than closed, and the create for tab 3 falls back to a fresh
  // view.
  sim::fire_spare_process_gone();
  ASSERT_EQ(act("create", 3, {}, 0, "https://site.example/"), "");
  EXPECT_FALSE(sim::page_view(engine::PageId{3})->from_spare);
  ASSERT_EQ(act("spare", 4), "");
  // The first make is for tab 3 and the second for tab 4, with no "spare-close" between them,
  // because there was no longer a spare to close.
  EXPECT_EQ(calls_of("spare-"), (std::vector<std::string>{"spare-make shell " + spare_folder("0"),
                                                      "spare-make shell " + spare_folder("0")}));
}
