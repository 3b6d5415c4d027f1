#pragma once
// The program's diagnostic lines on standard error.

#include <string>

namespace base {

// Writes one diagnostic line "[Zavo] <text>" to standard error; any thread,
// lines never interleave.
void log_line(std::string const& text);

}  // namespace base
