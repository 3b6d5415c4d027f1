#pragma once
// An owned file descriptor, closed when it goes away, and files written
// without a name until they are whole.

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace shell {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      close();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  UniqueFd(UniqueFd const&) = delete;
  UniqueFd& operator=(UniqueFd const&) = delete;
  ~UniqueFd() { close(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }
  // Closes now; the result is close(2)'s, for callers that must know.
  int close() {
    int rc = 0;
    if (fd_ >= 0) rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_ = -1;
};

// A file in `folder` that has no name: if the program dies while writing it,
// nothing is left behind. Invalid (errno set) where the file system cannot
// make one; the caller then writes a named file instead.
inline UniqueFd open_unnamed_file(std::string const& folder, mode_t mode = 0600) {
  return UniqueFd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
}

// Gives an unnamed file its first name; fails (errno EEXIST) when something
// stands at `path` already, so nothing is ever replaced.
inline int link_unnamed_file(int fd, std::string const& path) {
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
}

}  // namespace shell
