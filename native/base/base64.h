#pragma once
// Base64, standard alphabet with padding: the program's one codec for it.
// Decoding is strict: no blanks, no missing padding, nothing after it; a
// text that fails leaves nothing of what it decoded behind in memory.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace base {

std::string base64_encode(uint8_t const* data, size_t size);
std::optional<std::vector<uint8_t>> base64_decode(std::string const& text);

}  // namespace base
