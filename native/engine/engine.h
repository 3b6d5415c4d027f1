#pragma once
// The one seam between the program and its web engine. Nothing outside
// native/engine/ includes GTK or WebKit: the program links the `gtk` layer,
// the native tests link `sim`, and both define exactly these functions.
//
// Threads: "ui" is the thread that runs run_app(). Every function of the seam
// is one of two kinds, and says which:
//   [ui]          must be called there (debug builds stop a call from any
//                 other thread, see engine/ui_thread.h);
//   [any thread]  safe from any thread, workers included.
// (The vault's key calls are the one exception, [not ui]: they may wait.)
// A function of an area header that says neither is [ui] if its header says so
// for the whole area.
//
// Further areas add their own headers beside this one (page_view.h,
// device.h, vault.h, ...), each defined by both layers.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/once.h"
#include "base/result.h"

namespace engine {

template <class T>
using Result = base::Result<T>;

struct Rect {
  int x = 0;
  int y = 0;
  int width = 1;
  int height = 1;
};

// ---------------------------------------------------------------------------
// Application lifecycle

struct AppSpec {
  std::string app_id;  // the unique-instance name on the session bus
  // The setup hook, [ui], once, when the event loop is ready.
  std::function<base::Result<void>()> on_ready;
  // Another launch handed over its arguments (program path first), [ui].
  std::function<void(std::vector<std::string> args, std::string cwd)> on_second_instance;
};

// Runs the event loop until the program ends and returns its exit status. A
// second launch forwards its arguments to the running instance and returns 0
// without creating a window (also when the hand-over fails). A failure to set
// the application up returns an error (the caller prints it and exits).
base::Result<int> run_app(AppSpec const& spec, int argc, char** argv);

// Ends the event loop; run_app then returns `status`. [ui]
void quit(int status);

// [any thread] Hands a closure to the ui thread. Never blocks.
void post_to_ui(std::function<void()> fn);
// [any thread]
bool on_ui_thread();

// ---------------------------------------------------------------------------
// Windows and web views by label (at most one web view per label).

struct WindowSpec {
  std::string label;
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool decorated = true;
};

// Why a web process went away. The engine restarts nothing by itself: the
// view it served shows nothing new until it is loaded again.
enum class ProcessEnd {
  Crashed,
  MemoryLimit,  // the engine ended it for using too much memory
  ByProgram,    // the program ended it on purpose
};

// One file of the interface, as the shell's scheme serves it.
struct InterfaceFile {
  std::string bytes;
  std::string content_type;
  std::string content_policy;  // the Content-Security-Policy header; empty: none
};

// The interface's web view: the window's only web view, carrying the shell's
// script interface and served from the shell's own scheme.
struct InterfaceViewSpec {
  std::string url;         // first address (shell scheme)
  std::string data_dir;    // persistent data folder (local storage lives here)
  bool software_rendering = false;
  // Called before each navigation of the view; false cancels it. The
  // program's rule of addresses; the layer lets through on its own only the
  // documents of the view's frames, and of the shell's scheme only the loads
  // of the interface the program or the page itself started.
  std::function<bool(std::string const& url)> on_navigation;
  // Called for each new-window request; false refuses it.
  std::function<bool(std::string const& url)> on_new_window;
  // Called when a page load starts (finished = false) or finishes.
  std::function<void(bool finished, std::string const& url)> on_load;
  // [ui] The view's web process went away; the window keeps its last frame
  // and answers nothing until the interface is loaded again.
  std::function<void(ProcessEnd)> on_process_gone;
  // [ui] A call of the interface's script interface that passed the layer's
  // secret check: the caller's label, the command name and its argument text.
  // `reply` takes the value as JSON text, or the error text; dropped, it
  // answers an error.
  std::function<void(std::string caller, std::string name, std::string args_json,
                     base::Once<base::Result<std::string>> reply)>
      on_bridge_call;
  // [ui] The interface host's files by path ("/index.html"); nothing when
  // there is no such file.
  std::function<std::optional<InterfaceFile>(std::string const& path)> serve_file;
};

// [ui] Creates the window and its web view, both carrying spec.label.
base::Result<void> create_interface_window(WindowSpec const& window, InterfaceViewSpec const& view);

// [ui] Loads the interface page of the window `label` again from its first
// address, as a load of the program's own (see create_interface_window).
base::Result<void> reload_interface(std::string const& label);

// [any thread] Which windows and web views exist right now. A worker's answer
// may be out of date by the time it acts on it: the [ui] operation it then
// asks for still fails cleanly when the label has gone.
bool has_window(std::string const& label);
bool has_view(std::string const& label);
std::vector<std::string> view_labels();

// [ui] Window operations; the error is the engine's own text.
base::Result<void> set_window_title(std::string const& label, std::string const& title);
base::Result<void> unminimize_window(std::string const& label);
base::Result<void> focus_window(std::string const& label);
base::Result<void> minimize_window(std::string const& label);
// Maximises the window, or restores it when it is maximised.
base::Result<void> toggle_maximize_window(std::string const& label);
base::Result<void> set_fullscreen(std::string const& label, bool on);
// Starts a system move of the window from the pointer press in progress.
base::Result<void> begin_move_drag(std::string const& label);
// Gives the keyboard focus to the web view with this label.
base::Result<void> focus_view(std::string const& label);

// ---------------------------------------------------------------------------
// Events: a named JSON payload for every web view with that label. [any
// thread]; delivery happens on the ui thread, in the order of the calls.
void deliver_event(std::string const& label, std::string const& name, std::string const& payload_json);

// ---------------------------------------------------------------------------
// Native dialogs. [ui] Shown without blocking the ui thread; `done` runs on the
// ui thread with the chosen path, or nothing when the user cancelled.
void show_save_dialog(std::string const& suggested_name, std::function<void(std::optional<std::string>)> done);
void show_folder_dialog(std::function<void(std::optional<std::string>)> done);

}  // namespace engine
