// DevTools calls, tracker blocking, the accelerator keys and zen mode against
// simulated page views.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

class PageDevTools : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    sim::reset_pages();
    sim::add_window("shell");
    zavo::zen_active = 0;
    engine::ViewSpec spec;
    spec.id = engine::PageId{1};
    spec.url = "https://site.example/";
    sim::run_ui([&] { ASSERT_TRUE(engine::create_page_view("shell", {0, 0, 10, 10}, std::move(spec))); });
  }
  void TearDown() override {
    sim::reset_pages();
    zavo::zen_active = 0;
  }
  static std::string error_of(base::Result<json> const& r) { return r ? "<ok " + r->dump() + ">" : r.error(); }
};

TEST_F(PageDevTools, RepliesAreParsedWhateverTheirContent) {
  struct Case {
    std::string reply;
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
    sim::set_devtools_responder([&](sim::DevToolsCall const&) {
      return sim::DevToolsFate{sim::DevToolsFate::Reply, c.reply};
    });
    auto r = zavo::call_devtools_method(engine::PageId{1}, "X.y", {{"k", "v"}});
    if (c.value) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, *c.value);
    } else {
      EXPECT_EQ(error_of(r), c.error);
    }
  }
  EXPECT_EQ(sim::devtools_calls().back().params, R"({"k":"v"})");
}

TEST_F(PageDevTools, AClosedChannelEndsTheWaitAtOnce) {
  auto start = std::chrono::steady_clock::now();
  sim::set_devtools_responder([](sim::DevToolsCall const&) { return sim::DevToolsFate{sim::DevToolsFate::Drop, ""}; });
  EXPECT_EQ(error_of(zavo::call_devtools_method(engine::PageId{1}, "Network.enable", json::object())),
            "Brak odpowiedzi WebView2");
  // A view that is gone when the call reaches the ui thread.
  EXPECT_EQ(error_of(zavo::call_devtools_method(engine::PageId{99}, "Network.enable", json::object())),
            "Brak odpowiedzi WebView2");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(PageDevTools, ALateReplyIsDroppedAfterTwelveSeconds) {
  // The program's clock, moved by the test: twelve seconds pass at once.
  auto const start = std::chrono::steady_clock::now();
  std::atomic<std::chrono::steady_clock::duration> elapsed{};
  base::set_clock({[&] { return start + elapsed.load(); }, {}});
  auto pending = std::async(
      std::launch::async, [] { return zavo::call_devtools_method(engine::PageId{1}, "Page.getLayoutMetrics", json::object()); });
  ASSERT_TRUE(sim::wait_devtools_calls(1));
  elapsed = 12s;
  auto r = pending.get();
  auto waited = elapsed.load();
  base::set_clock({});
  EXPECT_EQ(error_of(r), "Brak odpowiedzi WebView2");
  EXPECT_GE(waited, 12s);
  EXPECT_LT(waited, 20s);
  // The engine completes after all: nothing is waiting and nothing breaks.
  EXPECT_TRUE(sim::answer_held_devtools("{}"));
}

TEST_F(PageDevTools, CallsInFlightNeverCross) {
  auto a = std::async(std::launch::async, [] { return zavo::call_devtools_method(engine::PageId{1}, "A.a", json::object()); });
  ASSERT_TRUE(sim::wait_devtools_calls(1));
  auto b = std::async(std::launch::async, [] { return zavo::call_devtools_method(engine::PageId{1}, "B.b", json::object()); });
  ASSERT_TRUE(sim::wait_devtools_calls(2));
  ASSERT_TRUE(sim::answer_held_devtools(R"({"for":"A"})"));
  ASSERT_TRUE(sim::answer_held_devtools(R"({"for":"B"})"));
  EXPECT_EQ(a.get()->at("for"), "A");
  EXPECT_EQ(b.get()->at("for"), "B");
}

TEST_F(PageDevTools, TrackerBlockingSendsItsListEvenAfterAFailure) {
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
  ASSERT_EQ(urls.size(), 24u);
  for (size_t i = 0; i < 12; ++i) {
    std::string domain = zavo::tracker_domains[i];
    EXPECT_EQ(urls[2 * i], "*://" + domain + "/*");
    EXPECT_EQ(urls[2 * i + 1], "*://*." + domain + "/*");
  }
  // Also after a lost first call.
  sim::set_devtools_responder([](sim::DevToolsCall const& c) {
    if (c.method == "Network.enable") return sim::DevToolsFate{sim::DevToolsFate::Drop, ""};
    return sim::DevToolsFate{sim::DevToolsFate::Reply, "{}"};
  });
  zavo::block_trackers(engine::PageId{1});
  ASSERT_EQ(sim::devtools_calls().size(), 4u);
  EXPECT_EQ(sim::devtools_calls()[3].method, "Network.setBlockedURLs");
}

// ---------------------------------------------------------------------------
// Keys

engine::KeyRecord key(uint32_t vk, bool ctrl, bool shift, bool alt, uint32_t lparam = 1) {
  return engine::KeyRecord{vk, ctrl, shift, alt, lparam};
}

constexpr uint32_t kRepeat = engine::KeyRecord::kWasDown | 1;
constexpr uint32_t kRelease = engine::KeyRecord::kReleased | engine::KeyRecord::kWasDown | 1;

TEST(PageKeys, TheKeyTable) {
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
    if (claimed) kind = std::string(zavo::key_command_kind(*claimed));
    EXPECT_EQ(kind, c.action) << c.key.virtual_key << " " << c.key.ctrl << c.key.shift << c.key.alt << " zen " << c.zen;
  }
}

class PageKeysOnView : public PageDevTools {
 protected:
  void SetUp() override {
    PageDevTools::SetUp();
    zavo::install_accelerator_keys(engine::PageId{1});
    sim::drain_ui();
    ASSERT_TRUE(sim::page_view(engine::PageId{1})->has_key_handler);
    sim::clear_events();
  }
};

TEST_F(PageKeysOnView, AHeldKeySendsOnceAndIsSwallowedThroughout) {
  EXPECT_EQ(sim::fire_key(engine::PageId{1}, key(122, false, false, false)), engine::KeyVerdict::Handled);
  EXPECT_EQ(sim::fire_key(engine::PageId{1}, key(122, false, false, false, kRepeat)), engine::KeyVerdict::Handled);
  EXPECT_EQ(sim::fire_key(engine::PageId{1}, key(122, false, false, false, kRepeat)), engine::KeyVerdict::Handled);
  EXPECT_EQ(sim::fire_key(engine::PageId{1}, key(122, false, false, false, kRelease)), engine::KeyVerdict::Handled);
  EXPECT_EQ(sim::fire_key(engine::PageId{1}, key(27, false, false, false)), engine::KeyVerdict::Pass);
  // Two quick presses: two signals.
  EXPECT_EQ(sim::fire_key(engine::PageId{1}, key(89, true, true, false)), engine::KeyVerdict::Handled);
  EXPECT_EQ(sim::fire_key(engine::PageId{1}, key(89, true, true, false, kRelease)), engine::KeyVerdict::Handled);
  EXPECT_EQ(sim::fire_key(engine::PageId{1}, key(89, true, true, false)), engine::KeyVerdict::Handled);
  ASSERT_TRUE(sim::wait_events("signal", 3));
  sim::drain_ui();
  auto signals = sim::events_named("signal");
  ASSERT_EQ(signals.size(), 3u);
  std::multiset<std::string> got;
  for (auto& s : signals) got.insert(s.payload);
  EXPECT_EQ(got, (std::multiset<std::string>{"[1,\"zen\",\"\"]", "[1,\"pip\",\"\"]", "[1,\"pip\",\"\"]"}));
  EXPECT_TRUE(sim::events_named("leave").empty());
}

TEST_F(PageKeysOnView, InZenModeTheZenKeysLeave) {
  zavo::zen_active = 1;
  EXPECT_EQ(sim::fire_key(engine::PageId{1}, key(27, false, false, false)), engine::KeyVerdict::Handled);
  EXPECT_EQ(sim::fire_key(engine::PageId{1}, key(70, true, true, false)), engine::KeyVerdict::Handled);
  EXPECT_EQ(sim::fire_key(engine::PageId{1}, key(122, false, false, false)), engine::KeyVerdict::Handled);
  EXPECT_EQ(sim::fire_key(engine::PageId{1}, key(89, true, true, false)), engine::KeyVerdict::Handled);
  ASSERT_TRUE(sim::wait_events("leave", 3));
  ASSERT_TRUE(sim::wait_events("signal", 1));
  sim::drain_ui();
  for (auto& e : sim::events_named("leave")) EXPECT_EQ(e.payload, "null");
  EXPECT_EQ(sim::events_named("leave").size(), 3u);
  ASSERT_EQ(sim::events_named("signal").size(), 1u);
  EXPECT_EQ(sim::events_named("signal")[0].payload, "[1,\"pip\",\"\"]");
}

TEST_F(PageKeysOnView, AViewClosedBeforeRegistrationGetsNothing) {
  testing::internal::CaptureStderr();
  sim::run_ui([] {
    // Both in one turn of the ui thread: the close runs before the handler's.
    zavo::install_accelerator_keys(engine::PageId{1});
    ASSERT_TRUE(engine::close_page(engine::PageId{1}));
  });
  sim::drain_ui();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
