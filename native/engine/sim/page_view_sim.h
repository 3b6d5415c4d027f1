#pragma once
// The simulated page views: what tests see of them and the engine events they
// can fire. Every operation on a page view is also recorded as a call line
// (sim::calls()), for example "navigate page-1 https://a.example/",
// "bounds page-1 10 20 300 200", "eval page-1 history.back()",
// "devtools page-1 Network.enable {}", "answer page-1 navigation cancel".

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/page_view.h"

namespace sim {

using namespace std::chrono_literals;

// Drops every page view, held request and responder (call after sim::reset()).
void reset_pages();

struct PageView {
  std::string window;
  engine::Rect rect;
  bool visible = true;
  std::string url;  // the current address: the first one, then the last navigate or load start
  std::string data_dir;
  bool is_private = false;
  std::string init_script;
  bool autofill = false;
  bool right_drag_gestures = false;
  std::optional<std::string> extensions_dir;
  bool has_key_handler = false;
  bool from_spare = false;  // the spare page view became this view
};
std::optional<PageView> page_view(engine::PageId page);

// The spare page view ("spare-make shell <data folder>[ private]" and
// "spare-close" among the calls), and its web process going away, which
// closes it as the gtk layer does.
struct SparePage {
  std::string window;
  std::string data_dir;
  bool is_private = false;
};
std::optional<SparePage> spare_page();
void fire_spare_process_gone();

// Engine events, each run on the ui thread through the view's hooks. The
// verdicts are what the hook answered before it returned (nothing when it
// kept the request).
std::optional<engine::NavigationVerdict> fire_navigation(engine::PageId page, std::string const& url,
                                                         engine::NavigationPhase phase);
// Kinds by their names; a name that is none of the 16 stands for "Other".
std::optional<engine::PermissionVerdict> fire_permission(engine::PageId page, std::vector<std::string> kinds);
// A download the page started: the verdict when the program answered at
// once; a later answer is recorded as "answer page-1 download <url> allow".
std::optional<engine::DownloadVerdict> fire_download_request(engine::PageId page, std::string const& url,
                                                             std::string const& origin, bool gesture);
// The program's questions to the user ("ask page-1 <what>" among the calls),
// answered oldest first; false when none waits.
size_t pending_prompts();
bool answer_prompt(bool allowed);
void fire_new_window(engine::PageId page, std::string const& url);
void fire_load(engine::PageId page, engine::LoadPhase phase, std::string const& url);
void fire_title(engine::PageId page, std::string const& title);
void fire_download(engine::PageId page, engine::DownloadNotice const& notice);
// The view's web process went away.
void fire_process_gone(engine::PageId page, engine::ProcessEnd why);
// A right-button drag held back by the layer (only views created with
// right_drag_gestures): what the program made of it, nothing when not held.
std::optional<engine::DragVerdict> fire_right_drag(engine::PageId page, int dx, int dy);
// Nothing when the view has no key handler.
std::optional<engine::KeyVerdict> fire_key(engine::PageId page, engine::KeyRecord const& key);

// Whether the engine loads extensions (true unless a test says otherwise).
void set_extensions_supported(bool on);
// Makes set_page_password_autosave fail with this text.
void fail_password_autosave(std::optional<std::string> text);

// DevTools calls: a responder chooses each call's fate; without one, every
// call is held. Held calls can be answered later.
struct DevToolsCall {
  engine::PageId page;
  std::string method, params;
};
struct DevToolsFate {
  enum Kind { Reply, Hold, Drop } kind = Hold;
  std::string text;  // for Reply
};
void set_devtools_responder(std::function<DevToolsFate(DevToolsCall const&)> responder);
std::vector<DevToolsCall> devtools_calls();
bool wait_devtools_calls(size_t count, std::chrono::milliseconds timeout = 5000ms);
// Answers the oldest held call; false when none is held.
bool answer_held_devtools(std::string text);

// Clearing: held until a test finishes it (or answered at once when
// auto-finish is on).
void set_clear_auto_finish(bool on);
bool wait_clear_requests(size_t count, std::chrono::milliseconds timeout = 5000ms);
bool finish_clear(base::Result<void> outcome);

}  // namespace sim
