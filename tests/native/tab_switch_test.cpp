// Ctrl+Tab in a page against simulated page views: what the interface's
// steps allow native code to swap by itself, and every press it must hand to
// the interface instead.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/sim/page_view_sim.h"
#include "engine/sim/sim.h"
#include "src/accelerator_keys.h"
#include "src/page_views.h"
#include "src/tab_switch.h"

namespace {

// Checks tab switching at three levels: reading a steps argument, choosing the target of one
// press, and a whole key press against the simulated engine. The fixture's tests send steps
// through zavo::control, fire a key at a page, then compare the visible views, the recorded engine
// calls and the events. The steps, the zen flag and the simulator's records are global, so the
// fixture resets them around each test and clears the records once its views stand.
TEST(TabSteps, TheArgumentIsTwoTabIds) {
  auto steps = zavo::read_tab_steps("shell", 4, "[3,5]");
  ASSERT_TRUE(steps) << steps.error();
  EXPECT_EQ(steps->window, "shell");
  EXPECT_EQ(steps->current, 4u);
  EXPECT_EQ(steps->previous, 3u);
  EXPECT_EQ(steps->next, 5u);
  // Zeros are valid input: they mean no neighbour on that side, and the refusal comes later, from
  // step_target.
  EXPECT_TRUE(zavo::read_tab_steps("shell", 4, "[0,0]"));
  // Wrong shape, wrong element type and out-of-range numbers all get the same error text.
  // 4294967296 is 2^32, one more than a uint32_t can hold.
  for (char const* bad : {"", "x", "[]", "[1]", "[1,2,3]", "[-1,2]", "[1.5,2]", "[4294967296,1]", "[\"1\",2]", "{}",
                          "[1,null]"}) {
    auto r = zavo::read_tab_steps("shell", 4, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "Nieprawidłowa kolejność kart") << bad;
  }
}

// Back takes the previous id and forward the next, so from tab 4 with neighbours 3 and 5 the
// targets are 3 and 5. A missing neighbour, or a neighbour equal to the current tab, gives no
// target.
TEST(TabSteps, TheTargetOfAPress) {
  zavo::TabSteps const steps{"shell", 4, 3, 5};
  struct Case {
    zavo::TabSteps steps;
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
    EXPECT_EQ(target ? target->value : 0u, c.target) << c.pressed << " back " << c.back << " zen " << c.zen;
  }
}

// Views 1 (shown, the current tab), 2 and 3 (hidden) in the interface's
// window, with the accelerator keys installed.
class TabSwitch : public ::testing::Test {
 protected:
  // The order matters: the window must exist before its views, the views before their key
  // handlers, and the queued ui work must be drained before the steps are sent.
  void SetUp() override {
    sim::reset();
    sim::reset_pages();
    sim::add_window("shell");
    zavo::zen_active = 0;
    zavo::set_tab_steps({});
    sim::run_ui([&] {
      for (uint32_t id : {1u, 2u, 3u}) {
        engine::ViewSpec spec;
        spec.id = engine::PageId{id};
        spec.url = "https://site" + std::to_string(id) + ".example/";
        spec.shown = id == 1;
        ASSERT_TRUE(engine::create_page_view("shell", {static_cast<int>(id) * 10, 5, 100, 80}, std::move(spec)));
      }
      // Page 1 gets bounds unlike those any view was created with, so a swap can be seen to carry
      // them over to the next page.
      ASSERT_TRUE(engine::set_page_bounds(engine::PageId{1}, {7, 60, 640, 400}));
    });
    for (uint32_t id : {1u, 2u, 3u}) zavo::install_accelerator_keys(engine::PageId{id});
    sim::drain_ui();
    // The argument is previous, then next: forward from 1 goes to 2 and back goes to 3.
    tell(1, "[3,2]");
    sim::clear_calls();
    sim::clear_events();
  }
  void TearDown() override {
    sim::reset_pages();
    zavo::zen_active = 0;
    zavo::set_tab_steps({});
  }

  // The interface's control "steps" from its current tab `id`.
  static void tell(uint32_t id, std::string steps) {
    zavo::ControlArgs a;
    a.caller = "shell";
    a.op = "steps";
    a.id = id;
    a.url = std::move(steps);
    auto r = zavo::control(a);
    ASSERT_TRUE(r) << r.error();
  }
  // The default lparam carries neither kWasDown nor kReleased, so it is a fresh press. The verdict
  // is dereferenced unchecked, so the page needs its key handler installed.
  static engine::KeyVerdict tab(uint32_t page, bool shift = false, uint32_t lparam = 1) {
    return *sim::fire_key(engine::PageId{page}, engine::KeyRecord{9, true, shift, false, lparam});
  }
  static std::vector<uint32_t> shown() {
    std::vector<uint32_t> out;
    for (uint32_t id : {1u, 2u, 3u})
      if (auto v = sim::page_view(engine::PageId{id}); v && v->visible) out.push_back(id);
    return out;
  }
  // The events the interface got, in order, as "name payload".
  static std::vector<std::string> events() {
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
  // Page 2 takes page 1's bounds instead of its own 20 5 100 80, and is shown and focused before
  // page 1 is hidden, so the window is never left without a page.
  EXPECT_EQ(sim::calls(), (std::vector<std::string>{"bounds page-2 7 60 640 400", "show page-2", "focus-view page-2",
                                                    "hide page-1"}));
  EXPECT_EQ(events(), std::vector<std::string>{"switched [1,2]"});
  // Until the interface sends the new tab's steps, a press asks it.
  sim::clear_calls();
  // The stored steps are still those of tab 1, so a press in page 2 finds them stale.
  EXPECT_EQ(tab(2), engine::KeyVerdict::Handled);
  EXPECT_EQ(shown(), std::vector<uint32_t>{2});
  EXPECT_TRUE(sim::calls().empty());
  EXPECT_EQ(events(), (std::vector<std::string>{"switched [1,2]", "signal [2,\"next\",\"\"]"}));
  // Its steps came: Shift goes back.
  tell(2, "[1,3]");
  EXPECT_EQ(tab(2, true), engine::KeyVerdict::Handled);
  EXPECT_EQ(shown(), std::vector<uint32_t>{1});
  EXPECT_EQ(events().back(), "switched [2,1]");
}

TEST_F(TabSwitch, HeldAndReleasedKeysStartNothing) {
  // A repeat or a release is still Handled, so the page does not see it, but it neither swaps
  // views nor sends a signal.
  EXPECT_EQ(tab(1, false, engine::KeyRecord::kWasDown | 1), engine::KeyVerdict::Handled);
  EXPECT_EQ(tab(1, false, engine::KeyRecord::kReleased | engine::KeyRecord::kWasDown | 1), engine::KeyVerdict::Handled);
  EXPECT_EQ(shown(), std::vector<uint32_t>{1});
  EXPECT_TRUE(events().empty());
  // Tab alone, or with Alt (AltGr among them), is the page's.
  EXPECT_EQ(*sim::fire_key(engine::PageId{1}, engine::KeyRecord{9, false, false, false, 1}), engine::KeyVerdict::Pass);
  EXPECT_EQ(*sim::fire_key(engine::PageId{1}, engine::KeyRecord{9, true, false, true, 1}), engine::KeyVerdict::Pass);
}

// Each row changes one condition of the fixture's state. The press must then be swallowed, send
// exactly one signal and leave visibility as arranged.
TEST_F(TabSwitch, WhatNativeCodeCannotSwapGoesToTheInterfaceUntouched) {
  struct Case {
    char const* what;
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
         sim::add_window("other");
         zavo::set_tab_steps({"other", 1, 3, 2});
       },
       1, false, "[1,\"next\",\"\"]", {1}},
  };
  for (auto const& c : cases) {
    // Called by hand so that every row starts from fresh views and steps; the matching TearDown
    // closes the loop.
    SetUp();
    c.arrange();
    sim::drain_ui();
    // Arranging a row may itself show or hide a view, so the records are cleared before the press.
    sim::clear_calls();
    sim::clear_events();
    EXPECT_EQ(tab(c.pressed, c.shift), engine::KeyVerdict::Handled) << c.what;
    EXPECT_EQ(events(), std::vector<std::string>{std::string("signal ") + c.signal}) << c.what;
    EXPECT_EQ(shown(), c.shown) << c.what;
    // Only calls beginning with show or hide are forbidden; others may occur.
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
  a.url = "[3]";
  auto r = zavo::control(a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Nieprawidłowa kolejność kart");
  // The rejected argument leaves the fixture's [3,2] in force, so the press still swaps to page 2.
  EXPECT_EQ(tab(1), engine::KeyVerdict::Handled);
  EXPECT_EQ(shown(), std::vector<uint32_t>{2});
}

}  // namespace
