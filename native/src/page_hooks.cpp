/*
 * Turns what a tab's page view reports into events for the interface and verdicts for the engine.
 * page_hooks builds the closures that bind a tab id to the handlers above it; a handler parses the
 * address or record it gets, consults the active preferences where policy matters, and replies.
 * Tab events and download reports are first offered to hold_launch_event and sent at once only if
 * it does not keep them. Preferences are read under the lock that lock_active_prefs returns. The
 * download gates are shared by two hooks, so that a newly committed document clears what was
 * decided for the previous one.
 */
#include "src/page_hooks.h"

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "shell/events.h"
#include "src/accelerator_keys.h"
#include "src/launch_view.h"
#include "src/prefs.h"
#include "src/transfer.h"
#include "src/url.h"
#include "src/web_url.h"

namespace zavo {

// ---------------------------------------------------------------------------
// Events


std::string signal_payload(uint32_t id, std::string_view kind, std::string_view value) {
  // Both strings go through base::json_string, since kind and value can come from a page through a
  // bridge message. Tab 7 with kind "blocked" and no value gives [7,"blocked",""].
  return "[" + std::to_string(id) + "," + base::json_string(kind) + "," + base::json_string(value) + "]";
}

std::string caption_payload(uint32_t id, std::string_view title) {
  return "[" + std::to_string(id) + "," + base::json_string(title) + "]";
}

std::string location_payload(uint32_t id, std::string_view url) {
  nlohmann::json pair = nlohmann::json::array({id, std::string(url)});
  // With the replace handler, bytes that are not valid UTF-8 become U+FFFD; the default handler
  // would throw out of the hook instead.
  return pair.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// A tab's event; the launch view's wait while the interface has not taken it.
void emit_tab_event(uint32_t id, char const* name, std::string payload) {
  // The payload is owned by the closure because a held event runs after this call has returned.
  // The name is kept as a bare pointer, so callers must pass text that lives as long as the
  // program, such as a string literal.
  std::function<void()> send = [name, payload = std::move(payload)] { shell::emit(shell::kShellLabel, name, payload); };
  if (!hold_launch_event(id, send)) send();
}

}  // namespace

void emit_signal(uint32_t id, std::string_view kind, std::string_view value) {
  emit_tab_event(id, "signal", signal_payload(id, kind, value));
}

void emit_leave() { shell::emit(shell::kShellLabel, "leave", "null"); }

// ---------------------------------------------------------------------------
// Navigation

namespace {

struct BridgeMessage {
  std::string kind;
  std::string value;
};

// Only the host decides whether an address is a message; the scheme plays no part. The path
// without its leading slashes is the kind and the first "v" of the query is the value, so
// "/zen?v=1" gives "zen" and "1". Without a "v" the value stays empty.
std::optional<BridgeMessage> bridge_message(url::Url const& u, std::string const& bridge_host) {
  if (!u.host || *u.host != bridge_host) return std::nullopt;
  BridgeMessage m;
  std::string_view path = u.path;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  m.kind = std::string(path);
  if (u.query) {
    for (auto& [name, value] : url::parse_form(*u.query)) {
      if (name == "v") {
        m.value = std::move(value);
        break;
      }
    }
  }
  return m;
}

// Step 1 alone: a bridge message is answered wherever it comes from.
std::optional<engine::NavigationVerdict> bridge_step(uint32_t id, std::string const& bridge_host,
                                                     std::optional<url::Url> const& u) {
  if (!u) return std::nullopt;
  auto message = bridge_message(*u, bridge_host);
  if (!message) return std::nullopt;
  emit_signal(id, message->kind, message->value);
  // Cancelled because the address only carries a message; the tab stays on its current document.
  return engine::NavigationVerdict::Cancel;
}

}  // namespace

// The bridge test comes before the policy lock, so a message is answered whatever the preferences
// say. An address that does not parse is passed on to navigation_rule as an empty optional.
engine::NavigationVerdict on_page_navigation(uint32_t id, std::string const& bridge_host, std::string const& url_text) {
  auto u = url::parse(url_text);
  if (auto bridged = bridge_step(id, bridge_host, u)) return *bridged;

  // The signals go out while the policy is still locked, so the interface
  // sees them in the order the policy decided them.
  auto held = lock_active_prefs();
  switch (navigation_rule(u, held.prefs)) {
    case NavigationRule::Allow:
      return engine::NavigationVerdict::Allow;
    case NavigationRule::NotWeb:
      return engine::NavigationVerdict::Cancel;
    case NavigationRule::Blocked:
      emit_signal(id, "blocked", "");
      return engine::NavigationVerdict::Cancel;
    case NavigationRule::Insecure: {
      // Dereferencing relies on navigation_rule choosing Insecure only for an address that parsed.
      // The http load is cancelled and the interface receives the https address in the "upgrade"
      // signal; if the scheme cannot be changed, the load goes on as it is.
      url::Url secure = *u;
      if (!url::set_scheme(secure, "https")) return engine::NavigationVerdict::Allow;
      emit_signal(id, "upgrade", secure.href());
      return engine::NavigationVerdict::Cancel;
    }
  }
  return engine::NavigationVerdict::Allow;
}

engine::NavigationVerdict on_page_navigation_phase(uint32_t id, std::string const& bridge_host,
                                                   std::string const& url_text, engine::NavigationPhase phase) {
  switch (phase) {
    case engine::NavigationPhase::AnyAction: {
      // WebKit sends sub-frame loads here too and does not say which frame
      // this is: only the bridge test applies; the top-level rules wait for
      // the main-frame response.
      auto bridged = bridge_step(id, bridge_host, url::parse(url_text));
      return bridged ? *bridged : engine::NavigationVerdict::Allow;
    }
    case engine::NavigationPhase::MainFrameResponse:
    case engine::NavigationPhase::TopLevel:
      return on_page_navigation(id, bridge_host, url_text);
  }
  return engine::NavigationVerdict::Allow;
}

// ---------------------------------------------------------------------------
// Permissions, new windows, loads, titles

engine::PermissionVerdict on_permission_request(std::string const& page_url,
                                                std::vector<engine::PermissionKind> const& kinds) {
  std::string origin;
  if (auto u = url::parse(page_url)) origin = u->origin();
  auto held = lock_active_prefs();
  auto it = held.prefs.permissions.find(origin);
  if (it == held.prefs.permissions.end()) return engine::PermissionVerdict::Ask;
  // One refused kind denies the whole request: if camera and microphone are asked for together and
  // only one is listed for the origin, both are denied.
  for (auto kind : kinds) {
    if (std::find(it->second.begin(), it->second.end(), engine::permission_kind_name(kind)) != it->second.end())
      return engine::PermissionVerdict::Deny;
  }
  return engine::PermissionVerdict::Ask;
}

void on_new_window(uint32_t id, std::string const& url_text) {
  auto u = url::parse(url_text);
  if (!u || !is_web_url(*u)) return;
  // The setting is copied out so that the lock is released before the event is sent.
  bool block;
  {
    auto held = lock_active_prefs();
    block = held.prefs.blockPopups;
  }
  if (!block) emit_tab_event(id, "popup", location_payload(id, u->href()));
}

void on_tab_page_load(uint32_t id, std::string const& url_text) {
  emit_tab_event(id, "location", location_payload(id, url_text));
}

void on_title_changed(uint32_t id, std::string const& title) {
  emit_tab_event(id, "caption", caption_payload(id, title));
}

namespace {

FileStage file_stage(engine::DownloadPhase phase) {
  switch (phase) {
    case engine::DownloadPhase::Started:
      return FileStage::Start;
    case engine::DownloadPhase::Finished:
      return FileStage::Done;
    case engine::DownloadPhase::Failed:
      return FileStage::Error;
  }
  return FileStage::Error;
}

}  // namespace

// Offsets of (64, 10) give nothing, (-80, 30) gives "back", and the tie (70, 70) falls through to
// the vertical pair and gives "reload". The returned views point at literals and stay valid.
std::optional<std::string_view> gesture_word(int dx, int dy) {
  int ax = dx < 0 ? -dx : dx;
  int ay = dy < 0 ? -dy : dy;
  if (std::max(ax, ay) < 65) return std::nullopt;
  if (ax > ay) return dx < 0 ? "back" : "forward";
  return dy < 0 ? "new" : "reload";
}

// A download with a user gesture passes at once and leaves the gate untouched. Without one, the
// first from an origin passes, the second raises the question, and later ones queue behind it. The
// answer then settles the queue and further such requests from that origin, until a new document
// clears the gates.
void on_download_request(uint32_t id, DownloadGates& gates, engine::DownloadRequest request) {
  if (request.gesture) return request.reply.answer(engine::DownloadVerdict::Allow);
  auto& gate = gates[request.page_origin];
  if (!gate) gate = std::make_shared<DownloadGate>();
  auto verdict = [](bool allowed) {
    return allowed ? engine::DownloadVerdict::Allow : engine::DownloadVerdict::Refuse;
  };
  if (gate->answer) return request.reply.answer(verdict(*gate->answer));
  if (!gate->passed_one && !gate->asking) {
    gate->passed_one = true;
    return request.reply.answer(engine::DownloadVerdict::Allow);
  }
  // The reply is queued and asking is set before the question is put, so the callback finds both
  // in place however soon it runs.
  gate->waiting.push_back(std::move(request.reply));
  if (gate->asking) return;
  gate->asking = true;
  engine::ask_page_user(engine::PageId{id}, "pobieranie kolejnych plików bez kliknięcia",
                        base::Once<bool>(
                            [gate, verdict](bool allowed) {
                              // The closure shares ownership of the gate, so replies still waiting
                              // are answered even if the map was cleared meanwhile; a new document
                              // then starts with a fresh gate. The queue is moved out first, so
                              // that answering a reply cannot change the vector being walked.
                              gate->asking = false;
                              gate->answer = allowed;
                              auto waiting = std::move(gate->waiting);
                              gate->waiting.clear();
                              for (auto& w : waiting) w.answer(verdict(allowed));
                            },
                            false));
}

// Below the threshold no signal is sent and the engine is told to treat the movement as a plain
// click.
engine::DragVerdict on_right_drag(uint32_t id, int dx, int dy) {
  auto word = gesture_word(dx, dy);
  if (!word) return engine::DragVerdict::Click;
  emit_signal(id, *word, "");
  return engine::DragVerdict::Gesture;
}

void on_page_process_gone(uint32_t id, engine::ProcessEnd why) {
  switch (why) {
    case engine::ProcessEnd::Crashed:
      (void)emit_signal(id, "crash", "");
      return;
    case engine::ProcessEnd::MemoryLimit:
      (void)emit_signal(id, "crash", "memory");
      return;
    // An end the program itself brought about is not reported as a crash.
    case engine::ProcessEnd::ByProgram:
      return;
  }
}

engine::PageHooks page_hooks(uint32_t id, std::string bridge_host, bool is_private) {
  engine::PageHooks hooks;
  hooks.on_navigation = [id, bridge_host = std::move(bridge_host)](engine::NavigationRequest request) {
    request.reply.answer(on_page_navigation_phase(id, bridge_host, request.url, request.phase));
  };
  hooks.on_permission = [](engine::PermissionRequest request) {
    request.reply.answer(on_permission_request(request.page_url, request.kinds));
  };
  hooks.on_new_window = [id](engine::NewWindowRequest const& request) { on_new_window(id, request.url); };
  // Owned jointly by the request and load hooks, so the map lives as long as either closure.
  auto gates = std::make_shared<DownloadGates>();
  hooks.on_download_request = [id, gates](engine::DownloadRequest request) {
    on_download_request(id, *gates, std::move(request));
  };
  hooks.on_load = [id, gates](engine::LoadPhase phase, std::string const& url) {
    // A new document: what the user answered about the last one's downloads
    // no longer holds.
    if (phase == engine::LoadPhase::Committed)
      gates->clear();
    else
      on_tab_page_load(id, url);
  };
  hooks.on_title = [id](std::string const& title) { on_title_changed(id, title); };
  // The engine never waits for the download hook: it always goes on, at the
  // destination it chose.
  hooks.on_download = [id, is_private](engine::DownloadNotice const& notice) {
    // The address and path are copied out of the notice, because a held report may run after the
    // notice is gone.
    std::function<void()> report = [id, is_private, url = notice.url, path = notice.path,
                                    stage = file_stage(notice.phase)] { on_download(id, is_private, url, path, stage); };
    if (!hold_launch_event(id, report)) report();
  };
  hooks.on_right_drag = [id](int dx, int dy) { return on_right_drag(id, dx, dy); };
  hooks.on_process_gone = [id](engine::ProcessEnd why) { on_page_process_gone(id, why); };
  return hooks;
}

}  // namespace zavo
