#pragma once
// Direct downloads and the transfer registry.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/result.h"

namespace zavo {

shell::Result<nlohmann::json> direct_download(std::string const& url);
// [ui] Synchronous.
shell::Result<nlohmann::json> transfer_state(std::string const& id, uint8_t mode);

}  // namespace zavo
