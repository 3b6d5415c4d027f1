/*
 * Sends commands through the shell's bridge entry to zavo::command_dispatcher and checks which
 * calls are refused, with what text, and when the reply comes. The fixture resets the simulator
 * and installs the dispatcher before each test. Most tests then use the blocking call helper; the
 * last one dispatches by hand on the ui thread, because the moment of the reply is what it
 * measures.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "bridge_call.h"
#include "engine/sim/sim.h"
#include "shell/commands.h"
#include "src/main.h"

namespace {

using json = nlohmann::json;

using bridge_test::call;

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    shell::set_command_handler(zavo::command_dispatcher);
  }
};

// The caller is the permitted one, so only the name can be at fault. The names are near misses:
// another case, a trailing blank, the start of hello_key, and bookmark_profiles with its last
// letter changed.
TEST_F(Dispatch, NamesMatchByLengthThenBytes) {
  for (std::string name : {"Control", "control ", "hello", "", "bookmark_profilez", "xxxxxxxx"}) {
    auto out = call("shell", name, json::object());
    EXPECT_FALSE(out.ok) << name;
    EXPECT_EQ(out.error, shell::no_such_command_text(name)) << name;
  }
}

TEST_F(Dispatch, ArgumentErrorsComeBeforeTheCallerTest) {
  struct Case {
    std::string name;
    json args;
    std::string key;
  } cases[] = {
      {"screenshot", {{"id", 1}, {"thumb", "yes"}}, "thumb"},
      {"control", {{"op", "go"}, {"id", 1}, {"profile", 0}, {"url", ""}, {"rect", {1, 2, 3}}, {"prefs", json::object()}}, "rect"},
      {"control", {{"op", "go"}, {"id", 1}, {"profile", 0}, {"url", ""}, {"rect", {1, 2, 3, 4, 5}}, {"prefs", json::object()}}, "rect"},
      {"transfer_state", {{"id", "a"}, {"mode", 256}}, "mode"},
      {"transfer_state", {{"id", "a"}, {"mode", -1}}, "mode"},
      {"transfer_state", {{"id", "a"}, {"mode", 1.5}}, "mode"},
      {"device_action", json::object(), "action"},
      {"hello_key", {{"profile", 0}}, "wrapped"},
  };
  // page-7 would be refused anyway, so an error naming the argument and the command shows that
  // arguments are read first. Mode 256 fails here, while 255 gets as far as the caller test below.
  for (auto const& c : cases) {
    auto out = call("page-7", c.name, c.args);
    EXPECT_FALSE(out.ok);
    EXPECT_NE(out.error, "Brak dostępu") << c.name;
    EXPECT_NE(out.error.find(c.key), std::string::npos) << out.error;
    EXPECT_NE(out.error.find(c.name), std::string::npos) << out.error;
  }
}

// Each row has well-formed arguments, since a malformed one would fail with its own error before
// the caller is looked at.
TEST_F(Dispatch, OnlyTheInterfaceMayCall) {
  struct Case {
    std::string name;
    json args;
  } cases[] = {
      {"power", json::object()},
      {"clear_clip", {{"sequence", 0}}},
      {"transfer_state", {{"id", "x"}, {"mode", 255}}},
      {"device_action", {{"action", "args"}, {"x", 1}}},
      {"resources", json::object()},
      {"popout", {{"id", 1}, {"profile", 0}}},
      {"screenshot", {{"id", 1}, {"thumb", true}}},
      {"bookmark_profiles", json::object()},
      {"bookmark_data", {{"source", "Chrome"}}},
      {"sync_open", json::object()},
      {"sync_write", {{"token", ""}, {"content", ""}}},
      {"direct_download", {{"url", "https://example.com/"}}},
      {"hello_key", {{"profile", 0}, {"wrapped", ""}}},
      {"control", {{"op", "prefs"}, {"id", 0}, {"profile", 0}, {"url", ""}, {"rect", {0, 0, 1, 1}}, {"prefs", json::object()}}},
  };
  for (std::string caller : {"page-1", "extra-2b1f", "Shell", "shell ", ""}) {
    for (auto const& c : cases) {
      auto out = call(caller, c.name, c.args);
      EXPECT_FALSE(out.ok);
      EXPECT_EQ(out.error, "Brak dostępu") << caller << " " << c.name;
    }
  }
}

// At 16384 characters the call may still fail for another reason, so only the gate's text is ruled
// out. One character more gives the refusal, even for the shell.
TEST_F(Dispatch, WrappedLimitIsPartOfTheGate) {
  auto at = call("shell", "hello_key", {{"profile", 0}, {"wrapped", std::string(16384, 'A')}});
  EXPECT_NE(at.error, "Brak dostępu");
  auto over = call("shell", "hello_key", {{"profile", 0}, {"wrapped", std::string(16385, 'A')}});
  EXPECT_EQ(over.error, "Brak dostępu");
}

TEST_F(Dispatch, SynchronousCommandsSettleInsideTheDispatcherCall) {
  bool settled_inside = false;
  sim::run_ui([&] {
    bool settled = false;
    shell::dispatch_bridge_call("page-1", "power", "{}", shell::Reply([&](base::Result<json>) { settled = true; }));
    // Copied as soon as the dispatcher returns, so a later reply could not make it true.
    settled_inside = settled;
  });
  EXPECT_TRUE(settled_inside);

  // A command with a worker half answers after the dispatcher has returned:
  // the reply notes whether it ran on the dispatching thread while the call
  // was still in progress.
  std::promise<bool> answered_inside;
  std::atomic<bool> dispatching{false};
  std::thread::id dispatcher;
  sim::run_ui([&] {
    dispatcher = std::this_thread::get_id();
    dispatching = true;
    shell::dispatch_bridge_call("page-1", "device_action", R"({"action":"args"})",
                                shell::Reply([&](base::Result<json>) {
                                  // Both halves are needed: a worker may answer while the
                                  // dispatcher is still running, and the ui thread may answer
                                  // after it has returned. Either gives false.
                                  answered_inside.set_value(dispatching.load() &&
                                                            std::this_thread::get_id() == dispatcher);
                                }));
    dispatching = false;
  });
  // Waiting here also keeps the locals the reply captured by reference alive until it has used
  // them.
  EXPECT_FALSE(answered_inside.get_future().get());
}

}  // namespace
