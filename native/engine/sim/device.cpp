/*
 * Simulates the device operations: launches, hiding and showing windows, and pop-outs. An
 * operation first takes a pending failure, then checks its label where it has one, changes the
 * record and logs a line in the core layer. Pop-out specs are kept whole, so tests can later fire
 * a page's events through the spec's own hooks on the ui thread.
 */
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "base/error_texts.h"
#include "engine/sim/device_sim.h"
#include "engine/sim/sim.h"
#include "engine/ui_thread.h"

namespace {

struct DeviceState {
  // Held while has_window and has_view take the core state's lock, so code holding that one must
  // not call in here.
  std::mutex mutex;
  std::map<std::string, engine::PopoutSpec> popouts;
  std::set<std::string> hidden;
  std::optional<std::string> fail_next;
  std::optional<std::string> fail_popout;
};

DeviceState& device() {
  static DeviceState* s = new DeviceState();
  return *s;
}

// Takes the pending failure, if any; the caller holds the lock.
std::optional<std::string> take_failure(DeviceState& s) {
  // A moved-from optional still holds a value; without the reset the failure would repeat.
  auto f = std::move(s.fail_next);
  s.fail_next.reset();
  return f;
}

}  // namespace

namespace engine {

base::Result<void> open_downloads_folder() {
  {
    auto& s = device();
    std::lock_guard lock(s.mutex);
    if (auto f = take_failure(s)) return base::err(*f);
  }
  // Outside the block, so a failed launch leaves no line.
  sim::record_call("open-downloads");
  return {};
}

base::Result<void> open_default_apps_settings() {
  {
    auto& s = device();
    std::lock_guard lock(s.mutex);
    if (auto f = take_failure(s)) return base::err(*f);
  }
  sim::record_call("open-default-apps");
  return {};
}

// Keeps the views that have a window of their own label: with views main and page-3 inside window
// main, the result is main alone.
std::vector<std::string> window_labels() {
  expect_ui_thread();
  std::vector<std::string> out;
  for (auto& label : view_labels())
    if (has_window(label)) out.push_back(label);
  return out;
}

namespace {
base::Result<void> set_hidden(std::string const& label, bool hide) {
  {
    auto& s = device();
    std::lock_guard lock(s.mutex);
    if (auto f = take_failure(s)) return base::err(*f);
    if (!has_window(label)) return base::err(base::no_window_text(label));
    if (hide) s.hidden.insert(label);
    else s.hidden.erase(label);
  }
  sim::record_call((hide ? "hide " : "show ") + label);
  return {};
}
}  // namespace

base::Result<void> hide_window(std::string const& label) {
  expect_ui_thread();
  return set_hidden(label, true);
}
base::Result<void> show_window(std::string const& label) {
  expect_ui_thread();
  return set_hidden(label, false);
}

base::Result<void> create_popout(PopoutSpec const& spec) {
  expect_ui_thread();
  {
    auto& s = device();
    std::lock_guard lock(s.mutex);
    // Goes before fail_popout and leaves it pending: with both set, the first call returns the
    // device text, the second the pop-out text, and the third can succeed.
    if (auto f = take_failure(s)) return base::err(*f);
    if (s.fail_popout) {
      std::string text = std::move(*s.fail_popout);
      s.fail_popout.reset();
      return base::err(text);
    }
    if (has_view(spec.label)) return base::err(base::window_exists_text(spec.label));
    s.popouts[spec.label] = spec;
  }
  // Registers a window and a view under the label, so a second pop-out of that name is refused
  // above.
  sim::add_window(spec.label);
  sim::record_call("popout " + spec.label + " " + spec.url);
  return {};
}

}  // namespace engine

namespace sim {

void reset_device() {
  auto& s = device();
  std::lock_guard lock(s.mutex);
  s.popouts.clear();
  s.hidden.clear();
  s.fail_next.reset();
  s.fail_popout.reset();
}

void fail_next_device_op(std::string text) {
  auto& s = device();
  std::lock_guard lock(s.mutex);
  s.fail_next = std::move(text);
}

void fail_next_popout(std::string text) {
  auto& s = device();
  std::lock_guard lock(s.mutex);
  s.fail_popout = std::move(text);
}

// Returns a copy, so the hooks run without the lock and may themselves open a pop-out.
std::optional<engine::PopoutSpec> popout(std::string const& label) {
  auto& s = device();
  std::lock_guard lock(s.mutex);
  auto it = s.popouts.find(label);
  if (it == s.popouts.end()) return std::nullopt;
  return it->second;
}

std::optional<engine::NavigationVerdict> fire_popout_navigation(std::string const& label, std::string const& url,
                                                                engine::NavigationPhase phase) {
  auto spec = popout(label);
  if (!spec || !spec->on_navigation) return std::nullopt;
  // Shared with the reply, because a hook may keep the request and answer after this function has
  // returned.
  auto slot = std::make_shared<std::optional<engine::NavigationVerdict>>();
  run_ui([&] {
    engine::NavigationRequest request;
    request.url = url;
    request.phase = phase;
    request.reply = base::Once<engine::NavigationVerdict>([slot](engine::NavigationVerdict v) { *slot = v; },
                                                            engine::NavigationVerdict::Allow);
    spec->on_navigation(std::move(request));
  });
  return *slot;
}

void fire_popout_new_window(std::string const& label, std::string const& url) {
  auto spec = popout(label);
  if (spec && spec->on_new_window) run_ui([&] { spec->on_new_window(engine::NewWindowRequest{url}); });
}

std::vector<std::string> popout_labels() {
  auto& s = device();
  std::lock_guard lock(s.mutex);
  std::vector<std::string> out;
  for (auto& [label, _] : s.popouts) out.push_back(label);
  return out;
}

// Knows only what hide_window and show_window did; an unknown label reads as not hidden.
bool window_hidden(std::string const& label) {
  auto& s = device();
  std::lock_guard lock(s.mutex);
  return s.hidden.count(label) > 0;
}

}  // namespace sim
