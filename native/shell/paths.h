#pragma once
// Where the program keeps its files on this system.

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.h"

namespace shell {

// The 15-character reverse-domain application identifier.
inline constexpr char kAppId[] = "app.zavo.Browse";

// The user's local application data folder: $XDG_DATA_HOME, else
// ~/.local/share. This stands where the Windows program reads LOCALAPPDATA.
// Empty when neither is known.
std::filesystem::path user_data_home();

// user_data_home() joined with the application identifier.
base::Result<std::filesystem::path> local_data_folder();

// The folder of one profile's page-view data, below local_data_folder().
base::Result<std::filesystem::path> profile_folder(uint32_t profile);

// The program's own folder in user_data_home(): the software-rendering
// marker and the unpacked extensions live there. Relative to the working
// directory when the data home is unknown.
std::filesystem::path program_folder();

}  // namespace shell
