/*
 * Carries out the named operations the interface asks of a tab's page view. control finds the name
 * in kOperations, checks that the tab has a page when the operation needs one, and calls the
 * entry's function, which answers with JSON or an error text. Work on the engine goes to the ui
 * thread through on_ui or a helper that gets there itself. make_view is the common path for views
 * made shown or hidden, and it has to use the same data folder as spare for a waiting spare view
 * to fit.
 */
#include "src/page_views.h"

#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/page_view.h"
#include "page_resources.h"
#include "shell/events.h"
#include "shell/tasks.h"
#include "src/accelerator_keys.h"
#include "src/devtools.h"
#include "src/launch_view.h"
#include "src/page_hooks.h"
#include "src/page_scripts.h"
#include "src/page_setup.h"
#include "src/spare_view.h"
#include "src/tab_switch.h"
#include "src/web_url.h"

namespace zavo {

using json = nlohmann::json;
using base::err;
using base::Result;

namespace fs = std::filesystem;

namespace {

// Name of a folder inside the extensions folder, so it has to keep the form find_extensions_dir
// accepts: 32 letters from a to p.
constexpr char kAdblockExtensionId[] = "cmedhionkhpnakcndndgjdbohmhepckk";

// Caps instead of wrapping: 3000000000 becomes INT_MAX, where a plain cast would give a negative
// coordinate.
int logical(uint32_t v) { return v > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(v); }

// The page-command number: "+"? then digits, at most 255, then limited to
// 100; anything else is 0.
unsigned command_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Tested after each digit, so value is at most 255 before the next multiplication and cannot
    // overflow however long the text is. "+42" gives 42, "150" passes here and is cut to 100
    // below, "256" gives 0.
    if (value > 255) return 0;
  }
  return value > 100 ? 100 : value;
}

// Width and height are raised to at least 1, while the position may be 0: an all-zero rect becomes
// 0, 0, 1, 1.
engine::Rect rect_of(ControlArgs const& a) {
  return {logical(a.rect[0]), logical(a.rect[1]), std::max(logical(a.rect[2]), 1), std::max(logical(a.rect[3]), 1)};
}

json text(std::string s) { return json(std::move(s)); }
// The answer of an operation with nothing to tell: an empty JSON string, not null.
json empty() { return json(""); }

Result<json> done(Result<void> r) {
  if (!r) return std::move(r).take_error();
  return empty();
}

// A page-view operation, run on the ui thread and answered there.
template <class F>
auto on_ui(F fn) {
  // Callers pass closures that capture their locals by reference and use the result at once, so
  // this must not return before the closure has run. Work that outlives the call has to capture by
  // value, as the closures in page_setup do.
  return shell::run_on_ui(std::move(fn));
}

// Reports only whether the script could be run; a value it yields is not passed on.
Result<json> evaluate(engine::PageId page, std::string const& script) {
  return done(on_ui([&] { return engine::evaluate_in_page(page, script); }));
}

// ---------------------------------------------------------------------------

Result<json> make_view(ControlArgs const& a, engine::PageId page, engine::Rect rect, bool shown) {
  // Host, folder and address are settled before the engine is asked for anything, so an error in
  // this part leaves no view behind. The folder comes before the address, so it may exist even
  // when the address is then refused.
  auto bridge_host = make_bridge_host();
  if (!bridge_host) return std::move(bridge_host).take_error();
  std::string host = std::move(*bridge_host);
  auto folder = page_data_folder(a.profile, a.prefs);
  if (!folder) return std::move(folder).take_error();
  auto target = parse_public_url(a.url);
  if (!target) return std::move(target).take_error();
  // "example.com." names the same host as "example.com"; without stripping the dot it would slip
  // past the list.
  if (host_in_domain_list(strip_trailing_dots(*target->host), a.prefs.blocked)) return err("Witryna zablokowana");

  engine::ViewSpec spec;
  spec.id = page;
  spec.url = target->href();
  // The script and the hooks below must get the same host: the script uses it to address the
  // bridge, and the navigation hook uses it to recognise a bridge message.
  spec.init_script = page_init_script(host, a.prefs);
  spec.data_dir = folder->string();
  spec.is_private = a.prefs.private_;
  // A private view gets no autofill whatever the preference says; password saving below follows
  // the same rule.
  spec.autofill = a.prefs.autofill && !a.prefs.private_;
  spec.right_drag_gestures = a.prefs.gestures;
  spec.shown = shown;
  // No usable extensions folder is not an error: extensions_dir stays unset and the view is made
  // without extensions.
  if (!a.prefs.private_ && !a.prefs.noAddon) {
    if (auto dir = find_extensions_dir()) spec.extensions_dir = dir->string();
  }
  spec.hooks = page_hooks(a.id, host, a.prefs.private_);

  // The interface window is the window of the calling web view.
  std::string window = a.caller;
  // Taking the spare and creating the view share one closure, so no other ui work comes between
  // them. The spare is asked for by window, data folder and privacy, and this must happen before
  // spec is moved away.
  auto created = on_ui([&] {
    spec.from_spare = take_spare({window, spec.data_dir, spec.is_private});
    return engine::create_page_view(window, rect, std::move(spec));
  });
  if (!created) return std::move(created).take_error();

  // The calls from here on name the page by its id, so they come after creation has succeeded;
  // their failures do not undo the view.
  set_password_autosave(page, a.prefs.nativePasswords && !a.prefs.private_);
  install_accelerator_keys(page);
  // Without a thread for it the view keeps working, only unshielded.
  if (a.prefs.shield && !shell::spawn_blocking([page] { block_trackers(page); }))
    base::log_line("Nie można włączyć ochrony przed śledzeniem: " + std::string(base::kTooManyTasksText));
  return empty();
}

// A tab without a page whose address the user is giving: its web process
// starts now rather than after Enter.
Result<json> spare(ControlArgs const& a, engine::PageId page) {
  // Derived from the profile and preferences exactly as in make_view; a different folder here
  // would make a spare that make_view's request does not describe.
  auto folder = page_data_folder(a.profile, a.prefs);
  if (!folder) return std::move(folder).take_error();
  SpareFor wanted{a.caller, folder->string(), a.prefs.private_};
  return done(on_ui([&] { return ready_spare(page, wanted); }));
}

// The window changes first, and a failure there leaves zen_active and the page untouched. Telling
// the page is optional: a tab may have none, and an error from the script is dropped because the
// window has already switched.
Result<json> fullscreen(ControlArgs const& a, engine::PageId page, bool on) {
  auto r = on_ui([&] { return engine::set_fullscreen(a.caller, on); });
  if (!r) return std::move(r).take_error();
  zen_active.store(on ? 1 : 0, std::memory_order_relaxed);
  if (engine::has_page(page)) (void)evaluate(page, on ? kZenOnScript : kZenOffScript);
  return empty();
}

Result<json> extension() {
  auto dir = find_extensions_dir();
  std::error_code ec;
  // The whole folder has to pass find_extensions_dir first, so one stray file in it gives
  // "missing" even when this extension is there.
  bool ready = dir && fs::is_directory(*dir / kAdblockExtensionId, ec);
  return text(ready ? "ready" : "missing");
}

// Here `url` carries no address but the JSON array [origin, user, password]. The entry is filled
// in only when the page's present origin equals the entry's origin.
Result<json> fill(ControlArgs const& a, engine::PageId page) {
  // With exceptions turned off, bad JSON gives a discarded value, which is not an array and so
  // ends in the same error as a wrong shape.
  auto entry = json::parse(a.url, nullptr, false);
  if (!entry.is_array() || entry.size() != 3 || !entry[0].is_string() || !entry[1].is_string() || !entry[2].is_string())
    return err("Nieprawidłowy wpis");
  // The address is read from the engine now, since the page may have moved on after the interface
  // chose the entry.
  auto current = on_ui([&] { return engine::page_url(page); });
  if (!current) return std::move(current).take_error();
  auto address = url::parse(*current);
  if (a.prefs.private_ || !address || address->scheme != "https" || address->origin() != entry[0].get<std::string>())
    return err("Inna witryna niż w sejfie.");
  std::string args;
  // dump throws on strings that are not valid UTF-8.
  try {
    args = entry.dump();
  } catch (json::exception const&) {
    return err("Błąd danych");
  }
  std::string script(resources::autofill_js);
  // Replaces the first match and does not search again, so a password that itself contains ARGS
  // stays as it is. The JSON quoting keeps the values inside string literals in the script.
  size_t at = script.find(kAutofillArgsPlaceholder);
  if (at == std::string::npos) return err("Błąd danych");
  script.replace(at, std::strlen(kAutofillArgsPlaceholder), args);
  return evaluate(page, script);
}

// The texts pip.js answers with; nothing else reaches the interface, so a
// page cannot put words of its own into the program's message.
bool is_pip_text(std::string const& text) {
  // Compared as whole strings, so these must stay identical to the texts in pip.js; one changed on
  // only one side falls back to the general error in pip.
  static constexpr char const* kTexts[] = {
      "Odtwarzacz wymaga aktywacji użytkownika.",
      "WebView2 lub odtwarzacz nie obsługuje tego trybu.",
      "Film nie jest jeszcze gotowy albo blokuje PiP.",
      "Witryna nie zezwala na obraz w obrazie.",
      "Obraz w obrazie jest niedostępny w tym odtwarzaczu.",
      "Uruchom film. Ta strona może blokować PiP lub używać osadzonego odtwarzacza.",
      "Nie można otworzyć pływającego filmu.",
  };
  for (auto const* t : kTexts)
    if (text == t) return true;
  return false;
}

// awaitPromise holds the reply until the script's promise settles, which is why "pip" is marked as
// waiting in kOperations. userGesture makes the run count as a user action, which browsers ask for
// before opening picture in picture.
Result<json> pip(engine::PageId page) {
  // In the page bridge's isolated world: the page's scripts cannot replace
  // the functions it calls or the answer it gives.
  json params = {{"expression", std::string(resources::pip_js)},
                 {"awaitPromise", true},
                 {"returnByValue", true},
                 {"userGesture", true},
                 {"worldName", engine::kPageScriptWorld}};
  auto reply = call_devtools_method(page, "Runtime.evaluate", params);
  if (!reply) return std::move(reply).take_error();
  if (reply->is_object() && reply->contains("exceptionDetails")) return err("Błąd odtwarzacza w witrynie.");
  // Stays null unless the reply has the expected shape. Each field below is tested for its type
  // before it is read, because get on another type throws.
  json v = nullptr;
  if (reply->is_object() && reply->contains("result")) {
    json const& result = (*reply)["result"];
    if (result.is_object() && result.contains("value")) v = result["value"];
  }
  if (v.is_object() && v.contains("ok") && v["ok"].is_boolean() && v["ok"].get<bool>()) {
    // A missing or non-boolean "active" counts as false. The answer is a JSON string that holds
    // JSON text, not an object.
    bool active = v.contains("active") && v["active"].is_boolean() && v["active"].get<bool>();
    return text(active ? R"({"active":true})" : R"({"active":false})");
  }
  if (v.is_object() && v.contains("error") && v["error"].is_string() && is_pip_text(v["error"].get<std::string>()))
    return err(v["error"].get<std::string>());
  return err("WebView2 nie zwrócił informacji o PiP.");
}

// Answers once the engine has cleared the data (or failed to): the interface
// closes its throw-away view and may quit as soon as this answers.
Result<json> clear(engine::PageId page) {
  // on_ui would answer when the closure returns, but clearing ends later; here the answer comes
  // through `outcome`, which the engine is given to call.
  return done(shell::wait_on_ui<Result<void>>(
      [page](base::Once<Result<void>> outcome) { engine::clear_page_data(page, std::move(outcome)); },
      err("Nie udało się usunąć danych witryn")));
}

// One operation of control: whether it needs a page view that is awake,
// whether it waits on the blocking pool, and what it does.
struct Operation {
  std::string_view name;
  // Checked by control before act runs, so act may count on the page having been there at that
  // moment.
  bool needs_page;
  // Not used by control itself; control_waits gives it to the caller, who has to ask beforehand.
  bool waits;
  // A plain function pointer, so the table's lambdas cannot capture; what they need comes in as
  // arguments.
  Result<json> (*act)(ControlArgs const& a, engine::PageId page, engine::Rect rect);
};

// Takes the script as a template argument, so each script gets a function of its own that fits
// `act`.
template <auto const& script>
Result<json> run_script(ControlArgs const&, engine::PageId page, engine::Rect) {
  return evaluate(page, std::string(script));
}

// A command of the page's own menu, with the number `url` carries.
Result<json> page_command(ControlArgs const& a, engine::PageId page, engine::Rect) {
  // The name goes into the script unquoted, which holds because only names from the table lead
  // here. "volume" with "150" becomes window.__zavoCommand?.('volume',100).
  return evaluate(page, page_command_call(a.op, command_number(a.url)));
}

// The first match wins, so a name belongs here once. "prefs" has nothing left to do because
// control has stored the preferences before calling it.
constexpr Operation kOperations[] = {
    // Window-level operations: no page view needed.
    {"prefs", false, false, [](ControlArgs const&, engine::PageId, engine::Rect) { return Result<json>(empty()); }},
    {"create", false, false,
     [](ControlArgs const& a, engine::PageId page, engine::Rect rect) { return make_view(a, page, rect, true); }},
    // A view that loads hidden until "show": the launch page behind the splash,
    // which may be the one native code began at process start (its tab id then
    // answers).
    {"preload", false, false,
     [](ControlArgs const& a, engine::PageId page, engine::Rect rect) -> Result<json> {
       if (auto early = take_launch_view(a)) return json(*early);
       return make_view(a, page, rect, false);
     }},
    // The launch page's start next time: begun at process start, or held back.
    {"remember", false, false,
     [](ControlArgs const& a, engine::PageId, engine::Rect) {
       settle_launch_view(a, NextLaunch::Begin);
       return Result<json>(empty());
     }},
    {"hold", false, false,
     [](ControlArgs const& a, engine::PageId, engine::Rect) {
       settle_launch_view(a, NextLaunch::Wait);
       return Result<json>(empty());
     }},
    {"zen", false, false, [](ControlArgs const& a, engine::PageId page, engine::Rect) { return fullscreen(a, page, true); }},
    {"exit", false, false,
     [](ControlArgs const& a, engine::PageId page, engine::Rect) { return fullscreen(a, page, false); }},
    {"focus", false, false,
     [](ControlArgs const& a, engine::PageId, engine::Rect) {
       // Gives the keyboard back to the calling web view; "show" is the one that hands it to the
       // page.
       return done(on_ui([&] { return engine::focus_view(a.caller); }));
     }},
    {"extension", false, false, [](ControlArgs const&, engine::PageId, engine::Rect) { return extension(); }},
    // The spare page view of a tab without a page, made and closed.
    {"spare", false, false, [](ControlArgs const& a, engine::PageId page, engine::Rect) { return spare(a, page); }},
    {"unspare", false, false,
     [](ControlArgs const&, engine::PageId, engine::Rect) {
       return done(on_ui([]() -> Result<void> {
         drop_spare();
         return {};
       }));
     }},
    // The tabs Ctrl+Shift+Tab and Ctrl+Tab show from the current tab `id`.
    {"steps", false, false,
     [](ControlArgs const& a, engine::PageId, engine::Rect) -> Result<json> {
       // Read in full before anything is set, so a list that cannot be read does not reach
       // set_tab_steps.
       auto steps = read_tab_steps(a.caller, a.id, a.url);
       if (!steps) return std::move(steps).take_error();
       set_tab_steps(std::move(*steps));
       return empty();
     }},

    {"go", true, false,
     [](ControlArgs const& a, engine::PageId page, engine::Rect) -> Result<json> {
       auto target = parse_public_url(a.url);
       if (!target) return std::move(target).take_error();
       std::string href = target->href();
       return done(on_ui([&] { return engine::navigate_page(page, href); }));
     }},
    {"url", true, false,
     [](ControlArgs const&, engine::PageId page, engine::Rect) -> Result<json> {
       auto current = on_ui([&] { return engine::page_url(page); });
       if (!current) return std::move(current).take_error();
       return text(std::move(*current));
     }},
    {"dev", true, false,
     [](ControlArgs const&, engine::PageId page, engine::Rect) -> Result<json> {
       (void)on_ui([&] { return engine::open_page_inspector(page); });
       // Answers success even when the inspector could not be opened.
       return empty();
     }},
    {"show", true, false,
     [](ControlArgs const&, engine::PageId page, engine::Rect rect) {
       // Bounds come before showing, so the view does not appear at its old place first. The three
       // steps share one closure, so no other ui work runs between them.
       return done(on_ui([&]() -> Result<void> {
         ZAVO_TRY(engine::set_page_bounds(page, rect));
         ZAVO_TRY(engine::show_page(page));
         return engine::focus_view(engine::page_label(page));
       }));
     }},
    {"resize", true, false,
     [](ControlArgs const&, engine::PageId page, engine::Rect rect) {
       // Neither shows nor focuses the view, so a hidden one can be given its size ahead of time.
       return done(on_ui([&] { return engine::set_page_bounds(page, rect); }));
     }},
    {"hide", true, false,
     [](ControlArgs const&, engine::PageId page, engine::Rect) {
       return done(on_ui([&] { return engine::hide_page(page); }));
     }},
    {"close", true, false,
     [](ControlArgs const&, engine::PageId page, engine::Rect) {
       return done(on_ui([&] { return engine::close_page(page); }));
     }},
    {"clear", true, false, [](ControlArgs const&, engine::PageId page, engine::Rect) { return clear(page); }},
    {"reload", true, false,
     [](ControlArgs const&, engine::PageId page, engine::Rect) {
       return done(on_ui([&] { return engine::reload_page(page); }));
     }},
    {"back", true, false, run_script<kHistoryBackScript>},
    {"forward", true, false, run_script<kHistoryForwardScript>},
    {"cache", true, false, run_script<resources::cache_wipe_js>},
    {"pip-close", true, false, run_script<resources::pip_exit_js>},
    {"downloads_ui", true, false,
     [](ControlArgs const&, engine::PageId page, engine::Rect) -> Result<json> {
       // Only posts the request, so the answer may come before the dialog does.
       open_download_dialog(page);
       return empty();
     }},
    {"play", true, false, page_command},
    {"mute", true, false, page_command},
    {"print", true, false, page_command},
    {"source", true, false, page_command},
    {"volume", true, false, page_command},
    {"offline", true, false, page_command},
    {"selection", true, false, page_command},
    {"translate", true, false, page_command},
    {"fill", true, false, [](ControlArgs const& a, engine::PageId page, engine::Rect) { return fill(a, page); }},
    {"pip", true, true, [](ControlArgs const&, engine::PageId page, engine::Rect) { return pip(page); }},
};

// Returns a pointer into the constant table, which stays valid for the whole run, or null for an
// unknown name.
Operation const* find_operation(std::string_view op) {
  for (auto const& o : kOperations)
    if (o.name == op) return &o;
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------

Result<void> preload_page_view(ControlArgs const& a) {
  // Like "preload", but it does not look for a launch view to take over and does not replace the
  // active preferences, since it bypasses control.
  auto made = make_view(a, engine::PageId{a.id}, rect_of(a), false);
  if (!made) return std::move(made).take_error();
  return {};
}

bool control_waits(std::string_view op) {
  auto const* o = find_operation(op);
  // An unknown name does not wait; control then turns it down.
  return o && o->waits;
}

Result<json> control(ControlArgs const& a) {
  engine::PageId const page{a.id};
  engine::Rect const rect = rect_of(a);
  // Done before the operation, so a new view starts under the new preferences. They stay in force
  // even when making the view then fails.
  if (a.op == "prefs" || a.op == "create" || a.op == "preload") replace_active_prefs(a.prefs);
  auto const* o = find_operation(a.op);
  // Before the name is matched: a sleeping tab answers this for any name.
  if ((!o || o->needs_page) && !engine::has_page(page)) return err("Karta jest uśpiona");
  // Reached only when the tab has a page: a name not in the table gives this error there, and the
  // sleeping-tab error otherwise.
  if (!o) return err("Nieznane polecenie");
  return o->act(a, page, rect);
}

}  // namespace zavo
