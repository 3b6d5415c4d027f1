/*
 * Opens the launch address's page before the interface asks for it, using a record saved by an
 * earlier run, then hands the view over or closes it. begin_launch_view checks record and address
 * and starts a worker, whose outcome goes through made() and wakes whoever waits in claim_made.
 * take_launch_view and settle_launch_view both claim the view there, so only one of them can get
 * it. One State under one mutex holds the stage, what the view was made with and its queued
 * events; writing and removing the record use a mutex of their own.
 */
#include "src/launch_view.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "base/log.h"
#include "engine/page_view.h"
#include "shell/events.h"
#include "shell/paths.h"
#include "shell/tasks.h"
#include "shell/unique_fd.h"
#include "src/launch.h"
#include "src/page_setup.h"

namespace zavo {

using base::err;
using base::Result;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A record holds a few switches, the tracker list and the site refusals.
constexpr size_t kMaxRecordBytes = 256 * 1024;

// Refuses -1, 1.5 and 4294967296, so a later get<uint32_t>() cannot change the number.
bool is_u32(json const& v) { return v.is_number_unsigned() && v.get<uint64_t>() <= UINT32_MAX; }

// Where the early view stands. Making: its worker runs, and "preload" waits for
// it; Made: open, not yet taken; Done: taken or closed (or never begun).
enum class Stage { None, Making, Made, Done };

struct State {
  std::mutex mutex;
  std::condition_variable changed;
  Stage stage = Stage::None;
  EarlyView view;
  // Events of the view, held from its start until the interface has taken it.
  bool holding = false;
  std::vector<std::function<void()>> held;
};

State& state() {
  static State s;
  return s;
}

// One write of the record at a time, so the last one asked for stands.
std::mutex& record_file_mutex() {
  static std::mutex m;
  return m;
}

// A failure is only logged, so settle_launch_view goes on to close the early view either way.
void write_or_log(ControlArgs const& a, NextLaunch next) {
  auto path = launch_record_path();
  Result<void> written;
  if (next == NextLaunch::Begin) {
    LaunchRecord record;
    record.profile = a.profile;
    std::copy(std::begin(a.rect), std::end(a.rect), std::begin(record.rect));
    record.prefs = a.prefs;
    // The launch tab is never a private one.
    record.prefs.private_ = false;
    written = write_launch_record(path, record);
  } else {
    written = remove_launch_record(path);
  }
  if (!written) base::log_line("Nie można zapisać ustawień strony startowej (" + path.string() + "): " + written.error());
}

// Waits while the view is being made; answers whether an open view, not yet
// taken, was there, which then counts as done with.
bool claim_made(std::unique_lock<std::mutex>& lock) {
  // The wait gives up the mutex, which lets made() set the stage. Moving Made to Done under the
  // same lock decides the winner: a second caller finds Done and gets false.
  State& s = state();
  s.changed.wait(lock, [&] { return s.stage != Stage::Making; });
  if (s.stage != Stage::Made) return false;
  s.stage = Stage::Done;
  return true;
}

// The view is not the interface's: its events go nowhere, and it closes.
void drop_early_view(std::unique_lock<std::mutex>& lock) {
  State& s = state();
  s.holding = false;
  s.held.clear();
  // The mutex is released before the ui thread is asked to close the page, because hooks running
  // there may need it in hold_launch_event. Callers must not touch State after this.
  lock.unlock();
  (void)shell::run_on_ui([] { return engine::close_page(engine::PageId{kLaunchTabId}); });
}

// Runs on the worker, or on the caller of begin_launch_view when no worker could start. A failure
// goes straight to Done and drops the queue, so a waiting claim_made returns false instead of
// handing out a view.
void made(Result<void> outcome) {
  State& s = state();
  {
    std::lock_guard lock(s.mutex);
    if (outcome) {
      s.stage = Stage::Made;
    } else {
      s.stage = Stage::Done;
      s.holding = false;
      s.held.clear();
    }
  }
  s.changed.notify_all();
  if (!outcome) base::log_line("Strona startowa czeka na interfejs: " + outcome.error());
}

}  // namespace

fs::path launch_record_path() { return shell::program_folder() / "launch-view.json"; }

std::string launch_record_text(LaunchRecord const& r) {
  json out = {{"profile", r.profile},
              {"rect", {r.rect[0], r.rect[1], r.rect[2], r.rect[3]}},
              {"prefs", serialize_prefs(r.prefs)}};
  // With the replace handler, bytes that are not UTF-8 are written as U+FFFD; the default handler
  // would throw.
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<LaunchRecord> parse_launch_record(std::string_view text) {
  json v = json::parse(text, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return err("to nie jest obiekt JSON");
  LaunchRecord r;
  auto profile = v.find("profile");
  if (profile == v.end() || !is_u32(*profile)) return err("pole profile nie jest numerem profilu");
  r.profile = profile->get<uint32_t>();
  auto rect = v.find("rect");
  // Size and element types are checked before the loop below indexes four entries and converts
  // them.
  if (rect == v.end() || !rect->is_array() || rect->size() != 4 || !std::all_of(rect->begin(), rect->end(), is_u32))
    return err("pole rect nie jest prostokątem czterech liczb");
  for (size_t i = 0; i < 4; ++i) r.rect[i] = (*rect)[i].get<uint32_t>();
  auto prefs = v.find("prefs");
  if (prefs == v.end() || !prefs->is_object()) return err("brak ustawień karty (prefs)");
  auto read = deserialize_prefs(prefs->dump());
  if (!read) return std::move(read).take_error();
  r.prefs = std::move(*read);
  return r;
}

std::optional<LaunchRecord> read_launch_record(fs::path const& path) {
  auto skipped = [&](std::string const& why) -> std::optional<LaunchRecord> {
    base::log_line("Pominięto zapis strony startowej (" + path.string() + "): " + why);
    return std::nullopt;
  };
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOFOLLOW makes a
  // symbolic link at this path fail.
  shell::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) {
    // No record is an ordinary start, so it gives no log line.
    if (errno == ENOENT) return std::nullopt;
    return skipped(base::os_error_text(errno));
  }
  // Asks the open descriptor, not the path, so the checks below concern the very file that is
  // read.
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return skipped(base::os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return skipped("to nie jest zwykły plik");
  if (static_cast<uint64_t>(st.st_size) > kMaxRecordBytes) return skipped("plik jest za duży");
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return skipped(base::os_error_text(errno));
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    // The file may grow after fstat, so the limit is tested again here. The text reaches at most
    // 262144 + 4096 = 266240 bytes before it is refused.
    if (text.size() > kMaxRecordBytes) return skipped("plik jest za duży");
  }
  auto record = parse_launch_record(text);
  if (!record) return skipped(record.error());
  return std::move(*record);
}

Result<void> write_launch_record(fs::path const& path, LaunchRecord const& record) {
  std::lock_guard guard(record_file_mutex());
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return err(base::os_error_text(ec.value()));
  std::string text = launch_record_text(record);
  // The temporary file lies in the record's own folder because rename cannot cross file systems.
  // mkostemp fills in the X's in place, so `temp` is then the real name for unlink and rename.
  std::string temp = path.string() + ".XXXXXX";
  shell::UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return err(base::os_error_text(errno));
  // Takes the error as a value, since unlink may overwrite errno before the text is made.
  auto failed = [&](int error) -> Result<void> {
    ::unlink(temp.c_str());
    return err(base::os_error_text(error));
  };
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    // A write may take only part of the text; the next round goes on from there.
    done += static_cast<size_t>(n);
  }
  // The data must be on disk before the rename; otherwise a system crash could leave the record's
  // name on an empty or partial file.
  if (::fsync(fd.get()) != 0) return failed(errno);
  if (fd.close() != 0) return failed(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return failed(errno);
  return {};
}

Result<void> remove_launch_record(fs::path const& path) {
  std::lock_guard guard(record_file_mutex());
  // A file that is already gone counts as removed.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return err(base::os_error_text(errno));
  return {};
}

std::optional<std::string> early_launch_address(std::string const& launch, Prefs const& prefs) {
  auto target = parse_public_url(launch);
  if (!target) return std::nullopt;
  url::Url u = std::move(*target);
  switch (navigation_rule(u, prefs)) {
    case NavigationRule::Allow:
      break;
    case NavigationRule::NotWeb:
    case NavigationRule::Blocked:
      return std::nullopt;
    case NavigationRule::Insecure:
      // An http address is not given up here but loaded as https. launch_view_matches compares
      // against that upgraded address, so a "preload" still asking for http does not get the view.
      if (!url::set_scheme(u, "https")) return std::nullopt;
      break;
  }
  if (u.host && u.host->find("xn--") != std::string::npos) return std::nullopt;
  if (u.query) {
    std::string query = *u.query;
    std::transform(query.begin(), query.end(), query.begin(), [](unsigned char c) { return std::tolower(c); });
    // Any "utm" in the query is enough, whatever its case: "utm_source=x" waits for the interface,
    // and so does "q=Utmost". Only the copy is lowercased; the returned address keeps its own
    // case.
    if (query.find("utm") != std::string::npos) return std::nullopt;
  }
  return u.href();
}

bool launch_view_matches(EarlyView const& early, ControlArgs const& a, bool alive) {
  if (!alive || a.profile != early.profile || !(a.prefs == early.prefs)) return false;
  // The asked address goes through the same parser as the launch argument, so the two are compared
  // in href() form and not as typed.
  auto asked = parse_public_url(a.url);
  return asked && asked->href() == early.address;
}

// Each early return leaves the stage at None, so a later take_launch_view answers nothing without
// waiting.
void begin_launch_view() {
  auto launch = launch_url_from_args(process_args());
  if (!launch) return;
  auto record = read_launch_record(launch_record_path());
  if (!record) return;
  auto address = early_launch_address(*launch, record->prefs);
  if (!address) return;

  ControlArgs a;
  a.caller = shell::kShellLabel;
  a.op = "preload";
  a.id = kLaunchTabId;
  a.profile = record->profile;
  a.url = *address;
  std::copy(std::begin(record->rect), std::end(record->rect), std::begin(a.rect));
  a.prefs = record->prefs;
  // On the ui thread before any call of the interface can come: the view's
  // own navigations are judged by its policy until the interface sends one.
  replace_active_prefs(a.prefs);
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Set before the worker starts. If this came later, it could overwrite the Made of a quick
    // worker, and claim_made would wait for a change that had already happened.
    s.stage = Stage::Making;
    s.view = EarlyView{*address, a.profile, a.prefs};
    s.holding = true;
    s.held.clear();
  }
  // When no worker can be started, made() is called here with the error, so the stage does not
  // stay at Making with callers waiting on it.
  if (!shell::spawn([a] { made(preload_page_view(a)); })) made(err(base::kTooManyTasksText));
}

std::optional<uint32_t> take_launch_view(ControlArgs const& a) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  if (!claim_made(lock)) return std::nullopt;
  // The page may have closed since it was made, so has_page is asked now. On a mismatch the claim
  // stands and the view is closed, not offered again.
  if (!launch_view_matches(s.view, a, engine::has_page(engine::PageId{kLaunchTabId}))) {
    drop_early_view(lock);
    return std::nullopt;
  }
  lock.unlock();
  // On the ui thread, where the view's hooks run: what they report from now
  // on goes out after what waited.
  engine::post_to_ui([] {
    State& st = state();
    std::vector<std::function<void()>> waiting;
    {
      std::lock_guard held_lock(st.mutex);
      // Emptying the queue and clearing `holding` under one lock leaves no gap: an event is either
      // in `waiting` or finds `holding` false and is not queued.
      waiting.swap(st.held);
      st.holding = false;
    }
    // Sent without the mutex, so a sender that ends up in hold_launch_event does not block on it.
    for (auto& send : waiting) send();
  });
  return kLaunchTabId;
}

void settle_launch_view(ControlArgs const& a, NextLaunch next) {
  write_or_log(a, next);
  State& s = state();
  std::unique_lock lock(s.mutex);
  if (claim_made(lock)) drop_early_view(lock);
}

// `send` is moved from only when this answers true; on false the caller still owns it and has to
// send it. The id is compared first, so events of other tabs do not take the lock.
bool hold_launch_event(uint32_t id, std::function<void()>& send) {
  if (id != kLaunchTabId) return false;
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.holding) return false;
  s.held.push_back(std::move(send));
  return true;
}

// Changes only the state: it neither closes a page nor wakes a waiter, so it must not run while a
// view is being made.
void reset_launch_view() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.stage = Stage::None;
  s.view = EarlyView{};
  s.holding = false;
  s.held.clear();
}

}  // namespace zavo
