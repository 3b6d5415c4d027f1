/*
 * Builds the folder paths from the environment, falling back to the user database, without
 * creating or checking anything on disk. An unknown data home is an empty path, which
 * local_data_folder() turns into an error that profile_folder() passes on.
 */
#include "shell/paths.h"

#include <cstdlib>
#include <string>
#include <pwd.h>
#include <unistd.h>

namespace shell {

std::filesystem::path user_data_home() {
  // A relative XDG_DATA_HOME is ignored like an unset one.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) home = pw->pw_dir;
  }
  if (!home || !*home) return {};
  return std::filesystem::path(home) / ".local" / "share";
}

base::Result<std::filesystem::path> local_data_folder() {
  auto base = user_data_home();
  if (base.empty()) return base::err("Nie można ustalić folderu danych aplikacji");
  return base / kAppId;
}

base::Result<std::filesystem::path> profile_folder(uint32_t profile) {
  auto local = local_data_folder();
  if (!local) return local;
  return *local / "ZavoProfiles" / std::to_string(profile);
}

std::filesystem::path program_folder() { return user_data_home() / "ZavoBrowser"; }

}  // namespace shell
