// The seam's thread rules: the registry questions answer any thread while the
// ui thread adds and removes views (the sanitizer build runs this too), and
// debug builds stop a [ui] call made from a worker.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "engine/labels.h"
#include "engine/page_view.h"
#include "engine/sim/page_view_sim.h"
#include "engine/sim/sim.h"
#include "shell/tasks.h"

namespace {

TEST(SeamThreads, RegistryQuestionsFromManyThreadsWhileViewsComeAndGo) {
  sim::reset();
  sim::reset_pages();
  sim::add_window("shell");
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> askers;
  for (int t = 0; t < 8; ++t)
    askers.emplace_back([&] {
      while (!stop.load()) {
        (void)engine::has_view("page-1");
        auto labels = engine::view_labels();
        // The interface view never goes away, whatever the pages do.
        if (!engine::has_window("shell") || std::find(labels.begin(), labels.end(), "shell") == labels.end())
          ++wrong;
      }
    });
  for (int i = 0; i < 200; ++i) {
    sim::run_ui([] {
      engine::ViewSpec spec;
      spec.id = engine::PageId{1};
      spec.url = "https://site.example/";
      ASSERT_TRUE(engine::create_page_view("shell", {0, 0, 10, 10}, std::move(spec)));
      ASSERT_TRUE(engine::close_page(engine::PageId{1}));
    });
  }
  stop = true;
  for (auto& t : askers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_FALSE(engine::has_view("page-1"));
  sim::reset_pages();
}

// The label set that the gtk layer keeps beside its ui-thread records.
TEST(SeamThreads, LabelSetUnderConcurrentChange) {
  engine::LabelSet set;
  ASSERT_TRUE(set.insert("shell"));
  EXPECT_FALSE(set.insert("shell"));
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      std::string mine = "page-" + std::to_string(t);
      for (int i = 0; i < 2000; ++i) {
        set.insert(mine);
        if (!set.contains(mine)) ++wrong;
        set.erase(mine);
      }
    });
  std::thread reader([&] {
    while (!stop.load()) {
      auto all = set.list();
      if (std::find(all.begin(), all.end(), "shell") == all.end()) ++wrong;
    }
  });
  for (auto& t : threads) t.join();
  stop = true;
  reader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(set.list(), std::vector<std::string>{"shell"});
}

// The one hand-off to the ui thread: an answer that nobody gives ends the
// wait with the fallback instead of blocking the worker for ever.
TEST(SeamThreads, WaitOnUiEndsWhenTheAnswerIsDropped) {
  auto answered = shell::run_on_ui([]() -> base::Result<bool> { return engine::on_ui_thread(); });
  ASSERT_TRUE(answered);
  EXPECT_TRUE(*answered);

  auto dropped = shell::wait_on_ui<base::Result<int>>([](base::Once<base::Result<int>>) {},
                                                       base::err(base::kUnansweredText));
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error(), "Polecenie zakończone bez odpowiedzi");

  // An answer given later, from another ui task, is the one that counts.
  auto later = shell::wait_on_ui<base::Result<std::string>>(
      [](base::Once<base::Result<std::string>> done) {
        auto owner = std::make_shared<base::Once<base::Result<std::string>>>(std::move(done));
        engine::post_to_ui([owner] { owner->answer(std::string("later")); });
      },
      base::err(base::kUnansweredText));
  ASSERT_TRUE(later);
  EXPECT_EQ(*later, "later");
}

#if !defined(NDEBUG) || defined(ZAVO_UI_CHECKS)
TEST(SeamThreadsDeathTest, UiCallFromAWorkerStopsDebugBuilds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  sim::reset();
  sim::add_window("shell");
  EXPECT_DEATH((void)engine::set_window_title("shell", "x"), "called off the ui thread");
  EXPECT_DEATH((void)engine::navigate_page(engine::PageId{1}, "https://site.example/"), "called off the ui thread");
}
#endif

}  // namespace
