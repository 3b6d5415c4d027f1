#pragma once
// Bookmark import from other installed browsers.

#include <string>

#include <nlohmann/json.hpp>

#include "shell/result.h"

namespace zavo {

shell::Result<nlohmann::json> bookmark_profiles();
shell::Result<nlohmann::json> bookmark_data(std::string const& source);

}  // namespace zavo
