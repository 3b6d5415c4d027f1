#include "src/rendering_marker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "shell/events.h"
#include "shell/paths.h"

namespace zavo {

namespace fs = std::filesystem;
using base::err;
using base::Result;

namespace {

constexpr char kAccelerationOff[] = "Akceleracja wyłączona po restarcie";
constexpr char kAccelerationDefault[] = "Akceleracja domyślna po restarcie";

Result<void> write_marker(fs::path const& marker) {
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return err(base::os_error_text(errno));
  ssize_t n;
  do n = ::write(fd, "1", 1);
  while (n < 0 && errno == EINTR);
  int write_errno = errno;
  if (::close(fd) != 0 && n == 1) return err(base::os_error_text(errno));
  if (n != 1) return err(base::os_error_text(n < 0 ? write_errno : EIO));
  return {};
}

}  // namespace

fs::path software_rendering_marker_path() {
  // The user's data folder stands where the Windows build reads LOCALAPPDATA;
  // when it is unknown the path is relative to the working directory.
  return shell::program_folder() / "software-rendering";
}

bool software_rendering_marker_present() {
  struct stat st;
  return ::lstat(software_rendering_marker_path().c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool apply_software_rendering_marker() {
  if (!software_rendering_marker_present()) return false;
  if (::setenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--disable-gpu", 1) != 0) {
    base::log_line("Nie można ustawić zmiennej środowiska: " + base::os_error_text(errno));
    std::abort();
  }
  return true;
}

Result<std::string> toggle_software_rendering_marker(fs::path const& marker) {
  // Anything standing at the path counts as the marker, a folder or a
  // dangling link included: it is what start-up would find.
  struct stat st;
  if (::lstat(marker.c_str(), &st) == 0) {
    if (::unlink(marker.c_str()) != 0) return err(base::os_error_text(errno));
    return std::string(kAccelerationDefault);
  }
  if (marker.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(marker.parent_path(), ec);
    if (ec) return err(base::os_error_text(ec.value()));
  }
  ZAVO_TRY(write_marker(marker));
  return std::string(kAccelerationOff);
}

}  // namespace zavo
