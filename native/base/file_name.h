#pragma once
// File names that fit the file system: a name longer than the folder allows
// cannot be created at all, so a download under it would have nowhere to go.

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// What most Linux file systems allow for one name, in bytes.
constexpr size_t kMaxFileNameBytes = 255;

// `name`, with " (n)" before its extension when `n` is above 0, shortened
// until the whole fits `max_bytes`: the part before the extension loses its
// last characters, cut between whole UTF-8 characters, and the extension
// stays. An "extension" too long to leave room for the rest is no extension:
// then the whole name is cut.
std::string fitted_file_name(std::string_view name, int n = 0, size_t max_bytes = kMaxFileNameBytes);

}  // namespace base
