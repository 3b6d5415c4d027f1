#pragma once
// Internal to the gtk layer: the registry of windows and web views by label,
// shared by the layer's area files (page views, pop-outs, dialogs, ...).
// Everything here runs on the ui thread (the GTK main thread).

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <string>

#include "engine/engine.h"
#include "engine/gtk/own.h"

namespace gtkx {

GtkApplication* application();
GtkWindow* window(std::string const& label);
// The layer above the interface web view where page views are placed
// (a GtkFixed inside the window's GtkOverlay), in logical pixels.
GtkFixed* page_layer(std::string const& window_label);

// Web views by label: at most one per label. register_view fails with the
// shell's "already exists" text.
engine::Result<void> register_view(std::string const& label, std::string const& window_label, WebKitWebView* view);
void unregister_view(std::string const& label);
WebKitWebView* view(std::string const& label);
std::string window_of_view(std::string const& label);

// Registers a window created by an area file (pop-outs) by label.
void register_window(std::string const& label, GtkWindow* window);
void unregister_window(std::string const& label);

// The web context for page views and pop-outs: it does not know the shell's
// scheme, so no page can load the interface's files.
WebKitWebContext* page_context();

// Picks GTK's cairo renderer for the windows when the display's OpenGL is a
// CPU rasteriser. Before the first window is made, while no other thread reads
// the environment.
void choose_window_renderer();

// Makes the cairo renderer's frames cheaper for the window once it is realized
// (nothing when another renderer draws it). [ui]
void tune_cairo_frames(GtkWidget* window);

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
