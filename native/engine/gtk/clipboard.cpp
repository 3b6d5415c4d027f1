#include <gtk/gtk.h>

#include <atomic>

#include "engine/clipboard.h"
#include "engine/gtk/clipboard_watch.h"
#include "engine/ui_thread.h"

namespace {

// Written on the ui thread (signal emission), read from any thread.
std::atomic<uint32_t> g_sequence{0};
GdkClipboard* g_watched = nullptr;

void on_clipboard_changed(GdkClipboard*, gpointer) {
  uint32_t next = g_sequence.load() + 1;
  // 0 stays reserved for "no change seen".
  g_sequence.store(next == 0 ? 1 : next);
}

GdkClipboard* display_clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  return display ? gdk_display_get_clipboard(display) : nullptr;
}

}  // namespace

namespace gtkx {

void watch_clipboard() {
  if (g_watched) return;
  g_watched = display_clipboard();
  // The clipboard lives as long as its display, which is the program's.
  if (g_watched) g_signal_connect(g_watched, "changed", G_CALLBACK(on_clipboard_changed), nullptr);
}

}  // namespace gtkx

namespace engine {

uint32_t clipboard_sequence() { return g_sequence.load(); }

base::Result<void> reach_clipboard() {
  expect_ui_thread();
  gtkx::watch_clipboard();
  if (!display_clipboard()) return base::err("Brak dostępu do schowka: nie ma połączenia z ekranem");
  return {};
}

base::Result<void> clear_clipboard() {
  expect_ui_thread();
  GdkClipboard* clipboard = display_clipboard();
  if (!clipboard) return base::err("Brak dostępu do schowka: nie ma połączenia z ekranem");
  // No content provider empties the clipboard for every program on the display.
  if (!gdk_clipboard_set_content(clipboard, nullptr)) return base::err("Nie udało się wyczyścić schowka");
  return {};
}

}  // namespace engine
