#include "src/transfer.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "base/clock.h"
#include "base/own.h"
#include "base/random.h"
#include "base/text.h"
#include "shell/dialogs.h"
#include "shell/events.h"
#include "shell/unique_fd.h"
#include "src/url.h"
#include "src/web_url.h"

namespace zavo {

using base::err;
using base::Result;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// ---------------------------------------------------------------------------
// Registry

void TransferRegistry::insert(std::string const& id, std::shared_ptr<TransferControl> control) {
  map_.insert_or_assign(id, std::move(control));
}

std::shared_ptr<TransferControl> TransferRegistry::find(std::string const& id) const {
  auto it = map_.find(id);
  return it == map_.end() ? nullptr : it->second;
}

void TransferRegistry::remove(std::string const& id) { map_.erase(id); }

TransferRegistryGuard lock_transfer_registry() {
  // Made on first use and kept until the process ends, so a download that
  // finishes during exit still finds it.
  static std::mutex* mutex = new std::mutex();
  static TransferRegistry* registry = new TransferRegistry();
  return TransferRegistryGuard(*mutex, *registry);
}

Result<json> transfer_state(std::string const& id, uint8_t mode) {
  auto registry = lock_transfer_registry();
  // Ended downloads and the interface's "web:" ids of page downloads are not
  // here; they change nothing and are not reported.
  if (auto control = registry->find(id)) control->mode.store(mode, std::memory_order_relaxed);
  return json(nullptr);
}

// ---------------------------------------------------------------------------
// Text helpers

namespace {


// The last component of a path and the folder part before it (with its
// final "/"). Trailing slashes belong to no component.
struct PathSplit {
  std::string_view folder;
  std::string_view component;
};

PathSplit split_last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {{}, path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

bool names_a_file(std::string_view component) { return !component.empty() && component != "." && component != ".."; }

}  // namespace

Result<std::string> new_transfer_id() { return base::random_uuid(); }

std::string transfer_file_name(std::string const& target) {
  auto split = split_last_component(target);
  return names_a_file(split.component) ? base::utf8_lossy(split.component) : std::string();
}

std::string partial_path_for(std::string const& target, std::string const& id) {
  auto split = split_last_component(target);
  // Without a file name there is nothing to rename; the exclusive creation
  // then fails on the path itself.
  if (!names_a_file(split.component)) return target;
  std::string_view component = split.component;
  auto dot = component.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  std::string_view stem = (dot == std::string_view::npos || dot == 0) ? component : component.substr(0, dot);
  std::string out(split.folder);
  out += stem;
  out += '.';
  out += id;
  out += ".part";
  return out;
}

// ---------------------------------------------------------------------------
// Events

void emit_transfer_event(TransferInfo const& download, std::string_view state, uint64_t done, uint64_t total) {
  std::string payload;
  payload.reserve(128);
  payload += '[';
  base::append_json_string(payload, download.id);
  payload += ',';
  base::append_json_string(payload, download.name);
  payload += ',';
  base::append_json_string(payload, state);
  payload += ',';
  payload += std::to_string(done);
  payload += ',';
  payload += std::to_string(total);
  payload += ']';
  shell::emit(shell::kShellLabel, "transfer", payload);
}

std::string_view file_stage_text(FileStage stage) {
  switch (stage) {
    case FileStage::Start: return "start";
    case FileStage::Done: return "done";
    case FileStage::Error: return "error";
  }
  return "error";
}

void emit_file_event(std::string const& url, std::string const& path, FileStage stage) {
  std::string payload;
  payload.reserve(128);
  payload += '[';
  base::append_json_string(payload, base::utf8_lossy(url));
  payload += ',';
  base::append_json_string(payload, base::utf8_lossy(path));
  payload += ',';
  base::append_json_string(payload, file_stage_text(stage));
  payload += ']';
  shell::emit(shell::kShellLabel, "file", payload);
}

void on_download(uint32_t /*tab_id*/, bool is_private, std::string const& url, std::string const& path, FileStage stage) {
  // A private tab leaves no trace in the downloads panel; the engine still
  // saves the file where it proposed.
  if (!is_private) emit_file_event(url, path, stage);
}

// ---------------------------------------------------------------------------
// The download

namespace {

constexpr milliseconds kPausePoll{250};
// The longest a running download waits on its connection without looking at
// its mode: a stalled server must not keep a cancelled download alive.
constexpr int kModeLookMs = 100;
constexpr int kSilentLooksBeforeReport = 3;
constexpr long kMaxRedirects = 10;
constexpr long kChunkBytes = 256 * 1024;
constexpr char kZoneAttribute[] = "user.Zone.Identifier";
constexpr char kZoneMark[] = "[ZoneTransfer]\r\nZoneId=3\r\n";
static_assert(sizeof kZoneMark - 1 == 26);

constexpr char kConnectionFailed[] = "Błąd połączenia";
constexpr char kHttpFailed[] = "Błąd pobierania";
constexpr char kCancelled[] = "Anulowano";
constexpr char kBodyBroken[] = "Przerwane pobieranie";
constexpr char kNoMark[] = "Wymagany dysk NTFS z obsługą oznaczenia źródła pliku";

enum class Mode { Run, Pause, Cancel };

Mode mode_of(uint8_t byte) {
  if (byte == 1) return Mode::Pause;
  if (byte == 2) return Mode::Cancel;
  return Mode::Run;
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Easy = base::Own<CURL, curl_easy_cleanup>;
using Multi = base::Own<CURLM, curl_multi_cleanup>;
using HeaderList = base::Own<curl_slist, curl_slist_free_all>;

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// One download's state as curl's callbacks see it, all on the download's thread.
struct Download {
  TransferInfo info;
  std::shared_ptr<TransferControl> control;
  // Read once per download: the progress throttle and the naps while paused.
  base::Clock timing;
  CURL* easy = nullptr;
  shell::UniqueFd fd;
  uint64_t done = 0;
  uint64_t total = 0;
  uint64_t reported = 0;  // `done` as the last "progress" event told it
  Clock::time_point progress_clock;

  // The response being read. Redirects are followed by hand, so that the
  // final response (and only it) starts the body.
  bool has_location = false;
  bool redirecting = false;      // this response is a redirect we follow
  bool final_response = false;   // the final response's headers arrived
  bool paused = false;           // curl reads nothing more until resumed
  std::optional<std::string> failure;  // why a callback stopped the transfer

  Mode mode() const { return mode_of(control->mode.load(std::memory_order_relaxed)); }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& d = *static_cast<Download*>(user);
  size_t len = size * count;
  std::string_view line(data, len);
  if (starts_with_nocase(line, "http/")) {
    d.has_location = false;
    d.redirecting = false;
    return len;
  }
  if (starts_with_nocase(line, "location:")) {
    std::string_view value = line.substr(9);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
    d.has_location = !value.empty();
    return len;
  }
  if (line != "\r\n" && line != "\n") return len;
  // Trailers of a chunked body end with a blank line as well.
  if (d.final_response) return len;

  // The end of one response's headers.
  long status = 0;
  curl_easy_getinfo(d.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return len;  // informational; the real answer follows
  if (is_followed_redirect(status) && d.has_location) {
    d.redirecting = true;
    return len;
  }
  d.final_response = true;
  if (status >= 400 && status <= 599) {
    d.failure = kHttpFailed;
    return 0;
  }
  curl_off_t length = -1;
  curl_easy_getinfo(d.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  d.total = length > 0 ? static_cast<uint64_t>(length) : 0;
  d.progress_clock = d.timing.now();
  return len;
}

// A "progress" event for the bytes written since the last one, when more than
// 300 whole milliseconds have passed since it (or since the response came).
void report_progress(Download& d) {
  if (d.done == d.reported) return;
  auto now = d.timing.now();
  if (std::chrono::duration_cast<milliseconds>(now - d.progress_clock).count() <= 300) return;
  emit_transfer_event(d.info, "progress", d.done, d.total);
  d.reported = d.done;
  d.progress_clock = now;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& d = *static_cast<Download*>(user);
  size_t len = size * count;
  if (d.redirecting) return len;  // a redirect's own body is not the file
  if (!d.final_response) {
    d.failure = kConnectionFailed;
    return CURL_WRITEFUNC_ERROR;
  }
  // The mode is looked at before each chunk is taken.
  switch (d.mode()) {
    case Mode::Cancel:
      d.failure = kCancelled;
      return CURL_WRITEFUNC_ERROR;
    case Mode::Pause:
      // curl keeps this chunk and reads nothing more until it is resumed.
      d.paused = true;
      return CURL_WRITEFUNC_PAUSE;
    case Mode::Run:
      break;
  }
  size_t off = 0;
  while (off < len) {
    ssize_t n = ::write(d.fd.get(), data + off, len - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      d.failure = base::os_error_text(errno);
      return CURL_WRITEFUNC_ERROR;
    }
    off += static_cast<size_t>(n);
  }
  d.done += len;
  report_progress(d);
  return len;
}

// Sets up the handle for one request; the error is curl's own text.
Result<void> prepare_request(Download& d, CURL* easy, curl_slist* headers, std::string const& url) {
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_HTTPGET, 1L);
  // https only, for the first address and every redirect target.
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_HTTPHEADER, headers);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // curl has no "no limit" for connecting (0 means its 300 s default), so
  // the largest value it takes stands for none; a stuck connection ends by
  // cancel instead.
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX));
  // Threads: no signals from curl; with the threaded resolver none are needed,
  // and sockets are written with MSG_NOSIGNAL.
  set(CURLOPT_NOSIGNAL, 1L);
  // A cancel during a slow name lookup must not wait for the lookup.
  set(CURLOPT_QUICK_EXIT, 1L);
  set(CURLOPT_BUFFERSIZE, kChunkBytes);
  set(CURLOPT_HEADERFUNCTION, on_header);
  set(CURLOPT_HEADERDATA, &d);
  set(CURLOPT_WRITEFUNCTION, on_body);
  set(CURLOPT_WRITEDATA, &d);
  // Trust for the loopback test server only; unset in normal use, where the
  // system's certificate store decides.
  if (char const* ca = std::getenv("ZAVO_TEST_CA_FILE"); ca && *ca) set(CURLOPT_CAINFO, ca);
  if (rc != CURLE_OK) return err(curl_easy_strerror(rc));
  return {};
}

// Holds the download for as long as the mode says pause; false on cancel.
bool wait_while_paused(Download& d) {
  for (;;) {
    switch (d.mode()) {
      case Mode::Cancel: return false;
      case Mode::Pause: d.timing.sleep(kPausePoll); break;
      case Mode::Run: return true;
    }
  }
}

// Request, response and body: done when the whole body is in the partial
// file.
Result<void> fetch(Download& d, std::string url) {
  HeaderList headers(curl_slist_append(nullptr, "Accept: */*"));
  if (!headers) return err(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  Easy easy(curl_easy_init());
  Multi multi(curl_multi_init());
  if (!easy || !multi) return err(curl_easy_strerror(CURLE_FAILED_INIT));
  d.easy = easy.get();
  ZAVO_TRY(prepare_request(d, easy.get(), headers.get(), url));

  long redirects = 0;
  // Looks that found the connection silent, one after the other.
  int silent_looks = 0;
  curl_multi_add_handle(multi.get(), easy.get());
  // The handle leaves the multi stack before either is cleaned up.
  struct Detach {
    CURLM* m;
    CURL* e;
    ~Detach() { curl_multi_remove_handle(m, e); }
  } detach{multi.get(), easy.get()};

  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK)
      return err(d.final_response ? kBodyBroken : kConnectionFailed);
    std::optional<CURLcode> finished;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy.get()) finished = msg->data.result;
    }
    if (finished) {
      if (d.failure) return err(*d.failure);
      if (*finished != CURLE_OK) return err(d.final_response ? kBodyBroken : kConnectionFailed);
      if (d.final_response) break;
      // A redirect: on to its target, if that is https and within the limit.
      char* next = nullptr;
      curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &next);
      if (!d.redirecting || !next || redirects >= kMaxRedirects) return err(kConnectionFailed);
      auto parsed = url::parse(next);
      if (!parsed || parsed->scheme != "https") return err(kConnectionFailed);
      ++redirects;
      url = next;
      curl_multi_remove_handle(multi.get(), easy.get());
      d.redirecting = false;
      d.has_location = false;
      if (curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str()) != CURLE_OK) return err(kConnectionFailed);
      curl_multi_add_handle(multi.get(), easy.get());
      continue;
    }

    // Looked at in every state (connecting, waiting for a chunk, paused), so
    // a cancel is never stuck behind a silent server.
    Mode mode = d.mode();
    if (mode == Mode::Cancel) return err(kCancelled);
    if (mode == Mode::Pause && d.final_response && !d.paused) {
      // Stop reading at once, not only when the next chunk turns up: what
      // happens to the connection meanwhile is seen after the resume.
      curl_easy_pause(easy.get(), CURLPAUSE_RECV);
      d.paused = true;
    }
    if (d.paused) {
      if (mode == Mode::Pause) {
        // The connection stays open; nothing is read while paused.
        d.timing.sleep(kPausePoll);
        continue;
      }
      d.paused = false;
      // Hands the held chunk back to on_body, which may pause again.
      curl_easy_pause(easy.get(), CURLPAUSE_CONT);
      continue;
    }
    int ready = 0;
    curl_multi_poll(multi.get(), nullptr, 0, kModeLookMs, &ready);
    silent_looks = ready ? 0 : silent_looks + 1;
    // Bytes that came too soon after the last event to have one of their own
    // are reported once the server has been silent for a while, so a
    // download that stalls shows what it has, not what it had.
    if (silent_looks >= kSilentLooksBeforeReport) report_progress(d);
  }

  // The end of the body is seen only after one more look at the mode.
  if (!wait_while_paused(d)) return err(kCancelled);
  return {};
}

}  // namespace

Result<json> direct_download(std::string const& url_text) {
  url::Failure why;
  auto parsed = url::parse(url_text, nullptr, &why);
  if (!parsed) return err(std::string(url::failure_text(why)));
  if (!is_web_url(*parsed) || parsed->scheme != "https") return err("Wybierz publiczny adres HTTPS");

  Download d;
  auto id = new_transfer_id();
  if (!id) return std::move(id).take_error();
  d.info.id = std::move(*id);
  auto chosen = shell::pick_save_path("pobranie.bin");
  if (!chosen) return json(nullptr);
  std::string const& target = *chosen;

  // The command never replaces a file, whatever the dialog confirmed.
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) return err("Wybierz nową nazwę pliku.");

  d.info.name = transfer_file_name(target);
  // The body goes into a file without a name in the target's folder, named
  // only once it is whole and marked: a download killed half-way leaves
  // nothing. Where the file system has no unnamed files, a named partial
  // file beside the target stands in.
  std::string partial = partial_path_for(target, d.info.id);
  std::string folder(split_last_component(target).folder);
  d.fd = shell::open_unnamed_file(folder.empty() ? "." : folder, 0666);
  bool const unnamed = static_cast<bool>(d.fd);
  if (!unnamed) d.fd = shell::UniqueFd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!d.fd) return err(base::os_error_text(errno));

  // From here on every outcome ends below, with the partial file gone.
  d.control = std::make_shared<TransferControl>();
  lock_transfer_registry()->insert(d.info.id, d.control);
  emit_transfer_event(d.info, "start", 0, 0);

  init_curl_once();
  d.timing = base::current_clock();
  Result<void> outcome = [&]() -> Result<void> {
    ZAVO_TRY(fetch(d, parsed->href()));
    if (::fsync(d.fd.get()) != 0) return err(base::os_error_text(errno));
    // The mark goes on through the open file, so it lands on the file this
    // download wrote even if its name was swapped meanwhile.
    if (::fsetxattr(d.fd.get(), kZoneAttribute, kZoneMark, sizeof kZoneMark - 1, 0) != 0) return err(kNoMark);
    // The finished file's name; fails when the target appeared meanwhile, so
    // nothing is ever replaced.
    if (unnamed && shell::link_unnamed_file(d.fd.get(), target) != 0) return err(base::os_error_text(errno));
    d.fd.close();
    if (!unnamed && ::link(partial.c_str(), target.c_str()) != 0) return err(base::os_error_text(errno));
    return {};
  }();
  d.fd.close();

  if (!unnamed) ::unlink(partial.c_str());
  lock_transfer_registry()->remove(d.info.id);
  if (!outcome) {
    emit_transfer_event(d.info, "error", d.done, d.done);
    return std::move(outcome).take_error();
  }
  emit_transfer_event(d.info, "done", d.done, d.done);
  return json(nullptr);
}

}  // namespace zavo
