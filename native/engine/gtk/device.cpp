// The device side of the gtk layer: the file manager, the desktop's settings,
// window visibility and pop-out windows.

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "engine/device.h"
#include "engine/gtk/gtk_core.h"
#include "engine/gtk/session.h"
#include "engine/ui_thread.h"

extern char** environ;

namespace {

// Starts a program found on PATH without waiting for it; the exit status is
// collected so no zombie is left behind.
engine::Result<void> start_detached(std::vector<std::string> const& argv) {
  std::vector<char*> args;
  for (auto const& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) return base::err(base::os_error_text(rc));
  // GLib's child watch collects the exit status on the main loop, so no
  // thread is needed (or can be refused) for it.
  g_child_watch_add(pid, [](GPid, gint, gpointer) {}, nullptr);
  return {};
}

bool on_path(std::string const& program) {
  return gtkx::Str(g_find_program_in_path(program.c_str())) != nullptr;
}

// The page of default applications of the common desktops, by the name that
// XDG_CURRENT_DESKTOP gives them.
struct SettingsPage {
  char const* desktop;
  std::vector<std::string> argv;
};
std::vector<SettingsPage> const& settings_pages() {
  static const std::vector<SettingsPage> pages = {
      {"GNOME", {"gnome-control-center", "default-apps"}},
      {"KDE", {"systemsettings", "kcm_componentchooser"}},
      {"KDE", {"systemsettings5", "componentchooser"}},
      {"XFCE", {"xfce4-mime-settings"}},
      {"X-Cinnamon", {"cinnamon-settings", "default"}},
      {"MATE", {"mate-default-applications-properties"}},
  };
  return pages;
}

gboolean on_popout_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data);
GtkWidget* on_popout_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data);

struct Popout {
  engine::PopoutSpec spec;
};

std::string request_uri(WebKitURIRequest* request) {
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

gboolean on_popout_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* p = static_cast<Popout*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Sub-frames come here too, unmarked; the top document's own rule is
      // completed at its response below.
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      std::string uri = request_uri(webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(nav)));
      if (p->spec.on_navigation && !p->spec.on_navigation(uri, engine::FrameScope::AnyFrame)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      // Links with a target; window.open arrives at "create" instead.
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      std::string uri = request_uri(webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(nav)));
      if (p->spec.on_new_window) p->spec.on_new_window(uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // The other half of the navigation rule: the top document, known as such.
      auto* resp = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(resp)) return FALSE;
      std::string uri = request_uri(webkit_response_policy_decision_get_request(resp));
      if (p->spec.on_navigation && !p->spec.on_navigation(uri, engine::FrameScope::MainFrame)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      // WebKit's own handling: show what it can, download the rest.
      return FALSE;
    }
    default:
      return FALSE;
  }
}

GtkWidget* on_popout_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* p = static_cast<Popout*>(data);
  if (p->spec.on_new_window) p->spec.on_new_window(request_uri(webkit_navigation_action_get_request(action)));
  return nullptr;  // a pop-out never opens a window
}

}  // namespace

namespace engine {

Result<void> open_downloads_folder() {
  // The user-dirs settings may be overridden from the environment, as the
  // desktop's own xdg-user-dir does; GLib reads only the settings file.
  const char* dir = std::getenv("XDG_DOWNLOAD_DIR");
  if (!dir || *dir != '/') dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (!dir || !*dir) return base::err("Nie można ustalić folderu Pobrane");
  auto file = gtkx::Ref<GFile>::take(g_file_new_for_path(dir));
  gtkx::Str uri(g_file_get_uri(file.get()));
  gtkx::Error error;
  if (!g_app_info_launch_default_for_uri(uri.get(), nullptr, error.out()))
    return base::err(error.message("Nie można otworzyć folderu Pobrane"));
  return {};
}

Result<void> open_default_apps_settings() {
  auto const& pages = settings_pages();
  std::vector<SettingsPage const*> order;
  // The running desktop's own page first, then any other that is installed.
  if (const char* current = std::getenv("XDG_CURRENT_DESKTOP")) {
    std::string desktops = current;
    size_t start = 0;
    while (start <= desktops.size()) {
      size_t end = desktops.find(':', start);
      std::string name = desktops.substr(start, end == std::string::npos ? std::string::npos : end - start);
      for (auto const& p : pages)
        if (name == p.desktop) order.push_back(&p);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  for (auto const& p : pages) order.push_back(&p);
  for (auto const* p : order)
    if (on_path(p->argv[0])) return start_detached(p->argv);
  // None installed: the system's own answer for the desktop's first choice.
  return start_detached(order.front()->argv);
}

std::vector<std::string> window_labels() {
  expect_ui_thread();
  std::vector<std::string> out;
  for (auto const& label : view_labels())
    if (gtkx::window(label)) out.push_back(label);
  return out;
}

Result<void> hide_window(std::string const& label) {
  expect_ui_thread();
  GtkWindow* w = gtkx::window(label);
  if (!w) return base::err("Nie ma okna o etykiecie " + label);
  gtk_widget_set_visible(GTK_WIDGET(w), FALSE);
  return {};
}

Result<void> show_window(std::string const& label) {
  expect_ui_thread();
  GtkWindow* w = gtkx::window(label);
  if (!w) return base::err("Nie ma okna o etykiecie " + label);
  gtk_widget_set_visible(GTK_WIDGET(w), TRUE);
  return {};
}

Result<void> create_popout(PopoutSpec const& spec) {
  expect_ui_thread();
  if (gtkx::view(spec.label) || gtkx::window(spec.label))
    return base::err("Okno o etykiecie " + spec.label + " już istnieje");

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
  g_signal_connect(web, "decide-policy", G_CALLBACK(on_popout_policy), record);
  g_signal_connect(web, "create", G_CALLBACK(on_popout_create), record);
  g_object_set_data_full(G_OBJECT(web), "zavo-popout", record, [](gpointer p) { delete static_cast<Popout*>(p); });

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
  g_signal_connect_data(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                          auto* label = static_cast<std::string*>(p);
                          gtkx::unregister_view(*label);
                          gtkx::unregister_window(*label);
                        }),
                        new std::string(spec.label), [](gpointer p, GClosure*) { delete static_cast<std::string*>(p); },
                        GConnectFlags(0));

  gtk_window_present(GTK_WINDOW(window));
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web), spec.url.c_str());
  // Keys go to the page from the start, the shortcut back included.
  gtk_widget_grab_focus(web);
  return {};
}

}  // namespace engine
