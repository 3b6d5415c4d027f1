/*
 * Simulates page views as records: engine calls look a view up by the label made from its id,
 * change its record and log a line in the core layer. The fire functions go the other way, running
 * the hooks a view was created with on the ui thread and returning the verdict if one came at
 * once. Requests that need a later answer wait in queues, from which tests answer the oldest. One
 * mutex guards the shared state; hooks, replies and the responder are called without it, since
 * they may call back into this code.
 */
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "base/error_texts.h"
#include "engine/sim/page_view_sim.h"
#include "engine/sim/sim.h"
#include "engine/spare_page.h"
#include "engine/ui_thread.h"

namespace {

// Held by shared_ptr, so a view that is closed from inside its own hook stays alive until that
// hook has returned. hooks is filled before the page enters the map and not changed afterwards,
// which is why it is read without the lock; keys can be replaced later and needs it.
struct Page {
  sim::PageView info;
  engine::PageHooks hooks;
  std::function<engine::KeyVerdict(engine::KeyRecord const&)> keys;
};

struct Pages {
  std::mutex mutex;
  std::condition_variable cv;
  std::map<std::string, std::shared_ptr<Page>> views;
  bool extensions = true;
  // Stays in force for further autosave calls until it is set to nothing or the pages are reset,
  // unlike the one-shot failures of the other layers.
  std::optional<std::string> autosave_error;
  std::function<sim::DevToolsFate(sim::DevToolsCall const&)> responder;
  std::vector<sim::DevToolsCall> devtools;
  // DevTools replies whose responder chose Hold, oldest first.
  std::deque<base::Once<std::optional<std::string>>> held;
  bool clear_auto = false;
  // Counts requests since the last reset, finished ones included, so it does not fall when clears
  // empties.
  size_t clear_requests = 0;
  std::deque<base::Once<base::Result<void>>> clears;
  std::deque<base::Once<bool>> prompts;  // questions to the user, oldest first
  std::optional<sim::SparePage> spare;
};

Pages& pages() {
  static Pages* p = new Pages();
  return *p;
}

std::string rect_text(engine::Rect r) {
  return std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.width) + " " +
         std::to_string(r.height);
}

base::Result<void> not_found(std::string const& label) { return base::err(base::no_page_view_text(label)); }

// Hands out shared ownership; the page may leave the map as soon as the lock is gone, but the
// caller's pointer stays valid.
std::shared_ptr<Page> find(std::string const& label) {
  auto& p = pages();
  std::lock_guard lock(p.mutex);
  auto it = p.views.find(label);
  return it == p.views.end() ? nullptr : it->second;
}

// Runs fn on the record of a live view and records the call line.
base::Result<void> op(std::string const& label, std::string line, std::function<void(sim::PageView&)> fn = {}) {
  {
    auto& p = pages();
    std::lock_guard lock(p.mutex);
    auto it = p.views.find(label);
    if (it == p.views.end()) return not_found(label);
    // Runs under the lock, so fn may only touch the record it is given; a call back into this
    // layer would deadlock.
    if (fn) fn(it->second->info);
  }
  sim::record_call(std::move(line));
  return {};
}

// What fn reads from the record of a live view, or the missing view's text.
template <class F>
auto read_info(engine::PageId id, F fn) -> base::Result<decltype(fn(std::declval<sim::PageView const&>()))> {
  std::string const label = engine::page_label(id);
  auto page = find(label);
  if (!page) return base::err(base::no_page_view_text(label));
  // Locked a second time because find has released the mutex; if the view closes in between, fn
  // reads its last record.
  auto& p = pages();
  std::lock_guard lock(p.mutex);
  return fn(page->info);
}

template <class V>
std::shared_ptr<std::optional<V>> answer_slot() {
  // On the heap and shared with the reply, which may be kept by a hook and answered after the
  // firing function has returned.
  return std::make_shared<std::optional<V>>();
}

// Answers the oldest request of a queue on the ui thread, as the engine
// would; false when none waits.
template <class T, class V>
bool answer_oldest(std::deque<base::Once<T>> Pages::*queue, V value) {
  std::optional<base::Once<T>> request;
  {
    auto& p = pages();
    std::lock_guard lock(p.mutex);
    // The member pointer picks the queue, so prompts, held replies and clears share this code.
    auto& q = p.*queue;
    if (q.empty()) return false;
    // Moved out under the lock and answered after it, because the answer may lead to code that
    // queues the next request.
    request.emplace(std::move(q.front()));
    q.pop_front();
  }
  // run_ui waits, so the answer has been delivered when the caller sees true.
  sim::run_ui([&] { request->answer(std::move(value)); });
  return true;
}

}  // namespace

namespace engine {

void ask_page_user(PageId id, std::string const& what, base::Once<bool> answer) {
  expect_ui_thread();
  std::string const label = page_label(id);
  // A missing view answers no at once, with no log line and no prompt queued.
  if (!find(label)) return answer.answer(false);
  sim::record_call("ask " + label + " " + what);
  auto& p = pages();
  std::lock_guard lock(p.mutex);
  p.prompts.push_back(std::move(answer));
}

// Checks window and label before it changes anything, so a refused creation leaves the spare page
// in place. The record is complete before it is put into the map, and the core layer learns of the
// view last.
base::Result<void> create_page_view(std::string const& window_label, Rect rect, ViewSpec spec) {
  expect_ui_thread();
  if (!has_window(window_label)) return base::err(base::no_window_text(window_label));
  std::string const label = page_label(spec.id);
  if (has_view(label)) return base::err(base::view_exists_text(label));
  auto page = std::make_shared<Page>();
  page->info.window = window_label;
  page->info.rect = shown_rect(rect, 0, 0);
  page->info.url = spec.url;
  page->info.data_dir = spec.data_dir;
  page->info.is_private = spec.is_private;
  page->info.init_script = spec.init_script;
  page->info.autofill = spec.autofill;
  page->info.right_drag_gestures = spec.right_drag_gestures;
  page->info.visible = spec.shown;
  page->info.extensions_dir = spec.extensions_dir;
  // Moves only the hooks; the other fields of spec are still read below.
  page->hooks = std::move(spec.hooks);
  bool spare_closed = false;
  {
    auto& p = pages();
    std::lock_guard lock(p.mutex);
    // As the gtk layer does: a matching spare becomes the view, any other
    // spare is closed.
    if (spec.from_spare && p.spare) {
      auto const& s = *p.spare;
      // Window, data folder and privacy must all agree. A spare made for main without privacy does
      // not serve a private view in main: from_spare stays false and spare-close is logged before
      // page-create. A spec that does not ask for a spare leaves it alone.
      page->info.from_spare = s.window == window_label && s.data_dir == spec.data_dir && s.is_private == spec.is_private;
      spare_closed = !page->info.from_spare;
      p.spare.reset();
    }
    p.views[label] = page;
  }
  if (spare_closed) sim::record_call("spare-close");
  // Adds a view but no window, so has_view finds this label and has_window does not.
  sim::add_view(label, window_label);
  sim::record_call("page-create " + label + " " + rect_text(rect) + " " + spec.url);
  return {};
}

// Follows the map's text order, so page-10 comes before page-2. The id is the text after the first
// five characters: page-12 gives 12.
std::vector<PageId> page_views_of(std::string const& window_label) {
  expect_ui_thread();
  std::vector<PageId> out;
  auto& p = pages();
  std::lock_guard lock(p.mutex);
  for (auto const& [label, page] : p.views) {
    if (page->info.window != window_label) continue;
    // Labels are written by page_label only: "page-" and the id.
    out.push_back(PageId{static_cast<uint32_t>(std::stoul(label.substr(5)))});
  }
  return out;
}

bool page_extensions_supported() {
  auto& p = pages();
  std::lock_guard lock(p.mutex);
  return p.extensions;
}

// Stores the address and logs the line but fires no hook; a test plays the engine's side with
// fire_navigation and fire_load.
base::Result<void> navigate_page(engine::PageId id, std::string const& url) {
  std::string const label = engine::page_label(id);
  expect_ui_thread();
  return op(label, "navigate " + label + " " + url, [&](sim::PageView& v) { v.url = url; });
}

base::Result<std::string> page_url(engine::PageId id) {
  expect_ui_thread();
  return read_info(id, [](sim::PageView const& v) { return v.url; });
}

base::Result<void> reload_page(engine::PageId id) {
  std::string const label = engine::page_label(id);
  expect_ui_thread();
  return op(label, "reload " + label);
}
base::Result<void> show_page(engine::PageId id) {
  std::string const label = engine::page_label(id);
  expect_ui_thread();
  return op(label, "show " + label, [](sim::PageView& v) { v.visible = true; });
}
base::Result<void> hide_page(engine::PageId id) {
  std::string const label = engine::page_label(id);
  expect_ui_thread();
  return op(label, "hide " + label, [](sim::PageView& v) { v.visible = false; });
}
base::Result<void> set_page_bounds(engine::PageId id, Rect rect) {
  std::string const label = engine::page_label(id);
  expect_ui_thread();
  // Adjusted before the line is built, so the log shows the same rect as the record.
  rect = shown_rect(rect, 0, 0);
  return op(label, "bounds " + label + " " + rect_text(rect), [&](sim::PageView& v) { v.rect = rect; });
}

bool page_shown(engine::PageId id) {
  expect_ui_thread();
  auto shown = read_info(id, [](sim::PageView const& v) { return v.visible; });
  // A missing view counts as not shown instead of being an error.
  return shown && *shown;
}

base::Result<Rect> page_bounds(engine::PageId id) {
  expect_ui_thread();
  return read_info(id, [](sim::PageView const& v) { return v.rect; });
}

base::Result<void> close_page(engine::PageId id) {
  std::string const label = engine::page_label(id);
  expect_ui_thread();
  // Declared outside the block so that the last reference, and whatever the hooks captured, is
  // released after the lock. Requests of this view that still wait in the queues stay there.
  std::shared_ptr<Page> gone;
  {
    auto& p = pages();
    std::lock_guard lock(p.mutex);
    auto it = p.views.find(label);
    if (it == p.views.end()) return not_found(label);
    gone = std::move(it->second);
    p.views.erase(it);
  }
  sim::remove_view(label);
  sim::record_call("close " + label);
  return {};
}

base::Result<void> evaluate_in_page(engine::PageId id, std::string const& script) {
  std::string const label = engine::page_label(id);
  expect_ui_thread();
  // The script is logged, not run.
  return op(label, "eval " + label + " " + script);
}

base::Result<void> open_page_inspector(engine::PageId id) {
  std::string const label = engine::page_label(id);
  expect_ui_thread();
  return op(label, "inspector " + label);
}

// Either answers at once, when clear_auto is set, or leaves done waiting for finish_clear. A
// missing view gets its error straight away and is not counted.
void clear_page_data(engine::PageId id, base::Once<base::Result<void>> done) {
  std::string const label = engine::page_label(id);
  expect_ui_thread();
  if (!find(label)) {
    done.answer(not_found(label));
    return;
  }
  sim::record_call("clear " + label);
  auto& p = pages();
  std::unique_lock lock(p.mutex);
  // Counted before any answer, so a test in wait_clear_requests wakes even while the request is
  // still open.
  ++p.clear_requests;
  p.cv.notify_all();
  if (p.clear_auto) {
    // done may start another clear, which would need this mutex.
    lock.unlock();
    done.answer({});
    return;
  }
  p.clears.push_back(std::move(done));
}

base::Result<void> set_page_password_autosave(engine::PageId id, bool on) {
  std::string const label = engine::page_label(id);
  expect_ui_thread();
  std::optional<std::string> error;
  {
    auto& p = pages();
    std::lock_guard lock(p.mutex);
    error = p.autosave_error;
  }
  // Comes before the lookup in op, so with an error set even a missing view reports that text.
  if (error) return base::err(*error);
  return op(label, "autosave " + label + (on ? " 1" : " 0"));
}

base::Result<void> open_page_download_dialog(engine::PageId id) {
  std::string const label = engine::page_label(id);
  expect_ui_thread();
  return op(label, "download-dialog " + label);
}

base::Result<void> install_page_key_handler(engine::PageId id, std::function<KeyVerdict(KeyRecord const&)> handler) {
  std::string const label = engine::page_label(id);
  expect_ui_thread();
  auto page = find(label);
  if (!page) return not_found(label);
  {
    auto& p = pages();
    std::lock_guard lock(p.mutex);
    // Replaces an earlier handler; fire_key copies it under the same lock, so a running handler
    // can be swapped without harm to that call.
    page->keys = std::move(handler);
    page->info.has_key_handler = true;
  }
  sim::record_call("keys " + label);
  return {};
}

// Records the call, then lets the responder decide its fate: Reply answers here, Drop lets the
// reply go unanswered when this function ends, and Hold queues it until answer_held_devtools or
// reset_pages. With no responder a default DevToolsFate decides.
void call_page_devtools(engine::PageId id, std::string const& method, std::string const& params_json,
                        base::Once<std::optional<std::string>> reply) {
  std::string const label = engine::page_label(id);
  expect_ui_thread();
  if (!find(label)) return;  // the owner closes unanswered
  sim::DevToolsCall call{id, method, params_json};
  std::function<sim::DevToolsFate(sim::DevToolsCall const&)> responder;
  {
    auto& p = pages();
    std::lock_guard lock(p.mutex);
    p.devtools.push_back(call);
    p.cv.notify_all();
    // Copied so that it runs without the lock and may read the calls or install its successor.
    responder = p.responder;
  }
  sim::record_call("devtools " + label + " " + method + " " + params_json);
  sim::DevToolsFate fate = responder ? responder(call) : sim::DevToolsFate{};
  switch (fate.kind) {
    case sim::DevToolsFate::Reply:
      reply.answer(std::move(fate.text));
      return;
    case sim::DevToolsFate::Drop:
      return;
    case sim::DevToolsFate::Hold: {
      auto& p = pages();
      std::lock_guard lock(p.mutex);
      p.held.push_back(std::move(reply));
      return;
    }
  }
}



base::Result<void> make_spare_page(std::string const& window_label, std::string const& data_dir, bool is_private) {
  expect_ui_thread();
  // Done before the window check: a call that then fails has still closed the old spare. On
  // success with an old spare the log reads spare-close, then spare-make.
  close_spare_page();
  if (!has_window(window_label)) return base::err(base::no_window_text(window_label));
  {
    auto& p = pages();
    std::lock_guard lock(p.mutex);
    p.spare = sim::SparePage{window_label, data_dir, is_private};
  }
  sim::record_call("spare-make " + window_label + " " + data_dir + (is_private ? " private" : ""));
  return {};
}

void close_spare_page() {
  expect_ui_thread();
  {
    auto& p = pages();
    std::lock_guard lock(p.mutex);
    // No spare means no log line, so make_spare_page can call this every time.
    if (!p.spare) return;
    p.spare.reset();
  }
  sim::record_call("spare-close");
}

bool has_spare_page() {
  expect_ui_thread();
  auto& p = pages();
  std::lock_guard lock(p.mutex);
  return p.spare.has_value();
}

}  // namespace engine

namespace sim {

std::optional<SparePage> spare_page() {
  auto& p = pages();
  std::lock_guard lock(p.mutex);
  return p.spare;
}

// Drops the spare without a spare-close line, so the log tells a lost process from a deliberate
// close.
void fire_spare_process_gone() {
  auto& p = pages();
  std::lock_guard lock(p.mutex);
  p.spare.reset();
}

// Waits for posted work first and so must not be called on the ui thread. The core layer keeps its
// own view labels until sim::reset.
void reset_pages() {
  drain_ui();
  std::map<std::string, std::shared_ptr<Page>> views;
  std::deque<base::Once<std::optional<std::string>>> held;
  std::deque<base::Once<base::Result<void>>> clears;
  std::deque<base::Once<bool>> prompts;
  {
    auto& p = pages();
    std::lock_guard lock(p.mutex);
    // Swapped out rather than cleared: destroying hooks or requests may run code that takes this
    // lock. Locals die in reverse order, so the prompts, clears and held replies go before the
    // views.
    views.swap(p.views);
    held.swap(p.held);
    clears.swap(p.clears);
    prompts.swap(p.prompts);
    p.extensions = true;
    p.autosave_error.reset();
    p.responder = nullptr;
    p.devtools.clear();
    p.clear_auto = false;
    p.clear_requests = 0;
    p.spare.reset();
  }
  // Held requests close here, outside the lock, as a destroyed view's would.
}

std::optional<PageView> page_view(engine::PageId id) {
  std::string const label = engine::page_label(id);
  auto page = find(label);
  if (!page) return std::nullopt;
  auto& p = pages();
  std::lock_guard lock(p.mutex);
  return page->info;
}

// Gives nothing when the view or hook is missing, or when the hook kept the request. A kept
// request that is answered later still logs its answer line, but the caller no longer sees the
// verdict. The view's address is left unchanged.
std::optional<engine::NavigationVerdict> fire_navigation(engine::PageId id, std::string const& url,
                                                         engine::NavigationPhase phase) {
  std::string const label = engine::page_label(id);
  auto page = find(label);
  if (!page || !page->hooks.on_navigation) return std::nullopt;
  auto slot = answer_slot<engine::NavigationVerdict>();
  run_ui([&] {
    engine::NavigationRequest request;
    request.url = url;
    request.phase = phase;
    request.reply = base::Once<engine::NavigationVerdict>(
        [slot, label](engine::NavigationVerdict v) {
          *slot = v;
          record_call("answer " + label + " navigation " +
                      (v == engine::NavigationVerdict::Allow ? "allow" : "cancel"));
        },
        engine::NavigationVerdict::Allow);
    page->hooks.on_navigation(std::move(request));
  });
  return *slot;
}

std::optional<engine::PermissionVerdict> fire_permission(engine::PageId id, std::vector<std::string> kinds) {
  std::string const label = engine::page_label(id);
  auto page = find(label);
  if (!page || !page->hooks.on_permission) return std::nullopt;
  std::string current;
  {
    auto& p = pages();
    std::lock_guard lock(p.mutex);
    // Copied under the lock before the hook runs, so the request carries the address the view had
    // when the event was fired.
    current = page->info.url;
  }
  auto slot = answer_slot<engine::PermissionVerdict>();
  run_ui([&] {
    engine::PermissionRequest request;
    request.page_url = current;
    // A name that is none of the 16 is the engine's "other" kind.
    for (auto const& name : kinds) {
      auto kind = engine::PermissionKind::Other;
      for (int i = 0; i < 16; ++i)
        if (name == engine::kPermissionKindNames[i]) kind = static_cast<engine::PermissionKind>(i);
      // One entry for each name given, in the same order; duplicates stay.
      request.kinds.push_back(kind);
    }
    request.reply = base::Once<engine::PermissionVerdict>(
        [slot, label](engine::PermissionVerdict v) {
          *slot = v;
          record_call("answer " + label + " permission " + (v == engine::PermissionVerdict::Deny ? "deny" : "ask"));
        },
        engine::PermissionVerdict::Ask);
    page->hooks.on_permission(std::move(request));
  });
  return *slot;
}

// The answer line carries the address as well as the label, so several downloads of one view can
// be told apart in the log.
std::optional<engine::DownloadVerdict> fire_download_request(engine::PageId id, std::string const& url,
                                                             std::string const& origin, bool gesture) {
  std::string const label = engine::page_label(id);
  auto page = find(label);
  if (!page || !page->hooks.on_download_request) return std::nullopt;
  auto slot = answer_slot<engine::DownloadVerdict>();
  run_ui([&] {
    engine::DownloadRequest request;
    request.url = url;
    request.page_origin = origin;
    request.gesture = gesture;
    request.reply = base::Once<engine::DownloadVerdict>(
        [slot, label, url](engine::DownloadVerdict v) {
          *slot = v;
          record_call("answer " + label + " download " + url + " " +
                      (v == engine::DownloadVerdict::Allow ? "allow" : "refuse"));
        },
        engine::DownloadVerdict::Refuse);
    page->hooks.on_download_request(std::move(request));
  });
  return *slot;
}

size_t pending_prompts() {
  auto& p = pages();
  std::lock_guard lock(p.mutex);
  return p.prompts.size();
}

// False when no prompt waits; otherwise the oldest is answered before this returns.
bool answer_prompt(bool allowed) { return answer_oldest(&Pages::prompts, allowed); }

void fire_new_window(engine::PageId id, std::string const& url) {
  std::string const label = engine::page_label(id);
  auto page = find(label);
  if (!page || !page->hooks.on_new_window) return;
  run_ui([&] { page->hooks.on_new_window(engine::NewWindowRequest{url}); });
}

void fire_load(engine::PageId id, engine::LoadPhase phase, std::string const& url) {
  std::string const label = engine::page_label(id);
  auto page = find(label);
  if (!page) return;
  // Only Started moves the address, and it does so before the hook, so a hook that asks page_url
  // already gets the new one. This happens even without an on_load hook.
  if (phase == engine::LoadPhase::Started) {
    auto& p = pages();
    std::lock_guard lock(p.mutex);
    page->info.url = url;
  }
  if (page->hooks.on_load) run_ui([&] { page->hooks.on_load(phase, url); });
}

void fire_title(engine::PageId id, std::string const& title) {
  std::string const label = engine::page_label(id);
  auto page = find(label);
  if (page && page->hooks.on_title) run_ui([&] { page->hooks.on_title(title); });
}

void fire_process_gone(engine::PageId id, engine::ProcessEnd why) {
  std::string const label = engine::page_label(id);
  auto page = find(label);
  if (page && page->hooks.on_process_gone) run_ui([&] { page->hooks.on_process_gone(why); });
}

void fire_download(engine::PageId id, engine::DownloadNotice const& notice) {
  std::string const label = engine::page_label(id);
  auto page = find(label);
  if (page && page->hooks.on_download) run_ui([&] { page->hooks.on_download(notice); });
}

std::optional<engine::DragVerdict> fire_right_drag(engine::PageId id, int dx, int dy) {
  std::string const label = engine::page_label(id);
  auto page = find(label);
  // A view created without right_drag_gestures gives nothing, even if it has the hook.
  if (!page || !page->info.right_drag_gestures || !page->hooks.on_right_drag) return std::nullopt;
  engine::DragVerdict verdict = engine::DragVerdict::Click;
  // Capturing locals by reference works because run_ui returns only after the hook has.
  run_ui([&] { verdict = page->hooks.on_right_drag(dx, dy); });
  return verdict;
}

std::optional<engine::KeyVerdict> fire_key(engine::PageId id, engine::KeyRecord const& key) {
  std::string const label = engine::page_label(id);
  auto page = find(label);
  if (!page) return std::nullopt;
  std::function<engine::KeyVerdict(engine::KeyRecord const&)> handler;
  {
    auto& p = pages();
    std::lock_guard lock(p.mutex);
    handler = page->keys;
  }
  // Nothing means no handler was asked, which differs from a handler that answered Pass.
  if (!handler) return std::nullopt;
  engine::KeyVerdict verdict = engine::KeyVerdict::Pass;
  run_ui([&] { verdict = handler(key); });
  return verdict;
}

void set_extensions_supported(bool on) {
  auto& p = pages();
  std::lock_guard lock(p.mutex);
  p.extensions = on;
}

void fail_password_autosave(std::optional<std::string> text) {
  auto& p = pages();
  std::lock_guard lock(p.mutex);
  p.autosave_error = std::move(text);
}

void set_devtools_responder(std::function<DevToolsFate(DevToolsCall const&)> responder) {
  auto& p = pages();
  std::lock_guard lock(p.mutex);
  p.responder = std::move(responder);
}

std::vector<DevToolsCall> devtools_calls() {
  auto& p = pages();
  std::lock_guard lock(p.mutex);
  return p.devtools;
}

// Compares the total since the last reset: with three calls recorded, a count of 2 returns true at
// once. Calls are recorded before the responder runs, so a true result does not mean they were
// answered.
bool wait_devtools_calls(size_t count, std::chrono::milliseconds timeout) {
  auto& p = pages();
  std::unique_lock lock(p.mutex);
  return p.cv.wait_for(lock, timeout, [&] { return p.devtools.size() >= count; });
}

bool answer_held_devtools(std::string text) {
  return answer_oldest(&Pages::held, std::optional<std::string>(std::move(text)));
}

// Affects later requests only; those already waiting still need finish_clear.
void set_clear_auto_finish(bool on) {
  auto& p = pages();
  std::lock_guard lock(p.mutex);
  p.clear_auto = on;
}

// Finished requests count too: after one finished clear, a test waiting for the next one asks for
// 2.
bool wait_clear_requests(size_t count, std::chrono::milliseconds timeout) {
  auto& p = pages();
  std::unique_lock lock(p.mutex);
  return p.cv.wait_for(lock, timeout, [&] { return p.clear_requests >= count; });
}

// Passes outcome to the oldest waiting clear, so a test can play a failure as well as a success;
// false when none waits.
bool finish_clear(base::Result<void> outcome) { return answer_oldest(&Pages::clears, std::move(outcome)); }

}  // namespace sim
