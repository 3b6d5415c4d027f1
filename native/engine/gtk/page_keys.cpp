// Page views' keys and right-button gestures: the key table's record from
// GTK's key events, before the page sees them.

#include <cmath>

#include "engine/gtk/page_gtk.h"

namespace gtkx {

namespace {

uint32_t virtual_key_of(guint keyval) {
  guint k = gdk_keyval_to_upper(keyval);
  if (k >= GDK_KEY_A && k <= GDK_KEY_Z) return 'A' + (k - GDK_KEY_A);
  if (k >= GDK_KEY_0 && k <= GDK_KEY_9) return '0' + (k - GDK_KEY_0);
  if (k >= GDK_KEY_F1 && k <= GDK_KEY_F24) return 112 + (k - GDK_KEY_F1);
  switch (k) {
    case GDK_KEY_Escape:
      return 27;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
      return 13;
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
      return 9;
    case GDK_KEY_space:
      return 32;
    case GDK_KEY_BackSpace:
      return 8;
    default:
      return 0;
  }
}

}  // namespace

gboolean on_key_event(GtkEventControllerLegacy*, GdkEvent* event, gpointer p) {
  auto* page = static_cast<Page*>(p);
  GdkEventType type = gdk_event_get_event_type(event);
  if (type != GDK_KEY_PRESS && type != GDK_KEY_RELEASE) return FALSE;
  if (!page->keys) return FALSE;
  guint keycode = gdk_key_event_get_keycode(event);
  guint keyval = gdk_key_event_get_keyval(event);
  uint32_t vk = virtual_key_of(keyval);
  if (vk == 0) {
    // A layout without Latin letters: the key's place on the first layout.
    guint base = 0;
    if (gdk_display_translate_key(gdk_event_get_display(event), keycode, GdkModifierType(0), 0, &base, nullptr, nullptr,
                                  nullptr))
      vk = virtual_key_of(base);
  }
  GdkModifierType state = gdk_event_get_modifier_state(event);
  engine::KeyRecord key;
  key.virtual_key = vk;
  key.ctrl = state & GDK_CONTROL_MASK;
  key.shift = state & GDK_SHIFT_MASK;
  key.alt = state & GDK_ALT_MASK;
  // AltGr types through a shift level of its own and must count as Ctrl and
  // Alt together, so that a character typed with it is never claimed.
  if (gdk_key_event_get_level(event) >= 2) key.ctrl = key.alt = true;
  bool was_down = page->keys_down.count(keycode) > 0;
  if (type == GDK_KEY_PRESS) {
    page->keys_down.insert(keycode);
    key.lparam = was_down ? (engine::KeyRecord::kWasDown | 1) : 1;
  } else {
    page->keys_down.erase(keycode);
    key.lparam = engine::KeyRecord::kReleased | engine::KeyRecord::kWasDown | 1;
  }
  return page->keys(key) == engine::KeyVerdict::Handled;
}

// Right-button gestures. WebKitGTK raises the page's context menu at the
// press, so the page could never measure a drag: the press is held back here
// (the gesture claims it before WebKit's own controllers see it), the drag is
// reported to the hooks, and what the program calls a click is put back on
// the display's queue, press and release, for WebKit to handle as it came.

void on_right_drag_begin(GtkGestureDrag* gesture, double, double, gpointer p) {
  auto* page = static_cast<Page*>(p);
  GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(gesture));
  if (event && event == page->replay_press.get()) {
    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_DENIED);
    return;
  }
  page->held_press.reset(event ? gdk_event_ref(event) : nullptr);
  gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
}

void on_right_drag_end(GtkGestureDrag* gesture, double dx, double dy, gpointer p) {
  auto* page = static_cast<Page*>(p);
  GdkEvent* release = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(gesture));
  if (release && release == page->replay_release.get()) return;
  Event press = std::move(page->held_press);
  if (!press) return;
  if (page->hooks.on_right_drag &&
      page->hooks.on_right_drag(static_cast<int>(std::lround(dx)), static_cast<int>(std::lround(dy))) ==
          engine::DragVerdict::Gesture)
    return;
  page->replay_press = std::move(press);
  page->replay_release.reset(release ? gdk_event_ref(release) : nullptr);
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(page->view));
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_display_put_event(display, page->replay_press.get());
  if (page->replay_release) gdk_display_put_event(display, page->replay_release.get());
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void on_focus_leave(GtkEventControllerFocus*, gpointer p) {
  // Releases happen elsewhere now; a stale "down" would turn the next
  // press into a repeat.
  static_cast<Page*>(p)->keys_down.clear();
}
}  // namespace gtkx
