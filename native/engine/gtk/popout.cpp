// Pop-out windows on WebKitGTK 6.0: an ordinary window with one web view in
// a profile's network session. Its decisions reach the program in the page
// views' records (navigation.cpp), so one policy serves tabs and pop-outs.

#include "base/error_texts.h"
#include "engine/popout.h"

#include "engine/gtk/gtk_core.h"
#include "engine/gtk/navigation.h"
#include "engine/gtk/session.h"
#include "engine/ui_thread.h"

namespace {

struct Popout {
  engine::PopoutSpec spec;
};

gboolean on_popout_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* p = static_cast<Popout*>(data);
  // Allowed loads go on with WebKit's own handling: show what it can,
  // download the rest.
  return gtkx::decide_policy(decision, type, p->spec.on_navigation, p->spec.on_new_window);
}

GtkWidget* on_popout_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  // window.open comes here rather than to the new-window decision.
  auto* p = static_cast<Popout*>(data);
  if (p->spec.on_new_window) p->spec.on_new_window(engine::NewWindowRequest{gtkx::action_url(action)});
  return nullptr;  // a pop-out never opens a window
}

}  // namespace

namespace engine {

base::Result<void> create_popout(PopoutSpec const& spec) {
  expect_ui_thread();
  if (gtkx::view(spec.label) || gtkx::window(spec.label))
    return base::err(base::window_exists_text(spec.label));

  auto* record = new Popout{spec};
  auto content = gtkx::Ref<WebKitUserContentManager>::take(webkit_user_content_manager_new());
  gtkx::UserScript script(webkit_user_script_new(spec.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content.get(), script.get());
  auto settings = gtkx::Ref<WebKitSettings>::take(webkit_settings_new());
  if (gtkx::software_rendering())
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // WebKit has no loader for unpacked browser extensions, so spec.extensions_dir
  // stays unused here: a pop-out runs without them, as a no-add-on one does.
  GtkWidget* web = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", gtkx::page_context(),
                                           "network-session", gtkx::profile_session(spec.data_dir),
                                           "user-content-manager", content.get(), "settings", settings.get(),
                                           nullptr));
  gtkx::quiet_key_translator(WEBKIT_WEB_VIEW(web));
  g_signal_connect(web, "decide-policy", G_CALLBACK(on_popout_policy), record);
  g_signal_connect(web, "create", G_CALLBACK(on_popout_create), record);
  gtkx::attach(web, "zavo-popout", record);

  GtkWidget* window = gtk_window_new();
  gtk_window_set_application(GTK_WINDOW(window), gtkx::application());
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
  gtk_window_set_child(GTK_WINDOW(window), web);

  if (auto registered = gtkx::register_view(spec.label, spec.label, WEBKIT_WEB_VIEW(web)); !registered) {
    gtk_window_destroy(GTK_WINDOW(window));
    return registered;
  }
  gtkx::register_window(spec.label, GTK_WINDOW(window));
  // Closed by the user: the label is free again and nothing else remembers it.
  gtkx::forget_when_destroyed(GTK_WIDGET(window), spec.label);

  gtk_window_present(GTK_WINDOW(window));
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web), spec.url.c_str());
  // Keys go to the page from the start, the shortcut back included.
  gtk_widget_grab_focus(web);
  return {};
}

}  // namespace engine
