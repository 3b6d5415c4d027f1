// The gtk layer's application: GtkApplication's unique instance on the
// session bus, the program's start and end, and the ui thread with the one
// hand-off to it.

#include <thread>

#include "base/log.h"
#include "engine/gtk/clipboard_watch.h"
#include "engine/gtk/gtk_core.h"
#include "engine/ui_thread.h"

namespace {

struct App {
  gtkx::Ref<GtkApplication> app;
  std::thread::id ui_thread;
  bool started = false;
  engine::AppSpec spec;
  int exit_status = 0;
  std::optional<std::string> setup_error;
};

App& app_state() {
  static App* a = new App();
  return *a;
}

// The first command line is the program's own start; every later one is a
// second launch handing its arguments over.
int on_command_line(GApplication* app, GApplicationCommandLine* cmdline, gpointer) {
  auto& a = app_state();
  if (!a.started) {
    a.started = true;
    gtkx::watch_clipboard();
    auto ready = a.spec.on_ready ? a.spec.on_ready() : base::Result<void>();
    if (!ready) {
      a.setup_error = ready.error();
      g_application_quit(app);
    }
    return 0;
  }
  int argc = 0;
  gtkx::Strv argv(g_application_command_line_get_arguments(cmdline, &argc));
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv.get()[i] ? argv.get()[i] : "");
  const gchar* cwd = g_application_command_line_get_cwd(cmdline);
  if (a.spec.on_second_instance) a.spec.on_second_instance(std::move(args), cwd ? cwd : "");
  return 0;
}

}  // namespace

namespace gtkx {

GtkApplication* application() { return app_state().app.get(); }

void adopt_ui_thread() { app_state().ui_thread = std::this_thread::get_id(); }

}  // namespace gtkx

namespace engine {

base::Result<int> run_app(AppSpec const& spec, int argc, char** argv) {
  auto& a = app_state();
  a.spec = spec;
  a.ui_thread = std::this_thread::get_id();
  // The desktop pairs a window with its menu entry by the X11 class (the
  // program name) and the Wayland app id: both must be the application
  // identifier, the name of the installed desktop entry and of its icon. The
  // name is set before GTK starts, since the display takes it at its opening.
  g_set_prgname(spec.app_id.c_str());
  gtk_window_set_default_icon_name(spec.app_id.c_str());
  a.app = gtkx::Ref<GtkApplication>::take(gtk_application_new(spec.app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  GApplication* app = G_APPLICATION(a.app.get());
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), nullptr);
  gtkx::Error error;
  // Registering starts GTK, which opens the display.
  gtkx::hold_rasteriser_threads();
  gtkx::reserve_interface_process_setting();
  bool registered = g_application_register(app, nullptr, error.out());
  if (!registered || g_application_get_is_remote(app)) gtkx::release_rasteriser_threads();
  if (!registered) return base::err(error.message("nie można zarejestrować aplikacji"));
  if (g_application_get_is_remote(app)) {
    // A second launch: the running instance gets our arguments and working
    // directory; this process never opens a window and always ends with 0.
    int status = g_application_run(app, argc, argv);
    if (status != 0) base::log_line("Nie udało się przekazać adresów działającej instancji");
    a.app = {};
    return 0;
  }
  gtkx::choose_window_renderer();
  int status = g_application_run(app, argc, argv);
  if (a.setup_error) return base::err(*a.setup_error);
  if (a.exit_status) status = a.exit_status;
  return status;
}

void quit(int status) {
  expect_ui_thread();
  auto& a = app_state();
  a.exit_status = status;
  // Closing every window ends the application the way the user would. Each
  // window's destroy handler takes it out of the registry, so walk a copy.
  for (GtkWindow* w : gtkx::windows()) gtk_window_destroy(w);
  if (a.app) g_application_quit(G_APPLICATION(a.app.get()));
}

// Through an idle source, never g_main_context_invoke: called on the main
// thread, that runs the closure at once, inside the caller, so a caller that
// posts while it holds its own state would be re-entered.
void post_to_ui(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

bool on_ui_thread() { return std::this_thread::get_id() == app_state().ui_thread; }

}  // namespace engine
