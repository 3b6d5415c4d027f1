#include "engine/gtk/downloads.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "base/file_name.h"
#include "base/random.h"
#include "engine/gtk/page_gtk.h"

namespace gtkx {

// The folder WebKit itself saves page downloads in: GLib's Downloads folder,
// which `user-dirs.dirs` names (else ~/Downloads); the XDG_DOWNLOAD_DIR
// variable alone does not move it.
std::string downloads_folder() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::string out = dir ? dir : std::string(g_get_home_dir()) + "/Downloads";
  g_mkdir_with_parents(out.c_str(), 0700);
  return out;
}

std::string plain_file_name(std::string name) {
  auto slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  std::string clean;
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) clean += c;
  while (!clean.empty() && (clean.front() == '.' || clean.front() == ' ')) clean.erase(0, 1);
  while (!clean.empty() && (clean.back() == ' ' || clean.back() == '.')) clean.pop_back();
  if (clean.empty()) clean = "pobrany-plik";
  return clean;
}

namespace {

// The longest name the folder's file system takes (255 bytes on most).
size_t name_limit(std::string const& folder) {
  long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 && limit < static_cast<long>(base::kMaxFileNameBytes) ? static_cast<size_t>(limit)
                                                                          : base::kMaxFileNameBytes;
}

}  // namespace

std::string unique_path(std::string const& folder, std::string const& name) {
  size_t limit = name_limit(folder);
  std::string path = folder + "/" + base::fitted_file_name(name, 0, limit);
  if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return path;
  for (int n = 1; n < 10000; ++n) {
    path = folder + "/" + base::fitted_file_name(name, n, limit);
    if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return path;
  }
  return path;
}

// ---------------------------------------------------------------------------
// Page downloads: the destination the engine would choose, made safe and
// unique, and exactly one final report per download.

namespace {

struct DownloadState {
  std::function<void(engine::DownloadRequest)> request_hook;
  std::function<void(engine::DownloadNotice const&)> hook;
  std::string url;
  std::string page;     // label of the view that started it
  bool gesture = false;  // started by the user's own gesture
  std::string path;     // the final name, kept free until the download is whole
  std::string temp;     // where the engine writes meanwhile
  std::string suggested;  // the engine's name, kept while the program decides
  bool finished = false;
};

// The engine writes a page download under a hidden name of ours, which only
// becomes the final name once the download is whole; what a killed program
// left under such names is removed at the next download into the folder.
constexpr char kTempPrefix[] = ".zavo-";
constexpr char kTempSuffix[] = ".part";

std::set<std::string>& live_temp_names() {
  static auto* names = new std::set<std::string>();
  return *names;
}

bool is_our_temp_name(std::string_view name) {
  if (!name.starts_with(kTempPrefix)) return false;
  name.remove_prefix(sizeof kTempPrefix - 1);
  if (name.size() < 16) return false;
  for (char c : name.substr(0, 16))
    if (!g_ascii_isxdigit(c) || g_ascii_isupper(c)) return false;
  name.remove_prefix(16);
  // The engine's own intermediate file beside the destination, if it makes one.
  return name == kTempSuffix || name == std::string(kTempSuffix) + ".wkdownload";
}

void remove_leftovers(std::string const& folder) {
  Dir dir(g_dir_open(folder.c_str(), 0, nullptr));
  if (!dir) return;
  while (const char* entry = g_dir_read_name(dir.get())) {
    if (!is_our_temp_name(entry)) continue;
    std::string path = folder + "/" + entry;
    std::string base = path.ends_with(".wkdownload") ? path.substr(0, path.size() - 11) : path;
    if (live_temp_names().count(base)) continue;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
  }
}

// A temporary name no other download of ours has guessed; nothing when the
// system gives no randomness.
std::optional<std::string> temp_name_in(std::string const& folder) {
  auto hex = base::random_hex(8);
  if (!hex) return std::nullopt;
  return folder + "/" + kTempPrefix + *hex + kTempSuffix;
}

void report(DownloadState* d, engine::DownloadPhase phase, std::string const& path) {
  if (!d->hook) return;
  // File names are bytes here; the report is text (U+FFFD for what is not).
  std::string text = path.empty() ? std::string() : take_text(g_filename_display_name(path.c_str()));
  d->hook(engine::DownloadNotice{phase, d->url, text});
}

DownloadState* state_of(WebKitDownload* download) {
  return static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), "zavo-download"));
}

// Lets the download go on: the final name is chosen and reported, the engine
// writes under a temporary name beside it.
void let_through(WebKitDownload* download, std::string const& suggested) {
  DownloadState* d = state_of(download);
  if (!d) return;
  std::string folder = downloads_folder();
  remove_leftovers(folder);
  d->path = unique_path(folder, plain_file_name(suggested));
  for (;;) {
    auto temp = temp_name_in(folder);
    if (!temp) {
      // Without a temporary name the engine would write where we cannot
      // tell its file from another's: the download ends as failed.
      d->finished = true;
      report(d, engine::DownloadPhase::Failed, d->path);
      webkit_download_cancel(download);
      return;
    }
    if (!g_file_test(temp->c_str(), G_FILE_TEST_EXISTS)) {
      d->temp = std::move(*temp);
      break;
    }
  }
  live_temp_names().insert(d->temp);
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, d->temp.c_str());
  report(d, engine::DownloadPhase::Started, d->path);
}

void refuse(WebKitDownload* download) {
  if (DownloadState* d = state_of(download)) d->finished = true;  // nothing to report: nothing started
  webkit_download_cancel(download);
}

void let_through_or_refuse(WebKitDownload* download, bool allowed) {
  if (!allowed) return refuse(download);
  DownloadState* d = state_of(download);
  let_through(download, d ? d->suggested : std::string());
}

// The destination is set once the program answers; until then the engine
// waits (decide-destination may be answered later, WebKit 2.40 on).
gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer p) {
  auto* d = static_cast<DownloadState*>(p);
  Page* page = find_page(d->page);
  // A page that is gone can no longer be asked about what it started on its
  // own; what the user started still goes to the program.
  if (!page && !d->gesture) {
    refuse(download);
    return TRUE;
  }
  d->suggested = text_or_empty(suggested);
  if (!d->request_hook) {
    let_through(download, d->suggested);
    return TRUE;
  }
  engine::DownloadRequest request;
  request.url = d->url;
  request.page_origin = page ? page_origin(page) : std::string();
  request.gesture = d->gesture;
  auto held = Ref<WebKitDownload>::share(download);
  request.reply = base::Once<engine::DownloadVerdict>(
      [held](engine::DownloadVerdict verdict) {
        let_through_or_refuse(held.get(), verdict == engine::DownloadVerdict::Allow);
      },
      engine::DownloadVerdict::Refuse);
  d->request_hook(std::move(request));
  return TRUE;
}

// The finished file takes its final name, or the next free one if something
// appeared there meanwhile: nothing is ever replaced. Nothing when no name
// could be given: the data then stays under its temporary name.
std::optional<std::string> give_final_name(DownloadState* d) {
  std::string folder = d->path.substr(0, d->path.rfind('/'));
  std::string name = d->path.substr(d->path.rfind('/') + 1);
  std::string target = d->path;
  for (int tries = 0; tries < 100; ++tries) {
    if (::link(d->temp.c_str(), target.c_str()) == 0) {
      ::unlink(d->temp.c_str());
      return target;
    }
    if (errno != EEXIST) break;
    target = unique_path(folder, name);
  }
  // A file system without hard links: a rename, which may only replace
  // what appeared in the instant between the test and the rename.
  if (!g_file_test(target.c_str(), G_FILE_TEST_EXISTS) && ::rename(d->temp.c_str(), target.c_str()) == 0) return target;
  return std::nullopt;
}

void forget_temp(DownloadState* d) {
  if (d->temp.empty()) return;
  live_temp_names().erase(d->temp);
  for (std::string path : {d->temp, d->temp + ".wkdownload"}) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
  }
}

void on_download_failed(WebKitDownload*, GError*, gpointer p) {
  // WebKit sends "failed" and then "finished" for a failed download.
  auto* d = static_cast<DownloadState*>(p);
  if (d->finished) return;
  d->finished = true;
  forget_temp(d);
  report(d, engine::DownloadPhase::Failed, d->path);
}

void on_download_finished(WebKitDownload*, gpointer p) {
  auto* d = static_cast<DownloadState*>(p);
  if (d->finished) return;
  d->finished = true;
  if (d->temp.empty()) return report(d, engine::DownloadPhase::Finished, d->path);
  if (auto final_path = give_final_name(d)) {
    forget_temp(d);
    return report(d, engine::DownloadPhase::Finished, *final_path);
  }
  // The whole file is there but could not be named: it is kept where it is
  // (still ours for this run, so no sweep removes it) and the download is
  // reported as failed, with the path where its data lies.
  report(d, engine::DownloadPhase::Failed, d->temp);
}

}  // namespace

void on_page_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  Page* page = view ? page_of(view) : nullptr;
  if (!page) return;
  auto* d = new DownloadState;
  // The download may outlive its view.
  d->request_hook = page->hooks.on_download_request;
  d->hook = page->hooks.on_download;
  d->page = page->label;
  if (WebKitURIRequest* r = webkit_download_get_request(download)) {
    d->url = text_or_empty(webkit_uri_request_get_uri(r));
    size_t key = std::hash<std::string>{}(d->url);
    for (auto const& [hash, gesture] : page->recent_requests)
      if (hash == key) d->gesture = gesture;
    for (size_t hash : page->program_loads)
      if (hash == key) d->gesture = true;
  }
  gtkx::attach(download, "zavo-download", d);
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), d);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), d);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), d);
}

}  // namespace gtkx
