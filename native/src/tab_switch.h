#pragma once
// Ctrl+Tab and Ctrl+Shift+Tab pressed in a page. The interface tells native
// code, whenever its current tab or the order of its live tabs changes, which
// live page views come before and after the current one; a press then swaps
// the views here on the ui thread at once, the new one shown first, and the
// interface follows ("switched"). Without such an answer the press goes to
// the interface as its "next"/"prev" word.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "engine/page_view.h"

namespace zavo {

// The interface's last word on the window's current tab: the tabs that
// Ctrl+Shift+Tab and Ctrl+Tab show, 0 where the switch must go through the
// interface (a sleeping or failed tab, split view, the stage, a question...).
struct TabSteps {
  std::string window;
  uint32_t current = 0;
  uint32_t previous = 0;
  uint32_t next = 0;
};

// Reads control "steps"'s argument "[previous,next]" (tab ids, 0 for none).
base::Result<TabSteps> read_tab_steps(std::string const& window, uint32_t current, std::string_view text);
// [any thread]
void set_tab_steps(TabSteps steps);
TabSteps tab_steps();

// Pure: the view a press in page `pressed` may show at once, when the steps
// know one for it (never in zen mode, whose exit the interface does first).
std::optional<engine::PageId> step_target(TabSteps const& steps, uint32_t pressed, bool back, bool zen);

// [ui] A fresh press of Ctrl+Tab (back: with Shift) in page `pressed`.
void switch_tab_from_key(uint32_t pressed, bool back);

}  // namespace zavo
