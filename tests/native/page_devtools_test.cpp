// DevTools calls, tracker blocking, the accelerator keys (Ctrl+Tab's switch
// among them) and zen mode against simulated page views.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <set>

#include "base/clock.h"
#include "engine/sim/page_view_sim.h"
#include "engine/sim/sim.h"
#include "src/accelerator_keys.h"
#include "src/devtools.h"
#include "src/page_hooks.h"
#include "src/page_setup.h"
#include "src/page_views.h"
#include "src/tab_switch.h"

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Each test starts from a reset simulator holding one window, "shell", and one page view with id
// 1. The fixtures further down build on this one and call its SetUp first.
class PageDevTools : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    sim::reset_pages();
    sim::add_window("shell");
    // zen_active belongs to the program and outlives a test. InZenModeTheZenKeysLeave sets it to
    // 1, so it is cleared on both sides of each test.
    zavo::zen_active = 0;
    engine::ViewSpec spec;
    spec.id = engine::PageId{1};
    spec.url = "https://site.example/";
    // The view is created on the ui thread. ASSERT_TRUE returns from the lambda alone, so a
    // failure here is recorded but SetUp itself runs on. The spec is moved away and must not be
    // used afterwards.
    sim::run_ui([&] { ASSERT_TRUE(engine::create_page_view("shell", {0, 0, 10, 10}, std::move(spec))); });
  }
  void TearDown() override {
    sim::reset_pages();
    zavo::zen_active = 0;
  }
  // A success is turned into text as well, so a call that wrongly succeeds fails the comparison
  // and shows its reply, and error() is not read from a good result.
  static std::string error_of(base::Result<json> const& r) { return r ? "<ok " + r->dump() + ">" : r.error(); }
};

TEST_F(PageDevTools, RepliesAreParsedWhateverTheirContent) {
  struct Case {
    std::string reply;
    // std::nullopt means that the call must fail with `error`. That differs from json(nullptr),
    // which is a present value: the reply "null" is a valid answer.
    std::optional<json> value;
    std::string error;
  } cases[] = {
      {"{}", json::object(), ""},
      // A method the engine refused still answers with its error object.
      {R"({"code":-32601,"message":"'X.y' wasn't found"})", json{{"code", -32601}, {"message", "'X.y' wasn't found"}},
       ""},
      {"null", json(nullptr), ""},
      {"", std::nullopt, "Nieprawidłowa odpowiedź WebView2"},
      {"{\"a\":", std::nullopt, "Nieprawidłowa odpowiedź WebView2"},
  };
  for (auto const& c : cases) {
    // The responder refers to the case of this round, so each round installs its own before it
    // makes the call.
    sim::set_devtools_responder([&](sim::DevToolsCall const&) {
      return sim::DevToolsFate{sim::DevToolsFate::Reply, c.reply};
    });
    auto r = zavo::call_devtools_method(engine::PageId{1}, "X.y", {{"k", "v"}});
    // This asks whether a value is expected, not what it holds, so the case with JSON null takes
    // the success branch too.
    if (c.value) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, *c.value);
    } else {
      EXPECT_EQ(error_of(r), c.error);
    }
  }
  // Parameters reach the engine as compact JSON text, without spaces. The last recorded call
  // stands for them all, since each round sends the same ones.
  EXPECT_EQ(sim::devtools_calls().back().params, R"({"k":"v"})");
}

TEST_F(PageDevTools, AClosedChannelEndsTheWaitAtOnce) {
  auto start = std::chrono::steady_clock::now();
  // Drop gives the call up without a reply. The caller must notice that and not sit out its whole
  // time limit.
  sim::set_devtools_responder([](sim::DevToolsCall const&) { return sim::DevToolsFate{sim::DevToolsFate::Drop, ""}; });
  EXPECT_EQ(error_of(zavo::call_devtools_method(engine::PageId{1}, "Network.enable", json::object())),
            "Brak odpowiedzi WebView2");
  // A view that is gone when the call reaches the ui thread.
  EXPECT_EQ(error_of(zavo::call_devtools_method(engine::PageId{99}, "Network.enable", json::object())),
            "Brak odpowiedzi WebView2");
  // Five seconds for both calls together is well below the twelve a silent engine is given, so a
  // wait that ended by its time limit would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(PageDevTools, ALateReplyIsDroppedAfterTwelveSeconds) {
  // The program's clock, moved by the test: twelve seconds pass at once.
  auto const start = std::chrono::steady_clock::now();
  // Atomic, because the test writes it while the thread started below reads it through the clock.
  std::atomic<std::chrono::steady_clock::duration> elapsed{};
  // The clock function refers to the locals `start` and `elapsed`, so it has to be taken out again
  // before this test returns.
  base::set_clock({[&] { return start + elapsed.load(); }, {}});
  // The call blocks its caller until a reply or the time limit, so it runs on a thread of its own
  // while the test moves the clock. No responder is set, so the engine holds the call.
  auto pending = std::async(
      std::launch::async, [] { return zavo::call_devtools_method(engine::PageId{1}, "Page.getLayoutMetrics", json::object()); });
  // The clock may jump only once the call is under way. A call that began counting after the jump
  // would see no time pass, and pending.get() would not return.
  ASSERT_TRUE(sim::wait_devtools_calls(1));
  elapsed = 12s;
  auto r = pending.get();
  auto waited = elapsed.load();
  // The real clock comes back before the checks, while the locals the test clock refers to still
  // exist.
  base::set_clock({});
  EXPECT_EQ(error_of(r), "Brak odpowiedzi WebView2");
  EXPECT_GE(waited, 12s);
  EXPECT_LT(waited, 20s);
  // The engine completes after all: nothing is waiting and nothing breaks.
  EXPECT_TRUE(sim::answer_held_devtools("{}"));
}

TEST_F(PageDevTools, CallsInFlightNeverCross) {
  // Both calls go to the same page and are unanswered at the same time, so a reply handed to the
  // wrong waiter would show in its "for" field.
  auto a = std::async(std::launch::async, [] { return zavo::call_devtools_method(engine::PageId{1}, "A.a", json::object()); });
  // Waiting for the first call to arrive before starting the second fixes their order, which two
  // free threads would not do.
  ASSERT_TRUE(sim::wait_devtools_calls(1));
  auto b = std::async(std::launch::async, [] { return zavo::call_devtools_method(engine::PageId{1}, "B.b", json::object()); });
  ASSERT_TRUE(sim::wait_devtools_calls(2));
  // answer_held_devtools names no call; the replies go out in the order the calls came in. The
  // first therefore belongs to A.a and the second to B.b.
  ASSERT_TRUE(sim::answer_held_devtools(R"({"for":"A"})"));
  ASSERT_TRUE(sim::answer_held_devtools(R"({"for":"B"})"));
  EXPECT_EQ(a.get()->at("for"), "A");
  EXPECT_EQ(b.get()->at("for"), "B");
}

TEST_F(PageDevTools, TrackerBlockingSendsItsListEvenAfterAFailure) {
  // The reply to Network.enable is not JSON, so that call ends in an error. The list must be sent
  // all the same.
  sim::set_devtools_responder([](sim::DevToolsCall const& c) {
    if (c.method == "Network.enable") return sim::DevToolsFate{sim::DevToolsFate::Reply, "not json"};
    return sim::DevToolsFate{sim::DevToolsFate::Reply, "{}"};
  });
  zavo::block_trackers(engine::PageId{1});
  auto calls = sim::devtools_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "Network.enable");
  EXPECT_EQ(calls[0].params, "{}");
  EXPECT_EQ(calls[1].method, "Network.setBlockedURLs");
  auto urls = json::parse(calls[1].params).at("urls");
  // Twelve domains with two patterns each make 24 entries.
  ASSERT_EQ(urls.size(), 24u);
  for (size_t i = 0; i < 12; ++i) {
    std::string domain = zavo::tracker_domains[i];
    // The patterns of domain i stand side by side: i = 1 gives entries 2 and 3. The first pattern
    // covers the domain itself, the second its subdomains, which the first does not match.
    EXPECT_EQ(urls[2 * i], "*://" + domain + "/*");
    EXPECT_EQ(urls[2 * i + 1], "*://*." + domain + "/*");
  }
  // Also after a lost first call.
  sim::set_devtools_responder([](sim::DevToolsCall const& c) {
    if (c.method == "Network.enable") return sim::DevToolsFate{sim::DevToolsFate::Drop, ""};
    return sim::DevToolsFate{sim::DevToolsFate::Reply, "{}"};
  });
  zavo::block_trackers(engine::PageId{1});
  // The record of calls was not cleared in between, so the two from the first run are still in it:
  // 2 + 2 = 4, and index 3 is the second call of this run.
  ASSERT_EQ(sim::devtools_calls().size(), 4u);
  EXPECT_EQ(sim::devtools_calls()[3].method, "Network.setBlockedURLs");
}

// ---------------------------------------------------------------------------
// Keys

engine::KeyRecord key(uint32_t vk, bool ctrl, bool shift, bool alt, uint32_t lparam = 1) {
  // The default lparam of 1 has neither kWasDown nor kReleased set, which makes the record a fresh
  // press.
  return engine::KeyRecord{vk, ctrl, shift, alt, lparam};
}

constexpr uint32_t kRepeat = engine::KeyRecord::kWasDown | 1;
// A release carries kWasDown as well as kReleased, so testing kWasDown alone does not tell a
// release from a repeat.
constexpr uint32_t kRelease = engine::KeyRecord::kReleased | engine::KeyRecord::kWasDown | 1;

TEST(PageKeys, TheKeyTable) {
  // The modifiers must match exactly: key 122 is claimed bare but not with Shift or Ctrl. Key 27
  // is claimed only in zen mode, while key 70 with Ctrl and Shift is claimed in and out of it.
  struct Case {
    engine::KeyRecord key;
    bool zen;
    std::optional<std::string> action;  // the signal kind
  } cases[] = {
      {key(27, false, false, false), true, "leave"},
      {key(27, false, false, false), false, std::nullopt},
      {key(27, true, false, false), true, std::nullopt},
      {key(27, false, true, false), true, std::nullopt},
      {key(70, true, true, false), false, "zen"},
      {key(70, true, true, false), true, "zen"},
      {key(70, true, false, false), false, std::nullopt},
      {key(70, true, true, true), false, std::nullopt},
      // AltGr arrives as Ctrl and Alt together: never claimed.
      {key(70, true, false, true), false, std::nullopt},
      {key(89, true, true, false), false, "pip"},
      {key(89, false, true, false), false, std::nullopt},
      {key(122, false, false, false), false, "zen"},
      {key(122, false, true, false), false, std::nullopt},
      {key(122, true, false, false), true, std::nullopt},
      {key(71, true, true, false), false, std::nullopt},
  };
  for (auto const& c : cases) {
    auto claimed = zavo::claimed_key_action(c.key, c.zen);
    std::optional<std::string> kind;
    // The kind is looked up only for a claimed key. Otherwise `kind` stays empty and equals the
    // std::nullopt of the table.
    if (claimed) kind = std::string(zavo::key_command_kind(*claimed));
    EXPECT_EQ(kind, c.action) << c.key.virtual_key << " " << c.key.ctrl << c.key.shift << c.key.alt << " zen " << c.zen;
  }
}

// Adds the accelerator keys to view 1, so its tests go through the installed handler and the
// events it sends, not just the key table.
class PageKeysOnView : public PageDevTools {
 protected:
  void SetUp() override {
    PageDevTools::SetUp();
    zavo::install_accelerator_keys(engine::PageId{1});
    // Installing only queues the registration for the ui thread. Without this drain the handler
    // might not be there yet when it is checked below.
    sim::drain_ui();
    ASSERT_TRUE(sim::page_view(engine::PageId{1})->has_key_handler);
    // Drops what the setup caused, so the tests can count events from zero.
    sim::clear_events();
  }
};

TEST_F(PageKeysOnView, AHeldKeySendsOnceAndIsSwallowedThroughout) {
  // A press, two repeats and the release are all kept from the page, yet they add up to one "zen"
  // signal. Letting the repeats or the release pass would show the page parts of a key press it
  // never saw begin.
  EXPECT_EQ(sim::fire_key(engine::PageId{1}, key(122, false, false, false)), engine::KeyVerdict::Handled);
  EXPECT_EQ(sim::fire_key(engine::PageId{1}, key(122, false, false, false, kRepeat)), engine::KeyVerdict::Handled);
  EXPECT_EQ(sim::fire_key(engine::PageId{1}, key(122, false, false, false, kRepeat)), engine::KeyVerdict::Handled);
  EXPECT_EQ(sim::fire_key(engine::PageId{1}, key(122, false, false, false, kRelease)), engine::KeyVerdict::Handled);
  // Outside zen mode key 27 has nothing to leave, so the page gets it.
  EXPECT_EQ(sim::fire_key(engine::PageId{1}, key(27, false, false, false)), engine::KeyVerdict::Pass);
  // Two quick presses: two signals.
  EXPECT_EQ(sim::fire_key(engine::PageId{1}, key(89, true, true, false)), engine::KeyVerdict::Handled);
  // The release ends the first press, so the next key down counts as a new one and sends a second
  // "pip".
  EXPECT_EQ(sim::fire_key(engine::PageId{1}, key(89, true, true, false, kRelease)), engine::KeyVerdict::Handled);
  EXPECT_EQ(sim::fire_key(engine::PageId{1}, key(89, true, true, false)), engine::KeyVerdict::Handled);
  // Waiting covers the events that are due; the drain after it lets a surplus one arrive too, so
  // the exact count below would catch it.
  ASSERT_TRUE(sim::wait_events("signal", 3));
  sim::drain_ui();
  auto signals = sim::events_named("signal");
  ASSERT_EQ(signals.size(), 3u);
  // A multiset ignores the order of arrival but still counts equal payloads, so both "pip" signals
  // have to be there.
  std::multiset<std::string> got;
  for (auto& s : signals) got.insert(s.payload);
  EXPECT_EQ(got, (std::multiset<std::string>{"[1,\"zen\",\"\"]", "[1,\"pip\",\"\"]", "[1,\"pip\",\"\"]"}));
  EXPECT_TRUE(sim::events_named("leave").empty());
}

TEST_F(PageKeysOnView, InZenModeTheZenKeysLeave) {
  // The same keys now lead elsewhere: 27, 70 with Ctrl and Shift, and 122 each send "leave" in
  // place of a "zen" signal, while the "pip" key works as before.
  zavo::zen_active = 1;
  EXPECT_EQ(sim::fire_key(engine::PageId{1}, key(27, false, false, false)), engine::KeyVerdict::Handled);
  EXPECT_EQ(sim::fire_key(engine::PageId{1}, key(70, true, true, false)), engine::KeyVerdict::Handled);
  EXPECT_EQ(sim::fire_key(engine::PageId{1}, key(122, false, false, false)), engine::KeyVerdict::Handled);
  EXPECT_EQ(sim::fire_key(engine::PageId{1}, key(89, true, true, false)), engine::KeyVerdict::Handled);
  ASSERT_TRUE(sim::wait_events("leave", 3));
  ASSERT_TRUE(sim::wait_events("signal", 1));
  sim::drain_ui();
  // "leave" names no tab, unlike "signal". This loop would also pass with no events at all, so the
  // count is checked after it.
  for (auto& e : sim::events_named("leave")) EXPECT_EQ(e.payload, "null");
  EXPECT_EQ(sim::events_named("leave").size(), 3u);
  ASSERT_EQ(sim::events_named("signal").size(), 1u);
  EXPECT_EQ(sim::events_named("signal")[0].payload, "[1,\"pip\",\"\"]");
}

TEST_F(PageKeysOnView, AViewClosedBeforeRegistrationGetsNothing) {
  // Capturing starts before the handler is queued and ends after the drain, so a complaint printed
  // by the late registration would be caught.
  testing::internal::CaptureStderr();
  sim::run_ui([] {
    // Both in one turn of the ui thread: the close runs before the handler's.
    zavo::install_accelerator_keys(engine::PageId{1});
    // Installing only queued its work, so the view is closed by the time that work runs. It must
    // then end quietly.
    ASSERT_TRUE(engine::close_page(engine::PageId{1}));
  });
  sim::drain_ui();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// ---------------------------------------------------------------------------
// Ctrl+Tab in a page: what the interface's steps let native code swap by
// itself, and every press it hands to the interface instead.

TEST(TabSteps, TheArgumentIsTwoTabIds) {
  // The previous tab comes first in the text and the next one second; the window and the current
  // tab are passed separately.
  auto steps = zavo::read_tab_steps("shell", 4, "[3,5]");
  ASSERT_TRUE(steps) << steps.error();
  EXPECT_EQ(steps->window, "shell");
  EXPECT_EQ(steps->current, 4u);
  EXPECT_EQ(steps->previous, 3u);
  EXPECT_EQ(steps->next, 5u);
  // Zero is a valid entry and means there is no tab to step to on that side.
  EXPECT_TRUE(zavo::read_tab_steps("shell", 4, "[0,0]"));
  // Among these, 4294967296 is one more than an unsigned 32-bit id can hold. It must be refused,
  // not wrapped round to 0, which would read as "no tab".
  for (char const* bad : {"", "x", "[]", "[1]", "[1,2,3]", "[-1,2]", "[1.5,2]", "[4294967296,1]", "[\"1\",2]", "{}",
                          "[1,null]"}) {
    auto r = zavo::read_tab_steps("shell", 4, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "Nieprawidłowa kolejność kart") << bad;
  }
}

TEST(TabSteps, TheTargetOfAPress) {
  // The current tab is 4, so Ctrl+Tab leads to 5 and with Shift to 3.
  zavo::TabSteps const steps{"shell", 4, 3, 5};
  struct Case {
    zavo::TabSteps steps;
    // The page the key was pressed in. It has to equal steps.current, or the steps describe
    // another tab's neighbours.
    uint32_t pressed;
    bool back, zen;
    uint32_t target;  // 0: through the interface
  } cases[] = {
      {steps, 4, false, false, 5},
      {steps, 4, true, false, 3},
      // Zen mode is left by the interface first.
      {steps, 4, false, true, 0},
      // A press in another page than the one the steps are for: they are stale.
      {steps, 3, false, false, 0},
      {steps, 0, false, false, 0},
      {{"shell", 4, 0, 5}, 4, true, false, 0},
      {{"shell", 4, 3, 0}, 4, false, false, 0},
      {{"shell", 4, 4, 4}, 4, false, false, 0},
      {{}, 0, false, false, 0},
  };
  for (auto const& c : cases) {
    auto target = zavo::step_target(c.steps, c.pressed, c.back, c.zen);
    // An empty target is mapped to 0, which the table uses for a press left to the interface.
    EXPECT_EQ(target ? target->value : 0u, c.target) << c.pressed << " back " << c.back << " zen " << c.zen;
  }
}

// Views 1 (shown, the current tab, at 7,60 640x400), 2 and 3 (hidden) in the
// interface's window, with the accelerator keys installed and the steps of
// tab 1 told.
class TabSwitch : public PageDevTools {
 protected:
  void SetUp() override {
    PageDevTools::SetUp();
    // The steps are program state kept outside the simulator, so those of an earlier test are
    // cleared here.
    zavo::set_tab_steps({});
    sim::run_ui([&] {
      for (uint32_t id : {2u, 3u}) {
        engine::ViewSpec spec;
        spec.id = engine::PageId{id};
        spec.url = "https://site" + std::to_string(id) + ".example/";
        spec.shown = false;
        // Views 2 and 3 start at 20,5 and 30,5 with another size than view 1, so a swap that
        // forgot to move the new view would be noticed.
        ASSERT_TRUE(engine::create_page_view("shell", {static_cast<int>(id) * 10, 5, 100, 80}, std::move(spec)));
      }
      ASSERT_TRUE(engine::set_page_bounds(engine::PageId{1}, {7, 60, 640, 400}));
    });
    for (uint32_t id : {1u, 2u, 3u}) zavo::install_accelerator_keys(engine::PageId{id});
    sim::drain_ui();
    // Previous is 3 and next is 2, so a plain press in view 1 goes to view 2.
    tell(1, "[3,2]");
    // The setup itself made engine calls. With them cleared, a test can compare the whole list of
    // calls.
    sim::clear_calls();
    sim::clear_events();
  }
  void TearDown() override {
    PageDevTools::TearDown();
    zavo::set_tab_steps({});
  }

  // The interface's control "steps" from its current tab `id`.
  static void tell(uint32_t id, std::string steps) {
    zavo::ControlArgs a;
    a.caller = "shell";
    a.op = "steps";
    a.id = id;
    // The steps travel as text in the url field of the control, next to the current tab's id.
    a.url = std::move(steps);
    auto r = zavo::control(a);
    ASSERT_TRUE(r) << r.error();
  }
  static engine::KeyVerdict tab(uint32_t page, bool shift = false, uint32_t lparam = 1) {
    return *sim::fire_key(engine::PageId{page}, engine::KeyRecord{9, true, shift, false, lparam});
  }
  // Ids come out in the order 1, 2, 3, whichever view was shown first, and a closed view is left
  // out.
  static std::vector<uint32_t> shown() {
    std::vector<uint32_t> out;
    for (uint32_t id : {1u, 2u, 3u})
      if (auto v = sim::page_view(engine::PageId{id}); v && v->visible) out.push_back(id);
    return out;
  }
  // The events the interface got, in order, as "name payload".
  static std::vector<std::string> events() {
    // Events are queued on the ui thread; reading them without a drain could miss the latest.
    sim::drain_ui();
    std::vector<std::string> out;
    for (auto const& e : sim::events()) out.push_back(e.name + " " + e.payload);
    return out;
  }
};

TEST_F(TabSwitch, APressSwapsTheViewsAtOnceTheNewOneFirst) {
  EXPECT_EQ(tab(1), engine::KeyVerdict::Handled);
  // Done inside the key event, before anything else runs on the ui thread.
  EXPECT_EQ(shown(), std::vector<uint32_t>{2});
  // The new view is moved into the old one's place while still hidden, then shown and focused, and
  // only then is the old one hidden. Hiding first would leave a moment with no page in the window.
  EXPECT_EQ(sim::calls(), (std::vector<std::string>{"bounds page-2 7 60 640 400", "show page-2", "focus-view page-2",
                                                    "hide page-1"}));
  // The payload holds the tab left and the tab now shown, in that order.
  EXPECT_EQ(events(), std::vector<std::string>{"switched [1,2]"});
  // Until the interface sends the new tab's steps, a press asks it.
  sim::clear_calls();
  // The stored steps are still those of tab 1, but this press comes from page 2. They count as
  // stale, so nothing is swapped and the interface gets a "next" signal.
  EXPECT_EQ(tab(2), engine::KeyVerdict::Handled);
  EXPECT_EQ(shown(), std::vector<uint32_t>{2});
  EXPECT_TRUE(sim::calls().empty());
  EXPECT_EQ(events(), (std::vector<std::string>{"switched [1,2]", "signal [2,\"next\",\"\"]"}));
  // Its steps came: Shift goes back.
  tell(2, "[1,3]");
  // The steps for tab 2 name 1 as the previous tab, so Shift leads back to view 1. The old events
  // are still listed, hence the look at the last one.
  EXPECT_EQ(tab(2, true), engine::KeyVerdict::Handled);
  EXPECT_EQ(shown(), std::vector<uint32_t>{1});
  EXPECT_EQ(events().back(), "switched [2,1]");
}

TEST_F(TabSwitch, HeldAndReleasedKeysStartNothing) {
  // A repeat and a release are swallowed like the press itself, but neither swaps a view nor sends
  // an event. Holding the keys therefore does not run through the tabs.
  EXPECT_EQ(tab(1, false, engine::KeyRecord::kWasDown | 1), engine::KeyVerdict::Handled);
  EXPECT_EQ(tab(1, false, engine::KeyRecord::kReleased | engine::KeyRecord::kWasDown | 1), engine::KeyVerdict::Handled);
  EXPECT_EQ(shown(), std::vector<uint32_t>{1});
  EXPECT_TRUE(events().empty());
  // Tab alone, or with Alt (AltGr among them), is the page's.
  EXPECT_EQ(*sim::fire_key(engine::PageId{1}, engine::KeyRecord{9, false, false, false, 1}), engine::KeyVerdict::Pass);
  EXPECT_EQ(*sim::fire_key(engine::PageId{1}, engine::KeyRecord{9, true, false, true, 1}), engine::KeyVerdict::Pass);
}

TEST_F(TabSwitch, WhatNativeCodeCannotSwapGoesToTheInterfaceUntouched) {
  struct Case {
    char const* what;
    // Runs after the normal setup and spoils one condition of a native swap, so each case shows
    // that this condition alone sends the press to the interface.
    std::function<void()> arrange;
    uint32_t pressed;
    bool shift;
    char const* signal;
    std::vector<uint32_t> shown;
  } cases[] = {
      {"no steps for the tab", [] { tell(1, "[0,0]"); }, 1, false, "[1,\"next\",\"\"]", {1}},
      {"stale steps", [] { tell(2, "[1,3]"); }, 1, true, "[1,\"prev\",\"\"]", {1}},
      {"zen mode", [] { zavo::zen_active = 1; }, 1, false, "[1,\"next\",\"\"]", {1}},
      {"the next view closed meanwhile",
       [] { sim::run_ui([] { ASSERT_TRUE(engine::close_page(engine::PageId{2})); }); }, 1, false,
       "[1,\"next\",\"\"]", {1}},
      {"a split view",
       [] { sim::run_ui([] { ASSERT_TRUE(engine::show_page(engine::PageId{3})); }); }, 1, false,
       "[1,\"next\",\"\"]", {1, 3}},
      {"the target already shown",
       [] { sim::run_ui([] { ASSERT_TRUE(engine::show_page(engine::PageId{2})); }); }, 1, false,
       "[1,\"next\",\"\"]", {1, 2}},
      {"the page stepped aside for the interface",
       [] { sim::run_ui([] { ASSERT_TRUE(engine::hide_page(engine::PageId{1})); }); }, 1, false,
       "[1,\"next\",\"\"]", {}},
      {"a view of another window",
       [] {
         // The steps still fit tab 1, and only their window differs from "shell", where the views
         // are.
         sim::add_window("other");
         zavo::set_tab_steps({"other", 1, 3, 2});
       },
       1, false, "[1,\"next\",\"\"]", {1}},
  };
  for (auto const& c : cases) {
    // The fixture's own SetUp and TearDown are called for each case, so closed views, zen mode or
    // changed steps do not reach the next one.
    SetUp();
    c.arrange();
    sim::drain_ui();
    // Some arrangements show or hide views themselves. Their calls must not be mistaken for a swap
    // in the check below.
    sim::clear_calls();
    sim::clear_events();
    EXPECT_EQ(tab(c.pressed, c.shift), engine::KeyVerdict::Handled) << c.what;
    // The whole list is compared, so a "switched" event beside the signal would fail as well.
    EXPECT_EQ(events(), std::vector<std::string>{std::string("signal ") + c.signal}) << c.what;
    EXPECT_EQ(shown(), c.shown) << c.what;
    for (auto const& call : sim::calls())
      EXPECT_TRUE(call.rfind("show", 0) != 0 && call.rfind("hide", 0) != 0) << c.what << ": " << call;
    TearDown();
  }
}

TEST_F(TabSwitch, ABadStepsArgumentKeepsTheLastOnes) {
  zavo::ControlArgs a;
  a.caller = "shell";
  a.op = "steps";
  a.id = 1;
  // One id where two are needed. The control must refuse it before it touches the stored steps.
  a.url = "[3]";
  auto r = zavo::control(a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Nieprawidłowa kolejność kart");
  // The press still works by the steps "[3,2]" from SetUp: next is 2, so view 2 is shown.
  EXPECT_EQ(tab(1), engine::KeyVerdict::Handled);
  EXPECT_EQ(shown(), std::vector<uint32_t>{2});
}

}  // namespace
