// The gtk layer's registry of windows and web views: its records belong to
// the ui thread, but has_window, has_view and view_labels answer workers
// while the ui thread changes them.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "engine/gtk/gtk_core.h"

namespace {

TEST(GtkRegistry, QuestionsFromManyThreadsWhileViewsComeAndGo) {
  gtkx::register_window("registry-window", nullptr);
  ASSERT_TRUE(gtkx::register_view("registry-window", "registry-window", nullptr));
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> askers;
  for (int t = 0; t < 8; ++t)
    askers.emplace_back([&] {
      while (!stop.load()) {
        (void)engine::has_view("registry-page");
        auto labels = engine::view_labels();
        if (!engine::has_window("registry-window") ||
            std::find(labels.begin(), labels.end(), "registry-window") == labels.end())
          ++wrong;
      }
    });
  for (int i = 0; i < 5000; ++i) {
    ASSERT_TRUE(gtkx::register_view("registry-page", "registry-window", nullptr));
    EXPECT_FALSE(gtkx::register_view("registry-page", "registry-window", nullptr));
    gtkx::register_window("registry-popout", nullptr);
    gtkx::unregister_view("registry-page");
    gtkx::unregister_window("registry-popout");
  }
  stop = true;
  for (auto& t : askers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_FALSE(engine::has_view("registry-page"));
  EXPECT_FALSE(engine::has_window("registry-popout"));
  gtkx::unregister_view("registry-window");
  gtkx::unregister_window("registry-window");
  EXPECT_FALSE(engine::has_window("registry-window"));
}

}  // namespace
