// The two pools: the worker pool never runs more tasks at once than its
// limit, the blocking pool grows to its limit and refuses past it, and a
// command that waits for a person holds no worker, so short commands go on
// (the sanitizer build runs these too).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "base/once.h"
#include "bridge_call.h"
#include "engine/sim/sim.h"
#include "engine/sim/vault_sim.h"
#include "shell/commands.h"
#include "shell/tasks.h"
#include "src/main.h"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using shell::TaskPool;

// Tasks that hold their thread until the gate opens, counting how many run at once.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  unsigned running = 0, peak = 0, ran = 0;

  std::function<void()> task() {
    return [this] {
      std::unique_lock lock(mutex);
      peak = std::max(peak, ++running);
      cv.notify_all();
      cv.wait(lock, [&] { return open; });
      --running;
      ++ran;
      cv.notify_all();
    };
  }
  bool wait_running(unsigned n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 30s, [&] { return running == n; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

TEST(TaskPools, AQueuePoolRunsAtMostItsLimitAndEveryTaskInLine) {
  Gate gate;
  {
    TaskPool pool(3, 3, TaskPool::WhenFull::Queue);
    for (int i = 0; i < 12; ++i) EXPECT_TRUE(pool.submit(gate.task()));
    EXPECT_LE(pool.threads(), 3u);
    ASSERT_TRUE(gate.wait_running(3));
    EXPECT_EQ(pool.threads(), 3u);
    gate.release();
    // Leaving the scope waits for the tasks still in line.
  }
  EXPECT_EQ(gate.ran, 12u);
  EXPECT_EQ(gate.peak, 3u);
}

TEST(TaskPools, ARefusePoolRunsItsLimitAtOnceThenRefusesAndDropsTheTask) {
  Gate gate;
  TaskPool pool(1, 4, TaskPool::WhenFull::Refuse);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(pool.submit(gate.task()));
  // All four wait at once: none is in line behind another.
  ASSERT_TRUE(gate.wait_running(4));

  std::optional<bool> answered;
  auto reply = std::make_shared<base::Once<bool>>([&](bool ran) { answered = ran; }, false);
  EXPECT_FALSE(pool.submit([reply] { reply->answer(true); }));
  reply.reset();
  EXPECT_EQ(answered, false);  // dropped unrun, its reply answered with the fallback

  gate.release();
  // Threads that have finished take new work again.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  bool accepted = false;
  while (!accepted && std::chrono::steady_clock::now() < deadline) accepted = pool.submit([] {});
  EXPECT_TRUE(accepted);
}

class WaitingCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    sim::reset_vault();
    sim::auto_consent(std::nullopt);
    shell::set_command_handler(zavo::command_dispatcher);
    sim::add_window("shell");
  }
  void TearDown() override { sim::reset_vault(); }
};

// More calls waiting for a dialog or the consent prompt than there are
// workers: a short command still answers while every one of them waits.
TEST_F(WaitingCommands, HoldNoWorkerSoShortCommandsGoOn) {
  struct Kind {
    char const* name;
    json args;
    char const* error;  // once cancelled; none: answers null
  } kinds[] = {
      {"sync_open", json::object(), nullptr},
      {"direct_download", {{"url", "https://example.com/a.bin"}}, nullptr},
      {"hello_key", {{"profile", 1}, {"wrapped", ""}},
       "Nie potwierdzono tożsamości. Sprawdź ustawienia logowania Windows Hello."},
  };
  unsigned const each = shell::worker_limit() + 1;
  ASSERT_LE(3 * each, shell::kBlockingLimit);
  std::vector<std::pair<Kind const*, std::future<bridge_test::Outcome>>> waiting;
  for (auto const& kind : kinds)
    for (unsigned i = 0; i < each; ++i)
      waiting.emplace_back(&kind, bridge_test::start_call("shell", kind.name, kind.args));

  auto quick = bridge_test::start_call("shell", "device_action", json{{"action", "args"}});
  ASSERT_EQ(quick.wait_for(30s), std::future_status::ready);
  auto out = quick.get();
  EXPECT_TRUE(out.ok) << out.error;
  for (auto& [kind, f] : waiting) EXPECT_NE(f.wait_for(0s), std::future_status::ready) << kind->name;

  for (unsigned i = 0; i < 2 * each; ++i) {
    ASSERT_TRUE(sim::wait_dialog(30s));
    sim::answer_dialog(std::nullopt);
  }
  for (unsigned i = 0; i < each; ++i) {
    ASSERT_TRUE(sim::wait_consent_prompt(30s));
    sim::answer_consent(engine::Consent::Canceled);
  }
  for (auto& [kind, f] : waiting) {
    auto result = f.get();
    if (kind->error) {
      EXPECT_FALSE(result.ok) << kind->name;
      EXPECT_EQ(result.error, kind->error);
    } else {
      EXPECT_TRUE(result.ok) << kind->name << ": " << result.error;
      EXPECT_TRUE(result.value.is_null()) << kind->name;
    }
  }
}

}  // namespace
