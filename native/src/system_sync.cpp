// The bookmark sync file commands. The interface encrypts and merges; here we
// only pick the folder, read the file, and later replace it atomically unless
// it changed in between (another device may have written it meanwhile).

#include "src/system_sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "shell/dialogs.h"
#include "base/random.h"
#include "base/result.h"
#include "base/text.h"
#include "shell/unique_fd.h"
#include "src/system.h"

namespace zavo {

using json = nlohmann::json;
using base::err;
using base::Result;

namespace {

constexpr char kSyncFileName[] = "Zavo-Bookmarks.sync";
// Both the file read and the content written stay within this size.
constexpr size_t kMaxSyncBytes = 25'000'000;
// Names drawn for the temporary file before giving up on clashes.
constexpr int kTempNameTries = 65'536;

constexpr char kInvalidFile[] = "Niepoprawny plik synchronizacji";
constexpr char kNotUtf8[] = "stream did not contain valid UTF-8";
constexpr char kNothingPending[] = "Wybierz folder ponownie";
constexpr char kInvalidWrite[] = "Niepoprawny zapis";
constexpr char kChanged[] = "Plik zmienił się. Ponów synchronizację.";

Result<std::string> random_temp_name() {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned kAlphabet = sizeof alphabet - 1;
  std::string name = ".tmp";
  while (name.size() < 10) {
    unsigned char b[8];
    ZAVO_TRY(base::random_bytes(b));
    for (unsigned char c : b) {
      // Drop the top bytes so that every character is equally likely.
      if (c < 256 / kAlphabet * kAlphabet && name.size() < 10) name += alphabet[c % kAlphabet];
    }
  }
  return name;
}

int real_rename(char const* from, char const* to) { return ::rename(from, to); }

// A path in an error text: in double quotes, backslashes doubled.
std::string quoted_path(std::string_view path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string os_error() { return base::os_error_text(errno); }



// Whether something stands at the path (links followed). Only "no such file"
// means absent: any other failure (an unreachable network folder, a refused
// permission) must not pass for an empty sync file, or a write would replace
// the other devices' bookmarks with content merged from nothing.
Result<bool> sync_file_exists(std::string const& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return err(os_error());
}

// The file read to its end, but never more than the limit and one byte, so a
// file that grew past the limit is not read whole. `too_large` tells.
Result<std::string> read_within_limit(int fd, bool& too_large) {
  std::string out;
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0)
    out.reserve(std::min<size_t>(static_cast<size_t>(st.st_size), kMaxSyncBytes + 1));
  char buf[64 * 1024];
  while (out.size() <= kMaxSyncBytes) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, kMaxSyncBytes + 1 - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error());
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  too_large = out.size() > kMaxSyncBytes;
  return out;
}

// sync_open's read of a file that exists: it must be a plain file of its own
// within the limit, holding UTF-8 text.
Result<std::string> read_sync_file(std::string const& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return err(os_error());
  // Anything but a plain file (a folder, a link, a pipe that would never end)
  // is no sync file.
  if (!S_ISREG(st.st_mode) || static_cast<unsigned long long>(st.st_size) > kMaxSyncBytes) return err(kInvalidFile);
  shell::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return err(os_error());
  bool too_large = false;
  auto text = read_within_limit(fd.get(), too_large);
  if (!text) return text;
  if (too_large) return err(kInvalidFile);
  if (!base::is_valid_utf8(*text)) return err(kNotUtf8);
  return text;
}

// Writes the content beside the sync file and renames it over the file, so
// the sync file is always either the old one or the new one.
// The content is written into a file without a name and named only once it
// is whole, so a write killed half-way leaves nothing in the folder; where
// the file system has no unnamed files, a named one is written instead.
Result<void> replace_atomically(std::string const& path, std::string const& content) {
  auto& ops = sync_file_ops();
  std::string folder = std::filesystem::path(path).parent_path().string();
  std::string temp;
  shell::UniqueFd fd = shell::open_unnamed_file(folder);
  bool const unnamed = static_cast<bool>(fd);
  // Draws names until one is free; `make` creates the file at `temp`.
  auto draw_name = [&](auto make) -> Result<void> {
    for (int tries = 0; tries < kTempNameTries; ++tries) {
      auto name = ops.temp_name();
      if (!name) return std::move(name).take_error();
      temp = (std::filesystem::path(folder) / *name).string();
      if (make()) return {};
      if (errno != EEXIST) return err(os_error() + " at path " + quoted_path(temp));
    }
    temp.clear();
    return err("too many temporary files exist at path " + quoted_path(folder));
  };
  if (!unnamed) {
    auto made = draw_name([&] {
      fd = shell::UniqueFd(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      return static_cast<bool>(fd);
    });
    if (!made) return made;
  }

  auto fail = [&](std::string text) -> Result<void> {
    fd.close();
    if (!unnamed) ::unlink(temp.c_str());
    return err(std::move(text));
  };
  for (size_t done = 0; done < content.size();) {
    ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error() + " at path " + quoted_path(unnamed ? folder : temp));
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return fail(os_error());
  if (unnamed) {
    auto named = draw_name([&] { return shell::link_unnamed_file(fd.get(), temp) == 0; });
    if (!named) return named;
  }
  fd.close();
  if (ops.rename(temp.c_str(), path.c_str()) != 0) {
    std::string text = "failed to persist temporary file: " + os_error();
    ::unlink(temp.c_str());
    return err(std::move(text));
  }
  return {};
}

}  // namespace

SyncStateGuard lock_sync_state() {
  static std::mutex mutex;
  static std::optional<SyncState> state;
  return SyncStateGuard(mutex, state);
}

SyncFileOps default_sync_file_ops() { return {real_rename, random_temp_name}; }

SyncFileOps& sync_file_ops() {
  static SyncFileOps ops = default_sync_file_ops();
  return ops;
}

Result<json> sync_open() {
  auto folder = shell::pick_folder();
  if (!folder) return json(nullptr);  // cancelled: a pending exchange stays usable
  std::string path = (std::filesystem::path(*folder) / kSyncFileName).string();

  std::string content;
  auto exists = sync_file_exists(path);
  if (!exists) return std::move(exists).take_error();
  if (*exists) {
    auto text = read_sync_file(path);
    if (!text) return std::move(text).take_error();
    content = std::move(*text);
  }

  auto fresh = base::random_uuid();
  if (!fresh) return std::move(fresh).take_error();
  std::string token = std::move(*fresh);
  *lock_sync_state() = SyncState{token, path, content};
  return json::array({std::move(token), std::move(content)});
}

Result<json> sync_write(std::string const& token, std::string const& content) {
  // The exchange is used up here, whatever happens next.
  std::optional<SyncState> pending = std::exchange(*lock_sync_state(), std::nullopt);
  if (!pending) return err(kNothingPending);
  if (token != pending->token || content.size() > kMaxSyncBytes) return err(kInvalidWrite);

  auto exists = sync_file_exists(pending->path);
  if (!exists) return std::move(exists).take_error();
  if (*exists) {
    shell::UniqueFd fd(::open(pending->path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return err(os_error());
    bool too_large = false;
    auto now = read_within_limit(fd.get(), too_large);
    if (!now) return std::move(now).take_error();
    // Larger than the limit cannot be what sync_open read.
    if (too_large) return err(kChanged);
    if (!base::is_valid_utf8(*now)) return err(kNotUtf8);
    // A file read as empty cannot prove it is the one we merged with.
    if (pending->content.empty() || *now != pending->content) return err(kChanged);
  }

  auto written = replace_atomically(pending->path, content);
  if (!written) return std::move(written).take_error();
  return json(nullptr);
}

}  // namespace zavo
