// The spare page view on WebKitGTK: a page view's web view, hidden on the
// window's page layer, whose web process is started by an empty document.
//
// WebKit starts a view's web process only at its first load (a view that
// never loaded has none), and a process that has committed nothing but an
// empty document keeps the view's next navigation instead of being swapped
// for a new one. An empty HTML string leaves no back-forward item, where a
// load of about:blank would leave one that "back" and history.length would
// show: the tab's page comes first in its history, as in a new view.

#include <memory>

#include "base/error_texts.h"
#include "engine/gtk/gtk_core.h"
#include "engine/gtk/page_gtk.h"
#include "engine/spare_page.h"
#include "engine/ui_thread.h"

namespace {

struct Spare {
  std::string window;
  std::string data_dir;
  bool is_private = false;
  gtkx::PageWebView made;
  gulong gone = 0;    // its web-process-terminated handler
  unsigned serial = 0;  // tells this spare from a later one
};

std::unique_ptr<Spare>& spare() {
  static auto* slot = new std::unique_ptr<Spare>();
  return *slot;
}

// Off the layer; the last reference goes with the record, and the web
// process with the view.
void close(std::unique_ptr<Spare> old) {
  if (!old) return;
  GtkWidget* widget = GTK_WIDGET(old->made.view.get());
  g_signal_handler_disconnect(widget, old->gone);
  if (GtkWidget* parent = gtk_widget_get_parent(widget); parent && GTK_IS_FIXED(parent))
    gtk_fixed_remove(GTK_FIXED(parent), widget);
}

// A spare whose process went away would start a new one at the tab's load,
// as a new view does: it is closed once WebKit's signal has returned.
void on_spare_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer serial) {
  g_idle_add_once(
      [](gpointer serial) {
        auto& slot = spare();
        if (slot && slot->serial == GPOINTER_TO_UINT(serial)) close(std::move(slot));
      },
      serial);
}

}  // namespace

namespace gtkx {

std::optional<PageWebView> take_spare_page(std::string const& window_label, std::string const& data_dir,
                                           bool is_private) {
  auto& slot = spare();
  if (!slot) return std::nullopt;
  GtkFixed* layer = page_layer(window_label);
  bool const on_layer = layer && gtk_widget_get_parent(GTK_WIDGET(slot->made.view.get())) == GTK_WIDGET(layer);
  if (!on_layer || slot->window != window_label || slot->data_dir != data_dir || slot->is_private != is_private) {
    close(std::move(slot));
    return std::nullopt;
  }
  std::unique_ptr<Spare> taken = std::move(slot);
  g_signal_handler_disconnect(taken->made.view.get(), taken->gone);
  return std::move(taken->made);
}

}  // namespace gtkx

namespace engine {

base::Result<void> make_spare_page(std::string const& window_label, std::string const& data_dir, bool is_private) {
  expect_ui_thread();
  close(std::move(spare()));
  GtkFixed* layer = gtkx::page_layer(window_label);
  if (!layer || !gtkx::window(window_label)) return base::err(base::no_window_text(window_label));
  static unsigned serials = 0;
  auto made = std::make_unique<Spare>();
  made->serial = ++serials;
  made->window = window_label;
  made->data_dir = data_dir;
  made->is_private = is_private;
  made->made = gtkx::new_page_web_view(data_dir, is_private);
  WebKitWebView* view = made->made.view.get();
  made->gone = g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_spare_process_gone),
                                GUINT_TO_POINTER(made->serial));
  gtk_widget_set_visible(GTK_WIDGET(view), FALSE);
  gtk_fixed_put(layer, GTK_WIDGET(view), 0, 0);
  webkit_web_view_load_html(view, "", nullptr);
  spare() = std::move(made);
  return {};
}

void close_spare_page() {
  expect_ui_thread();
  close(std::move(spare()));
}

bool has_spare_page() {
  expect_ui_thread();
  return spare() != nullptr;
}

}  // namespace engine
