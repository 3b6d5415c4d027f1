#pragma once
// A private data home for one test, standing where the user's would: a fresh
// folder becomes XDG_DATA_HOME, and at the end the folder goes and the old
// value comes back, whatever the test set meanwhile.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

class DataHome {
 public:
  DataHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zavo-data-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
    if (char const* old = std::getenv("XDG_DATA_HOME")) old_ = old;
    ::setenv("XDG_DATA_HOME", path.c_str(), 1);
  }
  DataHome(DataHome const&) = delete;
  DataHome& operator=(DataHome const&) = delete;
  ~DataHome() {
    if (old_) ::setenv("XDG_DATA_HOME", old_->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
  }
  // Points XDG_DATA_HOME somewhere else for the rest of the test.
  static void point_at(std::filesystem::path const& elsewhere) { ::setenv("XDG_DATA_HOME", elsewhere.c_str(), 1); }

  std::filesystem::path path;

 private:
  std::optional<std::string> old_;
};
