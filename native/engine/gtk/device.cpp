// The device side of the gtk layer: the file manager, the desktop's settings
// and window visibility.

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/error_texts.h"
#include "engine/device.h"
#include "engine/gtk/gtk_core.h"
#include "engine/ui_thread.h"

extern char** environ;

namespace {

// Starts a program found on PATH without waiting for it; the exit status is
// collected so no zombie is left behind.
base::Result<void> start_detached(std::vector<std::string> const& argv) {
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

}  // namespace

namespace engine {

base::Result<void> open_downloads_folder() {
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

base::Result<void> open_default_apps_settings() {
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

base::Result<void> hide_window(std::string const& label) {
  expect_ui_thread();
  return gtkx::with_window(label, [](GtkWindow* w) { gtk_widget_set_visible(GTK_WIDGET(w), FALSE); });
}

base::Result<void> show_window(std::string const& label) {
  expect_ui_thread();
  return gtkx::with_window(label, [](GtkWindow* w) { gtk_widget_set_visible(GTK_WIDGET(w), TRUE); });
}

}  // namespace engine
