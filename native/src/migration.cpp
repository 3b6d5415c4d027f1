#include "src/migration.h"

#include "base/text.h"
#include "shell/unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <set>
#include <string_view>

namespace zavo {

using json = nlohmann::json;

namespace {

// The browsers we import from, in the order they are offered. Each keeps its
// data in a folder under the user's configuration folder; a browser without a
// Linux build has no folder and never offers anything.
struct BrowserRow {
  const char* name;
  const char* folder;  // below the configuration folder; nullptr: none here
};
constexpr BrowserRow kBrowsers[] = {
    {"Opera GX", nullptr},
    {"Opera", "opera"},
    {"Chrome", "google-chrome"},
    {"Edge", "microsoft-edge"},
    {"Brave", "BraveSoftware/Brave-Browser"},
    {"Vivaldi", "vivaldi"},
    {"Chromium", "chromium"},
};

constexpr char kMainLabel[] = "Główny";
// 16 MiB is the largest file handed over; one byte more is read to tell.
constexpr size_t kMaxBookmarksBytes = 16 * 1024 * 1024;

constexpr char kNoProfile[] = "Profil niedostępny. Wyszukaj ponownie.";
constexpr char kCannotOpen[] = "Zamknij źródłową przeglądarkę lub użyj HTML.";
constexpr char kCannotRead[] = "Nie można odczytać zakładek. Spróbuj eksportu HTML.";
constexpr char kTooLarge[] = "Plik przekracza 16 MB.";

// The user's configuration folder: $XDG_CONFIG_HOME when it is absolute,
// else ~/.config. Empty when neither is known.
std::string config_home() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) home = pw->pw_dir;
  }
  if (!home || !*home) return {};
  return std::string(home) + "/.config";
}

bool is_profile_name(std::string_view name, bool any_name) {
  if (name == "." || name == "..") return false;
  return any_name || name == "Default" || name.starts_with("Profile ") || name.starts_with("_side_profiles");
}

struct Candidate {
  std::string label;
  std::string folder;
};

// The data folder itself, then the sub-folders that may be profiles. Links
// never count: a profile is a real folder inside the data folder.
std::vector<Candidate> profile_candidates(std::string const& data_folder, bool any_name) {
  std::vector<Candidate> out{{kMainLabel, data_folder}};
  DIR* dir = ::opendir(data_folder.c_str());
  if (!dir) return out;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (!is_profile_name(name, any_name)) continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
    out.push_back({base::utf8_lossy(name), data_folder + "/" + entry->d_name});
  }
  ::closedir(dir);
  return out;
}

// A profile counts when it holds a non-empty "Bookmarks" file of its own (a
// link there is not followed).
std::optional<std::string> bookmarks_file(std::string const& folder) {
  std::string path = folder + "/Bookmarks";
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return std::nullopt;
  return path;
}


// Reads at most `limit` bytes; false on a read error.
bool read_at_most(int fd, size_t limit, std::string& out) {
  out.clear();
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(std::min<size_t>(static_cast<size_t>(st.st_size), limit));
  char buf[64 * 1024];
  while (out.size() < limit) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::vector<BookmarkSource> scan_bookmark_profiles() {
  std::vector<BookmarkSource> sources;
  std::string base = config_home();
  if (base.empty()) return sources;
  for (auto const& row : kBrowsers) {
    if (!row.folder) continue;
    bool any_name = std::string_view(row.name).starts_with("Opera");
    auto candidates = profile_candidates(base + "/" + row.folder, any_name);
    // Equal labels (names that differ only in bytes that are not UTF-8) keep
    // the order of their folder names and get a number, so each stays reachable.
    std::stable_sort(candidates.begin(), candidates.end(), [](Candidate const& a, Candidate const& b) {
      return a.label != b.label ? a.label < b.label : a.folder < b.folder;
    });
    std::set<std::string> taken;
    for (auto const& c : candidates) {
      auto file = bookmarks_file(c.folder);
      if (!file) continue;
      std::string label = std::string(row.name) + " · " + c.label;
      for (int n = 2; taken.count(label); ++n) label = std::string(row.name) + " · " + c.label + " (" + std::to_string(n) + ")";
      taken.insert(label);
      sources.push_back({std::move(label), *file});
    }
  }
  return sources;
}

base::Result<json> bookmark_profiles() {
  json labels = json::array();
  for (auto& source : scan_bookmark_profiles()) labels.push_back(std::move(source.label));
  return labels;
}

base::Result<json> bookmark_data(std::string const& source) {
  auto sources = scan_bookmark_profiles();
  auto found = std::find_if(sources.begin(), sources.end(), [&](BookmarkSource const& s) { return s.label == source; });
  if (found == sources.end()) return base::err(kNoProfile);

  // Opened once and read only through the descriptor: a file swapped for a
  // link since the scan is refused by the open, and one swapped for a pipe or
  // a device by fstat, before a read could wait on it for ever.
  shell::UniqueFd fd(::open(found->path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return base::err(errno == ELOOP ? kNoProfile : kCannotOpen);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return base::err(kCannotOpen);
  if (!S_ISREG(st.st_mode) || st.st_size <= 0) return base::err(kNoProfile);
  std::string text;
  // Decoding comes before the size test: a cut inside a character reads as
  // unreadable rather than too large.
  if (!read_at_most(fd.get(), kMaxBookmarksBytes + 1, text) || !base::is_valid_utf8(text))
    return base::err(kCannotRead);
  if (text.size() > kMaxBookmarksBytes) return base::err(kTooLarge);
  return json(std::move(text));
}

}  // namespace zavo
