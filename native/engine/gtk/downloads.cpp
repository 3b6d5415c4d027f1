#include "engine/gtk/downloads.h"

#include <glib.h>

namespace gtkx {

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

std::string unique_path(std::string const& folder, std::string const& name) {
  std::string path = folder + "/" + name;
  if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return path;
  auto dot = name.rfind('.');
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  for (int n = 1; n < 10000; ++n) {
    path = folder + "/" + stem + " (" + std::to_string(n) + ")" + ext;
    if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return path;
  }
  return path;
}

}  // namespace gtkx
