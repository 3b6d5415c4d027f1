#pragma once
// The simulated engine that native tests drive: it records what the program
// asked of it and lets a test fire engine events and answer dialogs. It runs
// a real "ui" thread so that thread hand-offs behave as in the program.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace sim {

using namespace std::chrono_literals;

// Clears every window, view, event, dialog and recorded call.
void reset();

// Runs fn on the ui thread and waits for it.
void run_ui(std::function<void()> fn);
// Waits until everything posted to the ui thread so far has run.
void drain_ui();

struct Event {
  std::string label, name, payload;
};
std::vector<Event> events();
void clear_events();
// Waits until `count` events of that name exist (any label); false on timeout.
bool wait_events(std::string const& name, size_t count, std::chrono::milliseconds timeout = 5000ms);
std::vector<Event> events_named(std::string const& name);

// What the program asked of the engine, one line per request, e.g.
// "title shell Zavo", "fullscreen shell 1", "focus-view shell".
std::vector<std::string> calls();
void clear_calls();
void record_call(std::string line);  // for the area layers of the simulator

// A window with its view, as a test sets it up without the setup hook.
void add_window(std::string const& label);
void add_view(std::string const& label, std::string const& window_label);
void remove_view(std::string const& label);
std::string window_title(std::string const& label);
bool fullscreen(std::string const& label);
// Makes the next window operation on any window fail with this text.
void fail_next_window_op(std::string text);

// The interface view created by create_interface_window, for firing its hooks.
std::optional<engine::InterfaceViewSpec> interface_view();

// Dialogs: waits until the program shows one, then answers it.
enum class DialogKind { Save, Folder };
struct PendingDialog {
  DialogKind kind;
  std::string suggested_name;
};
std::optional<PendingDialog> wait_dialog(std::chrono::milliseconds timeout = 5000ms);
void answer_dialog(std::optional<std::string> path);

}  // namespace sim
