#pragma once
// The software-rendering marker: a file in the user's data folder that makes
// the next start turn off hardware acceleration. Start-up reads it, the
// "gpu" device action writes or deletes it.

#include <filesystem>
#include <string>

#include "base/result.h"

namespace zavo {

std::filesystem::path software_rendering_marker_path();
// True when a regular file (not a directory or a link) stands at the marker path.
bool software_rendering_marker_present();
// Step 1 of start-up: sets the engine's extra browser arguments when the
// marker exists. Returns whether it did.
bool apply_software_rendering_marker();

// Creates the marker (folders included, content "1") when it is absent,
// deletes it when anything stands at its path. Answers the interface's text
// for what it did, or the system's text of the failure.
base::Result<std::string> toggle_software_rendering_marker(std::filesystem::path const& marker);

}  // namespace zavo
