#include "src/main.h"

#include <pthread.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "engine/engine.h"
#include "shell/assets.h"
#include "shell/capability.h"
#include "shell/commands.h"
#include "shell/events.h"
#include "shell/origin.h"
#include "shell/paths.h"
#include "shell/tasks.h"
#include "src/hello.h"
#include "src/migration.h"
#include "src/prefs.h"
#include "src/system.h"
#include "src/transfer.h"
#include "src/url.h"
#include "src/web_url.h"
#include "src/windows3.h"

namespace zavo {

using shell::err;
using shell::Result;
using json = nlohmann::json;

namespace {

constexpr char kProductName[] = "Zavo";
constexpr char kVersion[] = ZAVO_VERSION;

// A version that is not MAJOR.MINOR.PATCH fails the build, never the program.
constexpr bool valid_semver(const char* v) {
  int parts = 0;
  bool digit = false;
  for (; *v; ++v) {
    if (*v >= '0' && *v <= '9') {
      digit = true;
    } else if (*v == '.' && digit) {
      ++parts;
      digit = false;
    } else {
      return false;
    }
  }
  return digit && parts == 2;
}
static_assert(valid_semver(kVersion), "the version must be a semantic version");
static_assert(sizeof(shell::kAppId) - 1 == 15, "the application identifier has 15 characters");

}  // namespace

Config generated_context() {
  Config c;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = shell::kAppId;
  c.frontend_dist = "../src";
  c.bundle_icons = {"icons/icon.ico", "icons/icon.png"};
  c.updater = {{"endpoints", json::array()}, {"pubkey", ""}};
  c.capabilities = {Capability{"shell", "", {"shell"}, {"event:listen", "event:unlisten"}}};
  return c;
}

Config context_thread_body() { return generated_context(); }

std::filesystem::path software_rendering_marker_path() {
  // The user's data folder stands where the Windows build reads LOCALAPPDATA;
  // when it is unknown the path is relative to the working directory.
  return shell::user_data_home() / "ZavoBrowser" / "software-rendering";
}

bool software_rendering_marker_present() {
  struct stat st;
  return ::lstat(software_rendering_marker_path().c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool apply_software_rendering_marker() {
  if (!software_rendering_marker_present()) return false;
  if (::setenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--disable-gpu", 1) != 0) {
    shell::log_line("Nie można ustawić zmiennej środowiska: " + shell::os_error_text(errno));
    std::abort();
  }
  return true;
}

bool guard_interface_navigation(std::string const& url_text) {
  auto u = url::parse(url_text);
  if (u) {
    if ((u->scheme == "http" || u->scheme == "https") && u->host && *u->host == shell::kInterfaceHost &&
        !u->port)
      return true;
    if (u->scheme == shell::kScheme) return true;
  }
  shell::log_line("Zablokowano adres interfejsu: " + (u ? u->href() : url_text));
  return false;
}

bool deny_interface_new_window(std::string const&) { return false; }

void on_interface_page_load(bool finished, std::string const& url_text) {
  shell::log_line(std::string("Interfejs: ") + (finished ? "Finished" : "Started") + " " + url_text);
  // A reload (a profile switch) ends the page's own timer for a copied password.
  if (!finished) clear_pending_clipboard();
  (void)engine::set_window_title(shell::kShellLabel, "Zavo");
}

namespace {

Result<void> setup_interface_window() {
  shell::log_line("Start interfejsu, dev_url = None");
  auto data = shell::local_data_folder();
  if (!data) return std::move(data).take_error();
  engine::WindowSpec window{shell::kShellLabel, "Zavo • Ładowanie…", 1250, 820, 960, 560, false};
  engine::InterfaceViewSpec view;
  view.url = shell::kInterfaceUrl;
  view.data_dir = data->string();
  view.software_rendering = software_rendering_marker_present();
  view.on_navigation = guard_interface_navigation;
  view.on_load = on_interface_page_load;
  view.on_new_window = deny_interface_new_window;
  view.on_bridge_call = [](std::string caller, std::string name, std::string args,
                           base::Once<Result<std::string>> reply) {
    auto owner = std::make_shared<base::Once<Result<std::string>>>(std::move(reply));
    shell::dispatch_bridge_call(std::move(caller), std::move(name), std::move(args),
                                shell::Reply([owner](Result<json> result) {
                                  if (!result) return owner->answer(std::move(result).take_error());
                                  owner->answer(result->dump(-1, ' ', false, json::error_handler_t::replace));
                                }));
  };
  view.serve_file = [](std::string const& path) -> std::optional<engine::InterfaceFile> {
    auto asset = shell::serve_asset(path);
    if (!asset) return std::nullopt;
    return engine::InterfaceFile{std::move(asset->bytes), std::move(asset->content_type)};
  };
  return engine::create_interface_window(window, view);
}

// Starts the configuration on a thread of its own with an 8 MiB stack and
// waits for it.
Config build_context_on_thread() {
  struct Job {
    Config config;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        pthread_setname_np(pthread_self(), "context_thread");
        static_cast<Job*>(p)->config = context_thread_body();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    shell::log_line("Nie można uruchomić wątku konfiguracji: " + shell::os_error_text(rc));
    std::abort();
  }
  pthread_join(thread, nullptr);
  return job.config;
}

}  // namespace

int app_main(int argc, char** argv) {
  apply_software_rendering_marker();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  set_process_args(std::move(args));

  engine::AppSpec spec;
  spec.on_second_instance = on_second_instance;
  Config config = build_context_on_thread();
  if (config.identifier.empty()) {
    shell::log_line("Nie udało się utworzyć konfiguracji");
    return 101;
  }
  spec.app_id = config.identifier;
  for (auto const& capability : config.capabilities)
    for (auto const& window : capability.windows) shell::grant_window(window, capability.permissions);
  shell::set_command_handler(command_dispatcher);
  spec.on_ready = setup_interface_window;
  auto status = engine::run_app(spec, argc, argv);
  if (!status) {
    std::fprintf(stderr, "Błąd uruchamiania Zavo: %s\n", status.error().c_str());
    return 1;
  }
  return *status;
}

// ---------------------------------------------------------------------------
// Command dispatch

Result<void> require_shell_caller(std::string const& label) {
  if (label == shell::kShellLabel) return {};
  return err("Brak dostępu");
}

namespace {

using shell::CommandCall;

void settle(CommandCall& call, Result<json> result) { call.reply.settle(std::move(result)); }

#define ARG(var, expr)                              \
  auto var = (expr);                                \
  if (!var) return settle(call, std::move(var).take_error())

#define SHELL_ONLY()                                                     \
  if (auto gate = require_shell_caller(call.caller); !gate)              \
  return settle(call, std::move(gate).take_error())

void cmd_power(CommandCall& call) {
  SHELL_ONLY();
  settle(call, system_power());
}

void cmd_clear_clip(CommandCall& call) {
  ARG(sequence, shell::arg_u32(call.args, "clear_clip", "sequence"));
  SHELL_ONLY();
  settle(call, clear_clip(*sequence));
}

void cmd_transfer_state(CommandCall& call) {
  ARG(id, shell::arg_text(call.args, "transfer_state", "id"));
  ARG(mode, shell::arg_u8(call.args, "transfer_state", "mode"));
  SHELL_ONLY();
  settle(call, transfer_state(*id, *mode));
}

void cmd_control(CommandCall& call) {
  ControlArgs a;
  ARG(op, shell::arg_text(call.args, "control", "op"));
  ARG(id, shell::arg_u32(call.args, "control", "id"));
  ARG(profile, shell::arg_u32(call.args, "control", "profile"));
  ARG(url_arg, shell::arg_text(call.args, "control", "url"));
  ARG(rect, shell::arg_u32_array(call.args, "control", "rect", 4));
  ARG(prefs, prefs_arg(call.args_text, "control"));
  // Checked inline rather than through require_shell_caller, with the same text.
  if (call.caller != shell::kShellLabel) return settle(call, err("Brak dostępu"));
  a.op = std::move(*op);
  a.id = *id;
  a.profile = *profile;
  a.url = std::move(*url_arg);
  for (int i = 0; i < 4; ++i) a.rect[i] = (*rect)[i];
  a.prefs = std::move(*prefs);
  a.caller = call.caller;
  settle(call, control(a));
}

void cmd_popout(CommandCall& call) {
  ARG(id, shell::arg_u32(call.args, "popout", "id"));
  ARG(profile, shell::arg_u32(call.args, "popout", "profile"));
  SHELL_ONLY();
  settle(call, popout(*id, *profile));
}

void cmd_screenshot(CommandCall& call) {
  ARG(id, shell::arg_u32(call.args, "screenshot", "id"));
  ARG(thumb, shell::arg_bool(call.args, "screenshot", "thumb"));
  SHELL_ONLY();
  settle(call, screenshot(*id, *thumb));
}

void cmd_device_action(CommandCall& call) {
  ARG(action, shell::arg_text(call.args, "device_action", "action"));
  SHELL_ONLY();
  settle(call, device_action(*action));
}

void cmd_resources(CommandCall& call) {
  SHELL_ONLY();
  settle(call, resources());
}

void cmd_direct_download(CommandCall& call) {
  ARG(url_arg, shell::arg_text(call.args, "direct_download", "url"));
  SHELL_ONLY();
  settle(call, direct_download(*url_arg));
}

void cmd_hello_key(CommandCall& call) {
  ARG(profile, shell::arg_u32(call.args, "hello_key", "profile"));
  ARG(wrapped, shell::arg_text(call.args, "hello_key", "wrapped"));
  if (call.caller != shell::kShellLabel || wrapped->size() > kMaxWrappedBytes)
    return settle(call, err("Brak dostępu"));
  settle(call, hello_key(*profile, *wrapped));
}

void cmd_bookmark_profiles(CommandCall& call) {
  if (call.caller != shell::kShellLabel) return settle(call, err("Brak dostępu"));
  settle(call, bookmark_profiles());
}

void cmd_bookmark_data(CommandCall& call) {
  ARG(source, shell::arg_text(call.args, "bookmark_data", "source"));
  if (call.caller != shell::kShellLabel) return settle(call, err("Brak dostępu"));
  settle(call, bookmark_data(*source));
}

void cmd_sync_open(CommandCall& call) {
  SHELL_ONLY();
  settle(call, sync_open());
}

void cmd_sync_write(CommandCall& call) {
  ARG(token, shell::arg_text(call.args, "sync_write", "token"));
  ARG(content, shell::arg_text(call.args, "sync_write", "content"));
  SHELL_ONLY();
  settle(call, sync_write(*token, *content));
}

#undef ARG
#undef SHELL_ONLY

using Command = void (*)(CommandCall&);

// One length switch, then at most three fixed-length comparisons.
Command match_command(std::string_view name) {
  auto is = [&]<size_t N>(const char (&lit)[N]) { return std::memcmp(name.data(), lit, N - 1) == 0; };
  switch (name.size()) {
    case 5:
      if (is("power")) return cmd_power;
      break;
    case 6:
      if (is("popout")) return cmd_popout;
      break;
    case 7:
      if (is("control")) return cmd_control;
      break;
    case 9:
      if (is("sync_open")) return cmd_sync_open;
      if (is("resources")) return cmd_resources;
      if (is("hello_key")) return cmd_hello_key;
      break;
    case 10:
      if (is("screenshot")) return cmd_screenshot;
      if (is("sync_write")) return cmd_sync_write;
      if (is("clear_clip")) return cmd_clear_clip;
      break;
    case 13:
      if (is("device_action")) return cmd_device_action;
      if (is("bookmark_data")) return cmd_bookmark_data;
      break;
    case 14:
      if (is("transfer_state")) return cmd_transfer_state;
      break;
    case 15:
      if (is("direct_download")) return cmd_direct_download;
      break;
    case 17:
      if (is("bookmark_profiles")) return cmd_bookmark_profiles;
      break;
    default:
      break;
  }
  return nullptr;
}

bool is_synchronous(Command c) { return c == cmd_power || c == cmd_transfer_state || c == cmd_clear_clip; }

// Calls that wait for a person, the network or a page (a dialog, the consent
// prompt, a whole download, DevTools replies, the process table) run on the
// blocking pool, so that no worker is held by them. Of control's operations
// only "pip" waits, for the page's player; a call whose op is malformed runs
// on a worker, where it fails at once.
bool waits(Command c, CommandCall const& call) {
  if (c == cmd_control) {
    auto op = call.args.find("op");
    return op != call.args.end() && op->is_string() && op->get_ref<std::string const&>() == "pip";
  }
  return c == cmd_direct_download || c == cmd_sync_open || c == cmd_hello_key || c == cmd_resources ||
         c == cmd_screenshot;
}

}  // namespace

bool command_name_known(std::string_view name) { return match_command(name) != nullptr; }

bool command_dispatcher(CommandCall& call) {
  Command command = match_command(call.name);
  if (!command) return false;
  if (is_synchronous(command)) {
    command(call);
    return true;
  }
  bool blocking = waits(command, call);
  auto moved = std::make_shared<CommandCall>(std::move(call));
  auto task = [command, moved] { command(*moved); };
  bool started = blocking ? shell::spawn_blocking(task) : shell::spawn(task);
  if (!started) moved->reply.reject(shell::kTooManyTasksText);
  return true;
}

}  // namespace zavo
