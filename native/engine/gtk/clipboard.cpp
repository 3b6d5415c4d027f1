// The display's clipboard: a sequence number raised on every change, which
// the vault compares before it empties a copied password.

#include "engine/clipboard.h"

#include <atomic>

#include "engine/gtk/gtk_core.h"

namespace {

std::atomic<uint32_t> g_sequence{0};
std::atomic<bool> g_watching{false};

void on_clipboard_changed(GdkClipboard*, gpointer) { ++g_sequence; }

void watch_display(GdkDisplay* display) {
  if (!display || g_watching.exchange(true)) return;
  g_signal_connect(gdk_display_get_clipboard(display), "changed", G_CALLBACK(on_clipboard_changed), nullptr);
}

// The first copy can come before anyone asks for the number, so the watch
// starts as soon as GTK opens the display.
struct DisplayWatch {
  DisplayWatch() {
    g_signal_connect(gdk_display_manager_get(), "display-opened",
                     G_CALLBACK(+[](GdkDisplayManager*, GdkDisplay* display, gpointer) { watch_display(display); }),
                     nullptr);
  }
} const g_display_watch;

}  // namespace

namespace engine {

uint32_t clipboard_sequence() {
  if (!g_watching.load()) post_to_ui([] { watch_display(gdk_display_get_default()); });
  return g_sequence.load();
}

void clear_clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  watch_display(display);
  gdk_clipboard_set_content(gdk_display_get_clipboard(display), nullptr);
}

}  // namespace engine
