#include "src/main.h"

#include <pthread.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <tuple>

#include "base/origin.h"
#include "engine/engine.h"
#include "shell/assets.h"
#include "shell/capability.h"
#include "shell/commands.h"
#include "shell/events.h"
#include "shell/paths.h"
#include "shell/tasks.h"
#include "src/content_policy.h"
#include "src/launch.h"
#include "src/launch_view.h"
#include "src/accelerator_keys.h"
#include "src/migration.h"
#include "src/page_views.h"
#include "src/prefs.h"
#include "src/rendering_marker.h"
#include "src/spare_view.h"
#include "src/system.h"
#include "src/transfer.h"
#include "src/url.h"
#include "src/vault_key.h"
#include "src/web_url.h"

namespace zavo {

using base::err;
using base::Result;
using json = nlohmann::json;

namespace {

constexpr char kProductName[] = "Zavo";
constexpr char kVersion[] = ZAVO_VERSION;

// A version that is not MAJOR.MINOR.PATCH fails the build, never the program.
constexpr bool valid_semver(const char* v) {
  // Only a dot that follows a digit counts, and it clears `digit`, so an empty part fails. "1.2.3"
  // ends with two dots and a digit and passes; "1.2." ends without a digit, "1.2" has one dot, and
  // "1.2.3-a" stops at the hyphen.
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
// sizeof includes the closing zero, hence the minus one. This holds only while kAppId is an array;
// for a pointer it would measure the pointer.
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
  c.csp = content_policy("/index.html");
  c.capabilities = {Capability{"shell", "", {"shell"}, {"event:listen", "event:unlisten"}}};
  return c;
}

Config context_thread_body() { return generated_context(); }

// The interface is served only from the shell's own scheme: nothing here
// serves it over http(s), and an http(s) address of the interface host would
// load whatever answers there.
bool guard_interface_navigation(std::string const& url_text) {
  auto u = url::parse(url_text);
  if (u && u->scheme == base::kScheme) return true;
  base::log_line("Zablokowano adres interfejsu: " + (u ? u->href() : url_text));
  return false;
}

bool deny_interface_new_window(std::string const&) { return false; }

void on_interface_page_load(bool finished, std::string const& url_text) {
  base::log_line(std::string("Interfejs: ") + (finished ? "Finished" : "Started") + " " + url_text);
  // A reload (a profile switch) ends the page's own timer for a copied password.
  if (!finished) clear_pending_clipboard();
  // No tab of the old page waits for the spare.
  if (!finished) drop_spare();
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
  base::log_line("Proces interfejsu zakończył działanie (" + reason + "); interfejs wczytywany od nowa");
  for (engine::PageId page : engine::page_views_of(shell::kShellLabel)) (void)engine::close_page(page);
  zen_active.store(0, std::memory_order_relaxed);
  (void)engine::set_fullscreen(shell::kShellLabel, false);
  if (auto reloaded = engine::reload_interface(shell::kShellLabel); !reloaded)
    base::log_line("Nie można wczytać interfejsu: " + reloaded.error());
}

namespace {

Result<void> setup_interface_window() {
  base::log_line("Start interfejsu, dev_url = None");
  auto data = shell::local_data_folder();
  if (!data) return std::move(data).take_error();
  engine::WindowSpec window{shell::kShellLabel, "Zavo • Ładowanie…", 1250, 820, 960, 560, false};
  engine::InterfaceViewSpec view;
  view.url = base::kInterfaceUrl;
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
    return engine::InterfaceFile{std::move(asset->bytes), std::move(asset->content_type), content_policy(asset->path)};
  };
  ZAVO_TRY(engine::create_interface_window(window, view));
  // The launch page loads while the interface does.
  begin_launch_view();
  watch_power();
  return {};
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
    base::log_line("Nie można uruchomić wątku konfiguracji: " + base::os_error_text(rc));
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
    base::log_line("Nie udało się utworzyć konfiguracji");
    return 101;
  }
  spec.app_id = config.identifier;
  for (auto const& capability : config.capabilities)
    for (auto const& window : capability.windows) shell::grant_window(window, capability.permissions);
  shell::set_command_handler(command_dispatcher);
  spec.on_ready = setup_interface_window;
  auto status = engine::run_app(spec, argc, argv);
  if (!status) {
    base::log_unprefixed_line("Błąd uruchamiania Zavo: " + status.error());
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
  // The reader is part of the type, so Text and U32 with the same key are different types and the
  // right reader is chosen at compile time. run_command needs only this read(call, command) shape,
  // which Rect and PrefsArg share.
  auto read(CommandCall const& call, std::string_view command) const { return reader(call.args, command, key); }
};
using Text = Arg<shell::arg_text>;
using U32 = Arg<shell::arg_u32>;
using U8 = Arg<shell::arg_u8>;
using Bool = Arg<shell::arg_bool>;

// The length 4 passed here is what cmd_control relies on when it copies rect[0] to rect[3], so the
// two must change together.
struct Rect {
  std::string_view key;
  Result<std::vector<uint32_t>> read(CommandCall const& call, std::string_view command) const {
    return shell::arg_u32_array(call.args, command, key, 4);
  }
};
// Reads the raw argument text rather than the parsed `args`, which is why it carries no key.
struct PrefsArg {
  Result<Prefs> read(CommandCall const& call, std::string_view command) const {
    return prefs_arg(call.args_text, command);
  }
};

// Every command in the same three steps: read all its arguments (the first
// argument error answers), then the caller test, then `act` on the values.
template <class Act, class... Args>
Result<json> run_command(CommandCall const& call, Act act, Args... args) {
  std::string_view command = call.name;
  // A braced list reads the arguments in their order.
  std::tuple<decltype(args.read(call, command))...> read{args.read(call, command)...};
  std::optional<base::Error> failed;
  std::apply([&](auto&... r) { ((failed || r ? void() : void(failed = base::Error{r.error()})), ...); }, read);
  if (failed) return std::move(*failed);
  ZAVO_TRY(shell::require_shell_caller(call.caller));
  return std::apply([&](auto&... r) -> Result<json> { return act(std::move(*r)...); }, read);
}

// Where a command runs: on the ui thread inside the dispatcher call (it does
// not block), on a worker, or on the blocking pool. Calls that wait for a
// person, the network or a page (a dialog, the consent prompt, a whole
// download, DevTools replies, the process table) run on the blocking pool, so
// that no worker is held by them. Control's own operations say which of them
// wait (only "pip", for the page's player); a call whose op is malformed runs
// on a worker, where it fails at once.
enum class Runs { ui, worker, blocking, by_operation };

struct CommandRow {
  std::string_view name;
  Runs runs;
  Result<json> (*handler)(CommandCall const&);
};

// The 14 commands, those of one name length side by side, in the order they
// are compared.
constexpr CommandRow kCommands[] = {
    {"power", Runs::ui, [](CommandCall const& c) { return run_command(c, system_power); }},
    {"popout", Runs::worker, [](CommandCall const& c) { return run_command(c, popout, U32{"id"}, U32{"profile"}); }},
    {"control", Runs::by_operation,
     [](CommandCall const& c) {
       auto act = [&](std::string op, uint32_t id, uint32_t profile, std::string url_arg,
                      std::vector<uint32_t> rect, Prefs prefs) {
         ControlArgs a;
         a.op = std::move(op);
         a.id = id;
         a.profile = profile;
         a.url = std::move(url_arg);
         for (int i = 0; i < 4; ++i) a.rect[i] = rect[i];
         a.prefs = std::move(prefs);
         a.caller = c.caller;
         return control(a);
       };
       return run_command(c, act, Text{"op"}, U32{"id"}, U32{"profile"}, Text{"url"}, Rect{"rect"}, PrefsArg{});
     }},
    {"sync_open", Runs::blocking, [](CommandCall const& c) { return run_command(c, sync_open); }},
    {"resources", Runs::blocking, [](CommandCall const& c) { return run_command(c, resources); }},
    {"hello_key", Runs::blocking,
     [](CommandCall const& c) {
       auto act = [](uint32_t profile, std::string const& wrapped) -> Result<json> {
         // An oversized packet is refused with the caller test's own text.
         if (wrapped.size() > kMaxWrappedBytes) return err(base::kNoAccessText);
         return hello_key(profile, wrapped);
       };
       return run_command(c, act, U32{"profile"}, Text{"wrapped"});
     }},
    {"screenshot", Runs::blocking,
     [](CommandCall const& c) { return run_command(c, screenshot, U32{"id"}, Bool{"thumb"}); }},
    {"sync_write", Runs::worker,
     [](CommandCall const& c) { return run_command(c, sync_write, Text{"token"}, Text{"content"}); }},
    {"clear_clip", Runs::ui, [](CommandCall const& c) { return run_command(c, clear_clip, U32{"sequence"}); }},
    {"device_action", Runs::worker,
     [](CommandCall const& c) { return run_command(c, device_action, Text{"action"}); }},
    {"bookmark_data", Runs::worker,
     [](CommandCall const& c) { return run_command(c, bookmark_data, Text{"source"}); }},
    {"transfer_state", Runs::ui,
     [](CommandCall const& c) { return run_command(c, transfer_state, Text{"id"}, U8{"mode"}); }},
    {"direct_download", Runs::blocking,
     [](CommandCall const& c) { return run_command(c, direct_download, Text{"url"}); }},
    {"bookmark_profiles", Runs::worker, [](CommandCall const& c) { return run_command(c, bookmark_profiles); }},
};

// The rows of each name length, found by the length alone: finding a command
// costs one index and at most three comparisons of whole names.
struct Rows {
  uint8_t first = 0;
  uint8_t count = 0;
};
constexpr size_t kLongestName = 17;
constexpr auto kRowsByLength = [] {
  std::array<Rows, kLongestName + 1> rows{};
  for (size_t i = 0; i < std::size(kCommands); ++i) {
    auto& r = rows[kCommands[i].name.size()];
    if (r.count == 0) r.first = static_cast<uint8_t>(i);
    ++r.count;
  }
  return rows;
}();
static_assert(std::size(kCommands) == 14, "the interface has 14 commands");
static_assert(
    [] {
      for (size_t i = 0; i < std::size(kCommands); ++i) {
        auto n = kCommands[i].name.size();
        auto r = kRowsByLength[n];
        if (n > kLongestName || r.count > 3 || i < r.first || i >= size_t{r.first} + r.count) return false;
      }
      return true;
    }(),
    "rows of one name length sit side by side, at most three of them");

CommandRow const* match_command(std::string_view name) {
  if (name.size() > kLongestName) return nullptr;
  Rows rows = kRowsByLength[name.size()];
  for (size_t i = rows.first; i < size_t{rows.first} + rows.count; ++i)
    if (std::memcmp(name.data(), kCommands[i].name.data(), name.size()) == 0) return &kCommands[i];
  return nullptr;
}

Runs where_it_runs(CommandRow const& row, CommandCall const& call) {
  if (row.runs != Runs::by_operation) return row.runs;
  auto op = call.args.find("op");
  bool waits = op != call.args.end() && op->is_string() && control_waits(op->get_ref<std::string const&>());
  return waits ? Runs::blocking : Runs::worker;
}

}  // namespace

bool command_name_known(std::string_view name) { return match_command(name) != nullptr; }

bool command_dispatcher(CommandCall& call) {
  CommandRow const* command = match_command(call.name);
  if (!command) return false;
  Runs runs = where_it_runs(*command, call);
  if (runs == Runs::ui) {
    call.reply.settle(command->handler(call));
    return true;
  }
  auto moved = std::make_shared<CommandCall>(std::move(call));
  auto task = [command, moved] { moved->reply.settle(command->handler(*moved)); };
  bool started = runs == Runs::blocking ? shell::spawn_blocking(task) : shell::spawn(task);
  if (!started) moved->reply.reject(base::kTooManyTasksText);
  return true;
}

}  // namespace zavo
