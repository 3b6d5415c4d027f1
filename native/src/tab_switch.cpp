#include "src/tab_switch.h"

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>

#include "shell/events.h"
#include "src/accelerator_keys.h"
#include "src/page_hooks.h"

namespace zavo {

namespace {

std::mutex steps_mutex;
TabSteps steps_now;

// Swaps the window's one shown page view `from` for its hidden view `to`, at
// `from`'s place: `to` is shown and given the keys before `from` is hidden, so
// no frame shows the interface between them. Refused (nothing changed) unless
// `from` is the only page view shown in the window: a split view or a page
// stepped aside for the interface goes through the interface.
bool swap_views(std::string const& window, engine::PageId from, engine::PageId to) {
  if (!engine::page_shown(from) || engine::page_shown(to)) return false;
  bool from_here = false, to_here = false;
  for (engine::PageId view : engine::page_views_of(window)) {
    if (view == from) from_here = true;
    else if (view == to) to_here = true;
    else if (engine::page_shown(view)) return false;
  }
  if (!from_here || !to_here) return false;
  auto place = engine::page_bounds(from);
  if (!place || !engine::set_page_bounds(to, *place) || !engine::show_page(to)) return false;
  (void)engine::focus_view(engine::page_label(to));
  (void)engine::hide_page(from);
  return true;
}

}  // namespace

base::Result<TabSteps> read_tab_steps(std::string const& window, uint32_t current, std::string_view text) {
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  auto id = [](nlohmann::json const& v) { return v.is_number_unsigned() && v.get<uint64_t>() <= UINT32_MAX; };
  if (!parsed.is_array() || parsed.size() != 2 || !id(parsed[0]) || !id(parsed[1]))
    return base::err("Nieprawidłowa kolejność kart");
  return TabSteps{window, current, parsed[0].get<uint32_t>(), parsed[1].get<uint32_t>()};
}

void set_tab_steps(TabSteps steps) {
  std::lock_guard lock(steps_mutex);
  steps_now = std::move(steps);
}

TabSteps tab_steps() {
  std::lock_guard lock(steps_mutex);
  return steps_now;
}

std::optional<engine::PageId> step_target(TabSteps const& steps, uint32_t pressed, bool back, bool zen) {
  if (zen || pressed == 0 || steps.current != pressed) return std::nullopt;
  uint32_t target = back ? steps.previous : steps.next;
  if (target == 0 || target == pressed) return std::nullopt;
  return engine::PageId{target};
}

void switch_tab_from_key(uint32_t pressed, bool back) {
  TabSteps steps = tab_steps();
  bool zen = zen_active.load(std::memory_order_relaxed) != 0;
  auto target = step_target(steps, pressed, back, zen);
  if (target && swap_views(steps.window, engine::PageId{pressed}, *target)) {
    // The steps were those of the tab left; the interface sends the new
    // tab's once it has followed, and until then a press asks it.
    set_tab_steps(TabSteps{steps.window, target->value, 0, 0});
    shell::emit(shell::kShellLabel, "switched",
                "[" + std::to_string(pressed) + "," + std::to_string(target->value) + "]");
    return;
  }
  emit_signal(pressed, back ? "prev" : "next", "");
}

}  // namespace zavo
