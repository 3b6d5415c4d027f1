// Page views on WebKitGTK 6.0: child web views of an interface window, placed
// on its page layer. This file creates them and carries the seam's operations
// on them; WebKit's decisions (page_navigation), permission requests
// (page_permissions), downloads (downloads), key events and gestures
// (page_keys) and DevTools methods (page_devtools) are translated into the
// seam's records in files of their own, once.

#include "base/error_texts.h"
#include "engine/page_view.h"

#include <memory>
#include <optional>

#include "engine/gtk/gtk_core.h"
#include "engine/gtk/page_gtk.h"
#include "engine/gtk/session.h"
#include "engine/ui_thread.h"

namespace gtkx {

// Creates page views and carries out the operations on them. Creation builds a Page, hands its
// ownership to the web view, registers the view under its label, connects the signal handlers and
// places the view on the window's page layer before the first load. Later operations go from page
// id to label, to registered view, to Page, so a closed page gives an error instead of a stale
// pointer. They expect the UI thread. Closing refuses open prompts, unregisters the view and takes
// it off the layer, and the Page is deleted along with the view.
Page* page_of(WebKitWebView* view) { return static_cast<Page*>(g_object_get_data(G_OBJECT(view), "zavo-page")); }

// Null when no view has the label, and also when the view carries no page record, as with a
// pop-out's view.
Page* find_page(std::string const& label) {
  WebKitWebView* v = view(label);
  return v ? page_of(v) : nullptr;
}

PageWebView new_page_web_view(std::string const& data_dir, bool is_private) {
  PageWebView made;
  made.session = Ref<WebKitNetworkSession>::share(page_session(data_dir, is_private));
  made.content = Ref<WebKitUserContentManager>::take(webkit_user_content_manager_new());

  auto settings = Ref<WebKitSettings>::take(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
  webkit_settings_set_enable_javascript(settings.get(), TRUE);
  webkit_settings_set_media_playback_requires_user_gesture(settings.get(), FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
  if (software_rendering())
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto policies = Ref<WebKitWebsitePolicies>::take(
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));

  made.view = Ref<WebKitWebView>::sink(WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", page_context(), "network-session", made.session.get(),
                   "user-content-manager", made.content.get(), "settings", settings.get(), "website-policies",
                   policies.get(), nullptr)));

  // No pinch zoom: WebKit has no setting for it, so its zoom gesture is
  // switched off where it listens.
  GtkWidget* widget = GTK_WIDGET(made.view.get());
  auto controllers = Ref<GListModel>::take(gtk_widget_observe_controllers(widget));
  for (guint i = 0, n = g_list_model_get_n_items(controllers.get()); i < n; ++i) {
    auto c = Ref<GtkEventController>::take(static_cast<GtkEventController*>(g_list_model_get_item(controllers.get(), i)));
    if (GTK_IS_GESTURE_ZOOM(c.get())) gtk_event_controller_set_propagation_phase(c.get(), GTK_PHASE_NONE);
  }
  return made;
}

}  // namespace gtkx

namespace {

using base::Once;
using base::Result;
using gtkx::find_page;
using gtkx::kBridgeWorld;
using gtkx::Page;
using gtkx::text_or_empty;

// Runs fn(Page&) on the page view of the id, or answers the shell's "no page
// view" text; fn returns nothing or the operation's Result.
template <class F>
auto with_page(engine::PageId id, F&& fn) {
  using R = std::invoke_result_t<F, Page&>;
  using Out = std::conditional_t<std::is_void_v<R>, base::Result<void>, R>;
  std::string label = engine::page_label(id);
  Page* page = find_page(label);
  if (!page) return Out(base::err(base::no_page_view_text(label)));
  if constexpr (std::is_void_v<R>) {
    fn(*page);
    return Out();
  } else {
    return fn(*page);
  }
}

// A requested rectangle inside the window's current size (its default size
// before it is first laid out).
engine::Rect window_rect(std::string const& window_label, engine::Rect rect) {
  // Both stay 0 if the window is not registered, and shown_rect then gets an empty area.
  int width = 0, height = 0;
  if (GtkWindow* w = gtkx::window(window_label)) {
    width = gtk_widget_get_width(GTK_WIDGET(w));
    height = gtk_widget_get_height(GTK_WIDGET(w));
    if (width <= 0 || height <= 0) gtk_window_get_default_size(w, &width, &height);
  }
  return engine::shown_rect(rect, width, height);
}

void clear_website_data(WebKitWebsiteDataManager* manager, base::Once<base::Result<void>> done) {
  auto* held = new base::Once<base::Result<void>>(std::move(done));
  webkit_website_data_manager_clear(
      manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<base::Once<base::Result<void>>> done(static_cast<base::Once<base::Result<void>>*>(p));
        gtkx::Error error;
        if (webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, error.out()))
          done->answer({});
        else
          done->answer(base::err(error.message("Nie udało się usunąć danych witryn")));
      },
      held);
}

}  // namespace

namespace engine {

base::Result<void> create_page_view(std::string const& window_label, Rect rect, ViewSpec spec) {
  expect_ui_thread();
  GtkFixed* layer = gtkx::page_layer(window_label);
  if (!layer || !gtkx::window(window_label)) return base::err(base::no_window_text(window_label));
  std::string label = page_label(spec.id);
  if (gtkx::view(label)) return base::err(base::view_exists_text(label));

  // The spare, when the program gives it to this tab, is already on the
  // layer with its web process running; otherwise a view is made here.
  std::optional<gtkx::PageWebView> spare;
  if (spec.from_spare) spare = gtkx::take_spare_page(window_label, spec.data_dir, spec.is_private);
  gtkx::PageWebView made = spare ? std::move(*spare) : gtkx::new_page_web_view(spec.data_dir, spec.is_private);

  auto* page = new Page;
  page->id = spec.id;
  page->label = label;
  page->window = window_label;
  page->data_dir = spec.data_dir;
  page->hooks = std::move(spec.hooks);
  page->session = std::move(made.session);
  page->content = std::move(made.content);
  // Before the first load: a spare's empty document is gone by the time the
  // tab's first document starts, which gets the script like any other.
  if (!spec.init_script.empty()) {
    gtkx::UserScript script(
        webkit_user_script_new_for_world(spec.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr));
    webkit_user_content_manager_add_script(page->content.get(), script.get());
  }

  // Ours until the page layer takes it (a spare's is there already); a view
  // that never got there goes with this reference.
  gtkx::Ref<WebKitWebView> owned = std::move(made.view);
  WebKitWebView* view = owned.get();
  page->view = view;
  gtkx::quiet_key_translator(view);
  gtkx::attach(view, "zavo-page", page);

  if (auto registered = gtkx::register_view(label, window_label, view); !registered) {
    if (spare) gtk_fixed_remove(layer, GTK_WIDGET(view));
    return registered;
  }

  g_signal_connect(view, "decide-policy", G_CALLBACK(gtkx::on_decide_policy), page);
  g_signal_connect(view, "create", G_CALLBACK(gtkx::on_create), page);
  g_signal_connect(view, "load-changed", G_CALLBACK(gtkx::on_load_changed), page);
  g_signal_connect(view, "notify::title", G_CALLBACK(gtkx::on_title), page);
  g_signal_connect(view, "permission-request", G_CALLBACK(gtkx::on_permission_request), page);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(gtkx::on_process_terminated), page);

  GtkEventController* keys = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "event", G_CALLBACK(gtkx::on_key_event), page);
  gtk_widget_add_controller(GTK_WIDGET(view), keys);
  if (spec.right_drag_gestures) {
    GtkGesture* drag = gtk_gesture_drag_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(drag), GDK_BUTTON_SECONDARY);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(drag), GTK_PHASE_CAPTURE);
    g_signal_connect(drag, "drag-begin", G_CALLBACK(gtkx::on_right_drag_begin), page);
    g_signal_connect(drag, "drag-end", G_CALLBACK(gtkx::on_right_drag_end), page);
    gtk_widget_add_controller(GTK_WIDGET(view), GTK_EVENT_CONTROLLER(drag));
  }
  GtkEventController* focus = gtk_event_controller_focus_new();
  g_signal_connect(focus, "leave", G_CALLBACK(gtkx::on_focus_leave), page);
  gtk_widget_add_controller(GTK_WIDGET(view), focus);

  rect = window_rect(window_label, rect);
  gtk_widget_set_size_request(GTK_WIDGET(view), rect.width, rect.height);
  if (spare)
    gtk_fixed_move(layer, GTK_WIDGET(view), rect.x, rect.y);
  else
    gtk_fixed_put(layer, GTK_WIDGET(view), rect.x, rect.y);
  gtk_widget_set_visible(GTK_WIDGET(view), spec.shown);
  page->loading(spec.url);
  webkit_web_view_load_uri(view, spec.url.c_str());
  if (spec.shown) gtk_widget_grab_focus(GTK_WIDGET(view));
  return {};
}

std::vector<PageId> page_views_of(std::string const& window_label) {
  expect_ui_thread();
  std::vector<PageId> out;
  GtkFixed* layer = gtkx::page_layer(window_label);
  if (!layer) return out;
  for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(layer)); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (!WEBKIT_IS_WEB_VIEW(child)) continue;
    if (Page* page = gtkx::page_of(WEBKIT_WEB_VIEW(child))) out.push_back(page->id);
  }
  return out;
}

bool page_extensions_supported() { return false; }

base::Result<void> navigate_page(PageId page_id, std::string const& url) {
  expect_ui_thread();
  return with_page(page_id, [&](Page& page) {
    page.loading(url);
    webkit_web_view_load_uri(page.view, url.c_str());
  });
}

base::Result<std::string> page_url(PageId page_id) {
  expect_ui_thread();
  return with_page(page_id, [&](Page& page) -> base::Result<std::string> {
    return text_or_empty(webkit_web_view_get_uri(page.view));
  });
}

base::Result<void> reload_page(PageId page_id) {
  expect_ui_thread();
  return with_page(page_id, [&](Page& page) {
    page.loading(text_or_empty(webkit_web_view_get_uri(page.view)));
    webkit_web_view_reload(page.view);
  });
}

base::Result<void> show_page(PageId page_id) {
  expect_ui_thread();
  return with_page(page_id, [&](Page& page) {
    gtk_widget_set_visible(GTK_WIDGET(page.view), TRUE);
    // A size set while hidden is not laid out until asked for again.
    gtk_widget_queue_resize(GTK_WIDGET(page.view));
  });
}

base::Result<void> hide_page(PageId page_id) {
  expect_ui_thread();
  return with_page(page_id, [&](Page& page) {
    gtk_widget_set_visible(GTK_WIDGET(page.view), FALSE);
  });
}

base::Result<void> set_page_bounds(PageId page_id, Rect rect) {
  expect_ui_thread();
  return with_page(page_id, [&](Page& page) -> base::Result<void> {
    GtkFixed* layer = gtkx::page_layer(page.window);
    if (!layer) return base::err(base::no_window_text(page.window));
    rect = window_rect(page.window, rect);
    gtk_fixed_move(layer, GTK_WIDGET(page.view), rect.x, rect.y);
    gtk_widget_set_size_request(GTK_WIDGET(page.view), rect.width, rect.height);
    return {};
  });
}

bool page_shown(PageId page_id) {
  expect_ui_thread();
  Page* page = find_page(page_label(page_id));
  return page && gtk_widget_get_visible(GTK_WIDGET(page->view));
}

base::Result<Rect> page_bounds(PageId page_id) {
  expect_ui_thread();
  return with_page(page_id, [&](Page& page) -> base::Result<Rect> {
    GtkFixed* layer = gtkx::page_layer(page.window);
    if (!layer) return base::err(base::no_window_text(page.window));
    double x = 0, y = 0;
    gtk_fixed_get_child_position(layer, GTK_WIDGET(page.view), &x, &y);
    int width = 0, height = 0;
    gtk_widget_get_size_request(GTK_WIDGET(page.view), &width, &height);
    return Rect{static_cast<int>(x), static_cast<int>(y), width, height};
  });
}

base::Result<void> close_page(PageId page_id) {
  expect_ui_thread();
  return with_page(page_id, [&](Page& page) {
    WebKitWebView* view = page.view;
    GtkFixed* layer = gtkx::page_layer(page.window);
    // A question about a page that is gone is refused with it.
    auto prompts = std::move(page.prompts);
    page.prompts.clear();
    for (GtkWidget* prompt : prompts) gtk_window_destroy(GTK_WINDOW(prompt));
    gtkx::unregister_view(page.label);
    // A drag begun in the page ends without GTK seeing the button's release, so
    // the window still holds the press's pointer grab on the view and with it
    // two references: the view and its web process would outlive the tab. An
    // insensitive widget loses every pointer grab.
    gtk_widget_set_sensitive(GTK_WIDGET(view), FALSE);
    if (layer) gtk_fixed_remove(layer, GTK_WIDGET(view));  // the layer held the last reference
  });
}

base::Result<void> evaluate_in_page(PageId page_id, std::string const& script) {
  expect_ui_thread();
  return with_page(page_id, [&](Page& page) {
    webkit_web_view_evaluate_javascript(page.view, script.c_str(), static_cast<gssize>(script.size()), kBridgeWorld,
                                        nullptr, nullptr, nullptr, nullptr);
  });
}

base::Result<void> open_page_inspector(PageId page_id) {
  expect_ui_thread();
  return with_page(page_id, [&](Page& page) {
    webkit_web_inspector_show(webkit_web_view_get_inspector(page.view));
  });
}

void clear_page_data(PageId page_id, base::Once<base::Result<void>> done) {
  expect_ui_thread();
  auto found = with_page(page_id, [&](Page& page) {
    WebKitWebsiteDataManager* manager = webkit_network_session_get_website_data_manager(page.session.get());
    clear_website_data(manager, std::move(done));
  });
  if (!found) done.answer(std::move(found).take_error());
}

base::Result<void> set_page_password_autosave(PageId page_id, bool) {
  expect_ui_thread();
  return with_page(page_id, [](Page&) -> base::Result<void> { return base::err("WebKitGTK nie zapisuje haseł"); });
}

base::Result<void> open_page_download_dialog(PageId page_id) {
  expect_ui_thread();
  // WebKitGTK has no download list of its own; the interface's panel is it.
  return with_page(page_id, [](Page&) {});
}

base::Result<void> install_page_key_handler(PageId page_id, std::function<KeyVerdict(KeyRecord const&)> handler) {
  expect_ui_thread();
  return with_page(page_id, [&](Page& page) { page.keys = std::move(handler); });
}

}  // namespace engine
