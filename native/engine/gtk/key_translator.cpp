// WebKitGTK keeps a hidden GtkTextView inside every web view and forwards the
// view's key events to it, to learn which editing command a key binding
// means. Each forwarded key restarts that text view's cursor blinking, whose
// tick callback keeps the window's frame clock running at the display's
// refresh rate for as long as the cursor blinks: every change of the window
// (a tab switch among them) then waits for the next tick, up to a whole
// frame, and the idle window draws 60 frames a second. The cursor is never
// seen, so it is switched off; the key bindings still emit their signals.

#include "engine/gtk/gtk_core.h"

namespace gtkx {

void quiet_key_translator(WebKitWebView* view) {
  for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(view)); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_TEXT_VIEW(child)) gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(child), FALSE);
  }
}

}  // namespace gtkx
