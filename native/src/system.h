#pragma once
// Device actions, power, resources and the sync file commands.

#include <string>

#include <nlohmann/json.hpp>

#include "shell/result.h"

namespace zavo {

shell::Result<nlohmann::json> device_action(std::string const& action);
// [ui] Synchronous.
shell::Result<nlohmann::json> system_power();
shell::Result<nlohmann::json> resources();
shell::Result<nlohmann::json> sync_open();
shell::Result<nlohmann::json> sync_write(std::string const& token, std::string const& content);

}  // namespace zavo
