#pragma once
// Internal to the gtk layer: the registry of windows and web views by label,
// shared by the layer's area files (page views, pop-outs, dialogs, ...).
// Everything here runs on the ui thread (the GTK main thread).

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <string>
#include <type_traits>
#include <vector>

#include "base/error_texts.h"
#include "engine/engine.h"
#include "engine/gtk/own.h"

namespace gtkx {

GtkApplication* application();
GtkWindow* window(std::string const& label);
// Every window of the registry, for a walk that may destroy them.
std::vector<GtkWindow*> windows();

// Runs fn(GtkWindow*) on the window of the label, or answers the shell's
// "no window" text; fn returns nothing or a base::Result<void>.
template <class F>
base::Result<void> with_window(std::string const& label, F&& fn) {
  GtkWindow* w = window(label);
  if (!w) return base::err(base::no_window_text(label));
  if constexpr (std::is_void_v<std::invoke_result_t<F, GtkWindow*>>) {
    fn(w);
    return {};
  } else {
    return fn(w);
  }
}

// The last pointer press on a window, so a drag started by the interface can
// become a system move of the window.
struct Press {
  GdkDevice* device = nullptr;
  int button = 0;
  double x = 0, y = 0;
  guint32 time = 0;
  bool on_interface = false;  // the press fell on the interface view, not on a page view
};
// The window's last press, or nullptr before the first.
Press* last_press(std::string const& window_label);
// Records every press on the window (in the capture phase, before any view).
void track_presses(GtkWidget* window, std::string const& label);
// The layer above the interface web view where page views are placed
// (a GtkFixed inside the window's GtkOverlay), in logical pixels.
GtkFixed* page_layer(std::string const& window_label);

// Web views by label: at most one per label. register_view fails with the
// shell's "already exists" text.
base::Result<void> register_view(std::string const& label, std::string const& window_label, WebKitWebView* view);
void unregister_view(std::string const& label);
WebKitWebView* view(std::string const& label);
std::string window_of_view(std::string const& label);

// Registers a window by label (the interface window with its page layer,
// pop-outs without one); a window registered again keeps its page layer.
void register_window(std::string const& label, GtkWindow* window, GtkFixed* page_layer = nullptr);
void unregister_window(std::string const& label);
// A window whose label, as a window's and as a web view's, is free again once
// it is destroyed (closed by the user or by the program).
void forget_when_destroyed(GtkWidget* window, std::string const& label);

// The web context of the interface view, the one that knows the shell's
// scheme.
WebKitWebContext* interface_context();

// The web context for page views and pop-outs: it does not know the shell's
// scheme, so no page can load the interface's files.
WebKitWebContext* page_context();

// Mesa's CPU rasteriser starts no thread pools in this process while held;
// hold before GTK opens the display, release before any child process starts
// (choose_window_renderer releases it). Only while no other thread reads the
// environment.
void hold_rasteriser_threads();
void release_rasteriser_threads();

// Gives the environment the (empty) entry that the interface's web process
// gets its malloc setting through when it starts; before any other thread
// exists. A setting the user made stands.
void reserve_interface_process_setting();

// Picks GTK's cairo renderer for the windows when the display's OpenGL is a
// CPU rasteriser. Before the first window is made, while no other thread reads
// the environment.
void choose_window_renderer();

// Makes the cairo renderer's frames cheaper for the window once it is realized,
// and gives the heap's free space back once the user has left the windows and
// their frames have stopped (nothing when another renderer draws it). [ui]
void tune_cairo_frames(GtkWidget* window);

// Stops the cursor of the hidden text view WebKit translates a web view's key
// bindings with, whose blinking would keep the window's frame clock ticking
// (key_translator.cpp). [ui]
void quiet_key_translator(WebKitWebView* view);

// For a program that drives the gtk layer without run_app (the gtk test
// program): the calling thread becomes the ui thread, so the ui-thread
// checks hold it to the same rule as the real program.
void adopt_ui_thread();

// Why WebKit says a view's web process went away, in the seam's words.
engine::ProcessEnd process_end(WebKitWebProcessTerminationReason reason);

// Whether WebKit should render without hardware acceleration (the
// software-rendering marker was found at start-up).
bool software_rendering();

}  // namespace gtkx
