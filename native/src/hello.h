#pragma once
// The vault key command and clipboard clearing.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/result.h"

namespace zavo {

// A longer `wrapped` is refused with "Brak dostępu" before any prompt.
inline constexpr size_t kMaxWrappedBytes = 16384;

shell::Result<nlohmann::json> hello_key(uint32_t profile, std::string const& wrapped);
// [ui] Synchronous.
shell::Result<nlohmann::json> clear_clip(uint32_t sequence);

}  // namespace zavo
