// The spare page view's life through the control command: made for a tab
// without a page, taken by the next page view made for its window, data
// folder and privacy, closed when that view is made elsewhere, when its tab
// closes or when the interface page starts again; never two.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "data_home.h"
#include "engine/sim/page_view_sim.h"
#include "engine/sim/sim.h"
#include "src/main.h"
#include "src/page_views.h"
#include "src/prefs.h"

namespace fs = std::filesystem;

namespace {

class SpareView : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    sim::reset_pages();
    sim::add_window("shell");
    zavo::replace_active_prefs(zavo::Prefs{});
  }
  void TearDown() override {
    interface_starts();  // no spare outlives its test
    sim::reset_pages();
    zavo::replace_active_prefs(zavo::Prefs{});
  }

  // The interface page's load begins (a reload, a profile switch), reported on the ui thread.
  static void interface_starts() {
    engine::post_to_ui([] { zavo::on_interface_page_load(false, "zavo://zavo.localhost/"); });
    sim::drain_ui();
  }
  static std::string run(std::string op, uint32_t id, std::string url = "", zavo::Prefs prefs = {},
                         uint32_t profile = 0) {
    zavo::ControlArgs a;
    a.caller = "shell";
    a.op = std::move(op);
    a.id = id;
    a.profile = profile;
    a.url = std::move(url);
    a.rect[2] = 300;
    a.rect[3] = 200;
    a.prefs = std::move(prefs);
    auto r = zavo::control(a);
    sim::drain_ui();
    return r ? std::string() : r.error();
  }
  static std::vector<std::string> spare_calls() {
    sim::drain_ui();
    std::vector<std::string> out;
    for (auto& c : sim::calls())
      if (c.rfind("spare-", 0) == 0) out.push_back(c);
    return out;
  }
  std::string folder(std::string const& rest) const {
    return (home_ / "app.zavo.Browse" / "ZavoProfiles" / rest).string();
  }

  DataHome data_home_;
  fs::path const home_ = data_home_.path;
};

TEST_F(SpareView, MadeForATabWithoutAPageAndTakenByItsView) {
  sim::set_devtools_responder(
      [](sim::DevToolsCall const&) { return sim::DevToolsFate{sim::DevToolsFate::Reply, "{}"}; });
  zavo::Prefs shielded;
  shielded.shield = true;
  ASSERT_EQ(run("spare", 2, "", shielded), "");
  ASSERT_EQ(run("spare", 2, "", shielded), "");  // asked again while typing: still the one
  EXPECT_EQ(spare_calls(), (std::vector<std::string>{"spare-make shell " + folder("0")}));

  ASSERT_EQ(run("create", 2, "https://site.example/", shielded), "");
  auto taken = sim::page_view(engine::PageId{2});
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->from_spare);
  EXPECT_FALSE(sim::spare_page());
  // The view is made as a fresh one would be: same folder, script, keys and shield.
  ASSERT_EQ(run("create", 3, "https://site.example/", shielded), "");
  auto fresh = sim::page_view(engine::PageId{3});
  EXPECT_FALSE(fresh->from_spare);
  EXPECT_EQ(taken->data_dir, fresh->data_dir);
  EXPECT_EQ(taken->url, fresh->url);
  EXPECT_TRUE(taken->has_key_handler);
  EXPECT_EQ(taken->init_script.size(), fresh->init_script.size());
  ASSERT_TRUE(sim::wait_devtools_calls(4));
  size_t shielding_taken = 0;
  for (auto const& c : sim::devtools_calls())
    if (c.page == engine::PageId{2} && c.method == "Network.setBlockedURLs") ++shielding_taken;
  EXPECT_EQ(shielding_taken, 1u);
  // Taken, it is gone: nothing closed, nothing left over.
  EXPECT_EQ(spare_calls(), (std::vector<std::string>{"spare-make shell " + folder("0")}));
}

TEST_F(SpareView, OneAtATimeForTheLastTabAndProfileAskedFor) {
  zavo::Prefs hidden;
  hidden.private_ = true;
  ASSERT_EQ(run("spare", 2), "");
  ASSERT_EQ(run("spare", 3, "", {}, 4), "");          // another profile
  ASSERT_EQ(run("spare", 3, "", hidden, 4), "");      // a private tab of it
  ASSERT_EQ(run("spare", 5, "", hidden, 4), "");      // the same spare serves another such tab
  EXPECT_EQ(spare_calls(), (std::vector<std::string>{
                               "spare-make shell " + folder("0"),
                               "spare-close",
                               "spare-make shell " + folder("4"),
                               "spare-close",
                               "spare-make shell " + folder("4/private-4") + " private",
                           }));
  auto spare = sim::spare_page();
  ASSERT_TRUE(spare);
  EXPECT_TRUE(spare->is_private);
  // A private tab's view takes the private spare.
  ASSERT_EQ(run("create", 5, "https://site.example/", hidden, 4), "");
  EXPECT_TRUE(sim::page_view(engine::PageId{5})->from_spare);
  EXPECT_TRUE(sim::page_view(engine::PageId{5})->is_private);
}

TEST_F(SpareView, ClosedWhenNotUsed) {
  struct Case {
    char const* what;
    void (*then)();
  } cases[] = {
      {"its tab closed", [] { ASSERT_EQ(run("unspare", 2), ""); }},
      {"the interface page starts again",
       [] { interface_starts(); }},
      {"the page went to another data folder",
       [] {
         zavo::Prefs plain;
         plain.noAddon = true;
         ASSERT_EQ(run("create", 2, "https://site.example/", plain), "");
         EXPECT_FALSE(sim::page_view(engine::PageId{2})->from_spare);
         ASSERT_EQ(run("close", 2), "");
       }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    sim::clear_calls();
    ASSERT_EQ(run("spare", 2), "");
    c.then();
    EXPECT_FALSE(sim::spare_page());
    EXPECT_EQ(spare_calls(), (std::vector<std::string>{"spare-make shell " + folder("0"), "spare-close"}));
  }
  // Closing when there is none closes nothing.
  sim::clear_calls();
  ASSERT_EQ(run("unspare", 2), "");
  EXPECT_TRUE(spare_calls().empty());
}

TEST_F(SpareView, NoneForATabWithItsPageAndNoneLeftByAGoneProcess) {
  // The tab's page came first (the two requests crossed): no spare for it.
  ASSERT_EQ(run("create", 2, "https://site.example/"), "");
  ASSERT_EQ(run("spare", 2), "");
  EXPECT_TRUE(spare_calls().empty());

  // A spare whose web process went away is not taken, and the next request
  // makes a new one.
  ASSERT_EQ(run("spare", 3), "");
  sim::fire_spare_process_gone();
  ASSERT_EQ(run("create", 3, "https://site.example/"), "");
  EXPECT_FALSE(sim::page_view(engine::PageId{3})->from_spare);
  ASSERT_EQ(run("spare", 4), "");
  EXPECT_EQ(spare_calls(), (std::vector<std::string>{"spare-make shell " + folder("0"),
                                                      "spare-make shell " + folder("0")}));
}

}  // namespace
