/*
 * Stands in for the native window layer: one detached thread plays the ui thread and runs posted
 * closures in order, while windows and views are mere records in maps. Window operations change a
 * record and append a line to a call log that tests read back. Events and dialogs are queued in
 * the same state, and a condition variable wakes the tests waiting for them. The closure queue and
 * the state have separate mutexes, so a running closure may lock the state or post more work.
 */
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "base/error_texts.h"
#include "engine/sim/sim.h"
#include "engine/ui_thread.h"

namespace {

struct Ui {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  // True while a closure that has already left the queue is still running; without it drain_ui
  // would take an empty queue for finished work.
  bool busy = false;
  std::thread::id id;

  Ui() {
    // Started in the body, once the members above exist. No closure can run before id is set,
    // since posting needs ui(), which returns only after this constructor.
    std::thread t([this] { loop(); });
    id = t.get_id();
    t.detach();
  }

  void loop() {
    std::unique_lock lock(mutex);
    for (;;) {
      cv.wait(lock, [this] { return !queue.empty(); });
      auto fn = std::move(queue.front());
      queue.pop_front();
      // Set under the same lock as the pop, so nobody sees the queue empty and the thread idle in
      // between.
      busy = true;
      // Released for the call, because fn may post again and the mutex is not recursive.
      lock.unlock();
      fn();
      // Destroys the captures here, unlocked and still busy: their destructors may post, and
      // drain_ui waits for them too.
      fn = nullptr;
      lock.lock();
      busy = false;
      cv.notify_all();
    }
  }
};

Ui& ui() {
  // Never deleted, as the detached thread uses it until the process ends.
  static Ui* u = new Ui();
  return *u;
}

struct Window {
  std::string title;
  bool fullscreen = false;
  bool minimized = false;
  bool maximized = false;
};

struct State {
  std::mutex mutex;
  std::condition_variable cv;
  std::map<std::string, Window> windows;
  std::map<std::string, std::string> views;  // label -> window label
  std::vector<sim::Event> events;
  std::vector<std::string> calls;
  // Taken by the next window_op alone; focus_view, reload_interface and the dialogs ignore it.
  std::optional<std::string> fail_next;
  std::optional<engine::InterfaceViewSpec> interface_view;
  std::deque<std::pair<sim::PendingDialog, std::function<void(std::optional<std::string>)>>> dialogs;
};

State& state() {
  static State* s = new State();
  return *s;
}

// Shared path of the window operations: pending failure, lookup, change, log line. apply runs
// under the state lock, so it must not call anything that locks the state again, such as
// record_call. A failed operation leaves no line.
base::Result<void> window_op(std::string const& label, std::string const& what,
                               std::function<void(Window&)> apply) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Comes before the lookup, so an operation on a missing window uses the failure up as well.
  if (s.fail_next) {
    std::string text = *s.fail_next;
    s.fail_next.reset();
    return base::err(text);
  }
  auto it = s.windows.find(label);
  if (it == s.windows.end()) return base::err(base::no_window_text(label));
  apply(it->second);
  s.calls.push_back(what + " " + label);
  return {};
}

}  // namespace

namespace engine {

// Runs on_ready on the ui thread, waits for it and returns at once with 0 or its error; there is
// no loop that quit would have to end. A missing on_ready counts as success.
base::Result<int> run_app(AppSpec const& spec, int, char**) {
  base::Result<void> ready;
  sim::run_ui([&] { ready = spec.on_ready ? spec.on_ready() : base::Result<void>(); });
  if (!ready) return std::move(ready).take_error();
  return 0;
}

void quit(int status) {
  expect_ui_thread();
  sim::record_call("quit " + std::to_string(status));
}

// Callable from any thread. Even on the ui thread fn is queued, not run inline, so it starts after
// the current closure has ended.
void post_to_ui(std::function<void()> fn) {
  auto& u = ui();
  std::lock_guard lock(u.mutex);
  u.queue.push_back(std::move(fn));
  u.cv.notify_all();
}

bool on_ui_thread() { return std::this_thread::get_id() == ui().id; }

base::Result<void> create_interface_window(WindowSpec const& window, InterfaceViewSpec const& view) {
  expect_ui_thread();
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (s.views.count(window.label)) return base::err(base::view_exists_text(window.label));
  s.windows[window.label].title = window.title;
  // The window's own view carries the window's label, which is how a later creation finds the
  // label taken.
  s.views[window.label] = window.label;
  s.interface_view = view;
  s.calls.push_back("create-window " + window.label + " " + std::to_string(window.width) + "x" +
                    std::to_string(window.height) + " min " + std::to_string(window.min_width) + "x" +
                    std::to_string(window.min_height) + (window.decorated ? " decorated" : " undecorated"));
  return {};
}

base::Result<void> reload_interface(std::string const& label) {
  expect_ui_thread();
  auto& s = state();
  {
    // The lock ends with this block because record_call takes the same mutex.
    std::lock_guard lock(s.mutex);
    if (!s.interface_view || !s.views.count(label)) return base::err("webview not found: " + label);
  }
  sim::record_call("reload-interface " + label);
  return {};
}

bool has_window(std::string const& label) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.windows.count(label) > 0;
}

bool has_view(std::string const& label) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.views.count(label) > 0;
}

std::vector<std::string> view_labels() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  std::vector<std::string> out;
  for (auto const& [label, _] : s.views) out.push_back(label);
  return out;
}

base::Result<void> set_window_title(std::string const& label, std::string const& title) {
  expect_ui_thread();
  return window_op(label, "title", [&](Window& w) { w.title = title; });
}
base::Result<void> unminimize_window(std::string const& label) {
  expect_ui_thread();
  return window_op(label, "unminimize", [](Window& w) { w.minimized = false; });
}
base::Result<void> focus_window(std::string const& label) {
  expect_ui_thread();
  // Nothing to change, but the missing window, the pending failure and the log line still apply.
  return window_op(label, "focus-window", [](Window&) {});
}
base::Result<void> minimize_window(std::string const& label) {
  expect_ui_thread();
  return window_op(label, "minimize", [](Window& w) { w.minimized = true; });
}
base::Result<void> toggle_maximize_window(std::string const& label) {
  expect_ui_thread();
  return window_op(label, "toggle-maximize", [](Window& w) { w.maximized = !w.maximized; });
}
base::Result<void> set_fullscreen(std::string const& label, bool on) {
  expect_ui_thread();
  return window_op(label, on ? "fullscreen-on" : "fullscreen-off", [on](Window& w) { w.fullscreen = on; });
}
base::Result<void> begin_move_drag(std::string const& label) {
  expect_ui_thread();
  return window_op(label, "drag", [](Window&) {});
}
base::Result<void> focus_view(std::string const& label) {
  expect_ui_thread();
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.views.count(label)) return base::err(base::no_view_text(label));
  s.calls.push_back("focus-view " + label);
  return {};
}

void deliver_event(std::string const& label, std::string const& name, std::string const& payload_json) {
  // Delivery is ordered through the ui thread, as in the program.
  post_to_ui([label, name, payload_json] {
    // The strings were captured by copy, since the caller's may be gone when this runs.
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.events.push_back({label, name, payload_json});
    s.cv.notify_all();
  });
}

// Returns at once; done stays queued until answer_dialog takes it, or is dropped uncalled by
// reset.
void show_save_dialog(std::string const& suggested_name, std::function<void(std::optional<std::string>)> done) {
  expect_ui_thread();
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.dialogs.push_back({{sim::DialogKind::Save, suggested_name}, std::move(done)});
  s.cv.notify_all();
}

void show_folder_dialog(std::function<void(std::optional<std::string>)> done) {
  expect_ui_thread();
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.dialogs.push_back({{sim::DialogKind::Folder, ""}, std::move(done)});
  s.cv.notify_all();
}

}  // namespace engine

namespace sim {

void reset() {
  // Lets events already posted arrive first, so that they are cleared here and do not turn up in
  // the next test.
  drain_ui();
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.windows.clear();
  s.views.clear();
  s.events.clear();
  s.calls.clear();
  s.fail_next.reset();
  s.interface_view.reset();
  s.dialogs.clear();
}

void run_ui(std::function<void()> fn) {
  // Posting and waiting here would block the very thread that has to run fn.
  if (engine::on_ui_thread()) {
    fn();
    return;
  }
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  engine::post_to_ui([&] {
    fn();
    // Held through notify_all: m and cv live on the waiter's stack, and the waiter cannot return
    // and destroy them before this lock is released.
    std::lock_guard lock(m);
    done = true;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
}

// Must not be called on the ui thread: the calling closure keeps busy true, so the wait would
// never end.
void drain_ui() {
  auto& u = ui();
  std::unique_lock lock(u.mutex);
  u.cv.wait(lock, [&] { return u.queue.empty() && !u.busy; });
}

std::vector<Event> events() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.events;
}

void clear_events() {
  drain_ui();
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.events.clear();
}

std::vector<Event> events_named(std::string const& name) {
  std::vector<Event> out;
  for (auto& e : events())
    if (e.name == name) out.push_back(e);
  return out;
}

// Counts matching events since the last clear, not new arrivals: with two already logged, a count
// of 2 returns true at once.
bool wait_events(std::string const& name, size_t count, std::chrono::milliseconds timeout) {
  auto& s = state();
  std::unique_lock lock(s.mutex);
  return s.cv.wait_for(lock, timeout, [&] {
    size_t n = 0;
    for (auto& e : s.events) n += e.name == name;
    return n >= count;
  });
}

std::vector<std::string> calls() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.calls;
}

void clear_calls() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.calls.clear();
}

void record_call(std::string line) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.calls.push_back(std::move(line));
  s.cv.notify_all();
}

void add_window(std::string const& label) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Indexing creates a default window, or leaves an existing one with its title and flags.
  s.windows[label];
  s.views[label] = label;
}

void add_view(std::string const& label, std::string const& window_label) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.views[label] = window_label;
}

void remove_view(std::string const& label) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.views.erase(label);
}

std::string window_title(std::string const& label) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.windows.find(label);
  return it == s.windows.end() ? std::string() : it->second.title;
}

bool fullscreen(std::string const& label) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.windows.find(label);
  return it != s.windows.end() && it->second.fullscreen;
}

void fail_next_window_op(std::string text) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.fail_next = std::move(text);
}

std::optional<engine::InterfaceViewSpec> interface_view() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.interface_view;
}

// Only looks at the oldest dialog; it stays first in line until answer_dialog removes it.
std::optional<PendingDialog> wait_dialog(std::chrono::milliseconds timeout) {
  auto& s = state();
  std::unique_lock lock(s.mutex);
  if (!s.cv.wait_for(lock, timeout, [&] { return !s.dialogs.empty(); })) return std::nullopt;
  return s.dialogs.front().first;
}

// Answers the oldest dialog and does nothing when none is open. The callback is posted, not
// awaited, so a test on another thread calls drain_ui before checking its effects.
void answer_dialog(std::optional<std::string> path) {
  std::function<void(std::optional<std::string>)> done;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.dialogs.empty()) return;
    done = std::move(s.dialogs.front().second);
    s.dialogs.pop_front();
  }
  // The answer arrives on the ui thread, as a native dialog's would.
  engine::post_to_ui([done = std::move(done), path = std::move(path)] { done(path); });
}

}  // namespace sim
