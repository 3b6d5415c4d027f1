#include "src/main.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <tuple>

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
#include "src/rendering_marker.h"
#include "src/system.h"
#include "src/transfer.h"
#include "src/url.h"
#include "src/web_url.h"
#include "src/windows3.h"
#include "src/windows3_keys.h"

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

void on_interface_process_gone(engine::ProcessEnd why) {
  std::string reason;
  switch (why) {
    case engine::ProcessEnd::Crashed:
      reason = "awaria";
      break;
    case engine::ProcessEnd::MemoryLimit:
      reason = "za dużo pamięci";
      break;
    case engine::ProcessEnd::ByProgram:
      reason = "zakończony przez program";
      break;
  }
  shell::log_line("Proces interfejsu zakończył działanie (" + reason + "); interfejs wczytywany od nowa");
  for (engine::PageId page : engine::page_views_of(shell::kShellLabel)) (void)engine::close_page(page);
  zen_active.store(0, std::memory_order_relaxed);
  (void)engine::set_fullscreen(shell::kShellLabel, false);
  if (auto reloaded = engine::reload_interface(shell::kShellLabel); !reloaded)
    shell::log_line("Nie można wczytać interfejsu: " + reloaded.error());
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
  view.on_process_gone = on_interface_process_gone;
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

namespace {

using shell::CommandCall;

// One named argument, read by one of the shell's readers: its value, or the
// shell's argument error.
template <auto reader>
struct Arg {
  std::string_view key;
  auto read(CommandCall const& call, std::string_view command) const { return reader(call.args, command, key); }
};
using Text = Arg<shell::arg_text>;
using U32 = Arg<shell::arg_u32>;
using U8 = Arg<shell::arg_u8>;
using Bool = Arg<shell::arg_bool>;

struct Rect {
  std::string_view key;
  Result<std::vector<uint32_t>> read(CommandCall const& call, std::string_view command) const {
    return shell::arg_u32_array(call.args, command, key, 4);
  }
};
struct PrefsArg {
  Result<Prefs> read(CommandCall const& call, std::string_view command) const {
    return prefs_arg(call.args_text, command);
  }
};

// Every command in the same three steps: read all its arguments (the first
// argument error answers), then the caller test, then `act` on the values.
template <class Act, class... Args>
Result<json> run_command(CommandCall const& call, std::string_view command, Act act, Args... args) {
  // A braced list reads the arguments in their order.
  std::tuple<decltype(args.read(call, command))...> read{args.read(call, command)...};
  std::optional<shell::Error> failed;
  std::apply([&](auto&... r) { ((failed || r ? void() : void(failed = shell::Error{r.error()})), ...); }, read);
  if (failed) return std::move(*failed);
  ZAVO_TRY(shell::require_shell_caller(call.caller));
  return std::apply([&](auto&... r) -> Result<json> { return act(std::move(*r)...); }, read);
}

Result<json> cmd_power(CommandCall const& call) { return run_command(call, "power", system_power); }

Result<json> cmd_clear_clip(CommandCall const& call) {
  return run_command(call, "clear_clip", clear_clip, U32{"sequence"});
}

Result<json> cmd_transfer_state(CommandCall const& call) {
  return run_command(call, "transfer_state", transfer_state, Text{"id"}, U8{"mode"});
}

Result<json> cmd_control(CommandCall const& call) {
  auto act = [&](std::string op, uint32_t id, uint32_t profile, std::string url_arg, std::vector<uint32_t> rect,
                 Prefs prefs) {
    ControlArgs a;
    a.op = std::move(op);
    a.id = id;
    a.profile = profile;
    a.url = std::move(url_arg);
    for (int i = 0; i < 4; ++i) a.rect[i] = rect[i];
    a.prefs = std::move(prefs);
    a.caller = call.caller;
    return control(a);
  };
  return run_command(call, "control", act, Text{"op"}, U32{"id"}, U32{"profile"}, Text{"url"}, Rect{"rect"},
                     PrefsArg{});
}

Result<json> cmd_popout(CommandCall const& call) {
  return run_command(call, "popout", popout, U32{"id"}, U32{"profile"});
}

Result<json> cmd_screenshot(CommandCall const& call) {
  return run_command(call, "screenshot", screenshot, U32{"id"}, Bool{"thumb"});
}

Result<json> cmd_device_action(CommandCall const& call) {
  return run_command(call, "device_action", device_action, Text{"action"});
}

Result<json> cmd_resources(CommandCall const& call) { return run_command(call, "resources", resources); }

Result<json> cmd_direct_download(CommandCall const& call) {
  return run_command(call, "direct_download", direct_download, Text{"url"});
}

Result<json> cmd_hello_key(CommandCall const& call) {
  auto act = [](uint32_t profile, std::string const& wrapped) -> Result<json> {
    // An oversized packet is refused with the caller test's own text.
    if (wrapped.size() > kMaxWrappedBytes) return err("Brak dostępu");
    return hello_key(profile, wrapped);
  };
  return run_command(call, "hello_key", act, U32{"profile"}, Text{"wrapped"});
}

Result<json> cmd_bookmark_profiles(CommandCall const& call) {
  return run_command(call, "bookmark_profiles", bookmark_profiles);
}

Result<json> cmd_bookmark_data(CommandCall const& call) {
  return run_command(call, "bookmark_data", bookmark_data, Text{"source"});
}

Result<json> cmd_sync_open(CommandCall const& call) { return run_command(call, "sync_open", sync_open); }

Result<json> cmd_sync_write(CommandCall const& call) {
  return run_command(call, "sync_write", sync_write, Text{"token"}, Text{"content"});
}

using Command = Result<json> (*)(CommandCall const&);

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
    call.reply.settle(command(call));
    return true;
  }
  bool blocking = waits(command, call);
  auto moved = std::make_shared<CommandCall>(std::move(call));
  auto task = [command, moved] { moved->reply.settle(command(*moved)); };
  bool started = blocking ? shell::spawn_blocking(task) : shell::spawn(task);
  if (!started) moved->reply.reject(shell::kTooManyTasksText);
  return true;
}

}  // namespace zavo
