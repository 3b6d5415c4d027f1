// The gtk layer's windows and web views by label, and the seam's window
// operations on them.

#include <map>

#include "engine/gtk/gtk_core.h"
#include "engine/labels.h"
#include "engine/ui_thread.h"

namespace {

// Keeps two label-keyed maps, one of windows and one of web views, and answers lookups and window
// operations from them. Pointers are stored without a reference, so a record must be dropped when
// its widget goes: close_page does this for page views, and the handler connected by
// forget_when_destroyed does it when a window is destroyed. A parallel pair of label sets answers
// has_window, has_view and view_labels without touching the maps. Presses noted by the
// track_presses gesture wait here until begin_move_drag hands the latest one to GDK.
struct WindowRecord {
  GtkWindow* window = nullptr;  // owned by GTK (the application keeps it)
  GtkFixed* page_layer = nullptr;
};

struct ViewRecord {
  std::string window;
  WebKitWebView* view = nullptr;  // owned by its parent widget
};

struct Registry {
  // [ui] The records themselves; every change goes through the functions
  // below, which keep the label sets in step for other threads.
  std::map<std::string, WindowRecord> windows;
  std::map<std::string, ViewRecord> views;
  engine::LabelSet window_labels;
  engine::LabelSet view_labels;
  std::map<std::string, gtkx::Press> presses;
};

// Allocated on first use and never deleted, so destroy handlers that run late in the process's
// exit still find it alive.
Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

// The pointer leads into a map node: adding other labels leaves it valid, erasing this label does
// not.
WindowRecord* find_window(std::string const& label) {
  auto it = registry().windows.find(label);
  return it == registry().windows.end() ? nullptr : &it->second;
}

// Each press overwrites the window's previous one, whichever button made it, so a right click
// after a left click leaves the right button on record. A release clears nothing.
void remember_press(GtkGestureClick* gesture, int, double x, double y, gpointer data) {
  auto* label = static_cast<std::string*>(data);
  GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(gesture));
  gtkx::Press press;
  press.device = gtk_gesture_get_device(GTK_GESTURE(gesture));
  press.button = static_cast<int>(gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture)));
  press.x = x;
  press.y = y;
  press.time = event ? gdk_event_get_time(event) : GDK_CURRENT_TIME;
  registry().presses[*label] = press;
}

}  // namespace

namespace gtkx {

GtkWindow* window(std::string const& label) {
  auto* w = find_window(label);
  return w ? w->window : nullptr;
}

// Returns a copy in label order, so a caller may destroy windows while walking it even though
// their destroy handlers erase records.
std::vector<GtkWindow*> windows() {
  std::vector<GtkWindow*> out;
  for (auto& [label, w] : registry().windows)
    if (w.window) out.push_back(w.window);
  return out;
}

GtkFixed* page_layer(std::string const& window_label) {
  auto* w = find_window(window_label);
  return w ? w->page_layer : nullptr;
}

// A taken label is refused and its record left as it was. The caller then still has its own widget
// to dispose of, as create_popout does by destroying the new window.
base::Result<void> register_view(std::string const& label, std::string const& window_label, WebKitWebView* view) {
  auto& r = registry();
  if (r.views.count(label)) return base::err(base::view_exists_text(label));
  r.views[label] = ViewRecord{window_label, view};
  r.view_labels.insert(label);
  return {};
}

void unregister_view(std::string const& label) {
  auto& r = registry();
  // The reverse of registration's order: the label leaves the set before its record goes, so a
  // listed label has a record behind it. An unknown label is a no-op.
  r.view_labels.erase(label);
  r.views.erase(label);
}

WebKitWebView* view(std::string const& label) {
  auto it = registry().views.find(label);
  return it == registry().views.end() ? nullptr : it->second.view;
}

std::string window_of_view(std::string const& label) {
  auto it = registry().views.find(label);
  return it == registry().views.end() ? std::string() : it->second.window;
}

void register_window(std::string const& label, GtkWindow* window, GtkFixed* page_layer) {
  auto& r = registry();
  WindowRecord& record = r.windows[label];
  record.window = window;
  // Registering a label again replaces the window, but a null layer keeps the one already
  // recorded.
  if (page_layer) record.page_layer = page_layer;
  r.window_labels.insert(label);
}

void unregister_window(std::string const& label) {
  auto& r = registry();
  r.window_labels.erase(label);
  r.windows.erase(label);
  r.presses.erase(label);
}

// Null until the first press; the pointer lasts until unregister_window erases the label.
Press* last_press(std::string const& window_label) {
  auto it = registry().presses.find(window_label);
  return it == registry().presses.end() ? nullptr : &it->second;
}

void forget_when_destroyed(GtkWidget* window, std::string const& label) {
  g_signal_connect_data(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                          auto* l = static_cast<std::string*>(p);
                          // A pop-out registers its view under the window's own label, so both are
                          // dropped; for a window without such a view this call does nothing.
                          unregister_view(*l);
                          unregister_window(*l);
                        }),
                        new std::string(label), [](gpointer p, GClosure*) { delete static_cast<std::string*>(p); },
                        GConnectFlags(0));
}

void track_presses(GtkWidget* window, std::string const& label) {
  GtkGesture* press = gtk_gesture_click_new();
  // Button 0 means any button; the default would be the primary one alone.
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press), 0);
  // Capture runs from the window down, so the press is noted before a child widget can claim it.
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press), GTK_PHASE_CAPTURE);
  g_signal_connect_data(press, "pressed", G_CALLBACK(remember_press), new std::string(label),
                        [](gpointer p, GClosure*) { delete static_cast<std::string*>(p); }, GConnectFlags(0));
  gtk_widget_add_controller(window, GTK_EVENT_CONTROLLER(press));
}

}  // namespace gtkx

namespace engine {

using gtkx::with_window;

// These three skip the UI-thread check because they read the label sets alone. The answer is a
// snapshot that a later registration can outdate.
bool has_window(std::string const& label) { return registry().window_labels.contains(label); }
bool has_view(std::string const& label) { return registry().view_labels.contains(label); }
std::vector<std::string> view_labels() { return registry().view_labels.list(); }

base::Result<void> set_window_title(std::string const& label, std::string const& title) {
  expect_ui_thread();
  return with_window(label, [&](GtkWindow* w) { gtk_window_set_title(w, title.c_str()); });
}

base::Result<void> unminimize_window(std::string const& label) {
  expect_ui_thread();
  return with_window(label, gtk_window_unminimize);
}

base::Result<void> focus_window(std::string const& label) {
  expect_ui_thread();
  return with_window(label, gtk_window_present);
}

base::Result<void> minimize_window(std::string const& label) {
  expect_ui_thread();
  return with_window(label, gtk_window_minimize);
}

base::Result<void> toggle_maximize_window(std::string const& label) {
  expect_ui_thread();
  // The state is asked of GTK each time, so a window the user maximized by other means toggles
  // correctly.
  return with_window(label, [](GtkWindow* w) {
    if (gtk_window_is_maximized(w))
      gtk_window_unmaximize(w);
    else
      gtk_window_maximize(w);
  });
}

base::Result<void> set_fullscreen(std::string const& label, bool on) {
  expect_ui_thread();
  return with_window(label, [on](GtkWindow* w) {
    if (on)
      gtk_window_fullscreen(w);
    else
      gtk_window_unfullscreen(w);
  });
}

base::Result<void> begin_move_drag(std::string const& label) {
  expect_ui_thread();
  return with_window(label, [&](GtkWindow* w) -> base::Result<void> {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(w));
    gtkx::Press const* p = gtkx::last_press(label);
    // The surface is null before the window is realized, and the press is null if nothing was
    // clicked yet; both end in the error.
    if (!surface || !GDK_IS_TOPLEVEL(surface) || !p || !p->device)
      return base::err("Brak wciśniętego przycisku do przeciągnięcia okna");
    gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), p->device, p->button, p->x, p->y, p->time);
    return {};
  });
}

// Takes a view's label, not a window's, hence its own lookup instead of with_window.
base::Result<void> focus_view(std::string const& label) {
  expect_ui_thread();
  WebKitWebView* v = gtkx::view(label);
  if (!v) return base::err(base::no_view_text(label));
  gtk_widget_grab_focus(GTK_WIDGET(v));
  return {};
}

}  // namespace engine
