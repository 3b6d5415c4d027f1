#pragma once
// The program's diagnostic lines on standard error.

#include <string>

namespace base {

// Writes one diagnostic line "[Zavo] <text>" to standard error; any thread,
// lines never interleave.
void log_line(std::string const& text);
// The same without the prefix, for the few lines that carry none: the
// start-up failure, the password-autosave failure and the ui-thread check.
void log_unprefixed_line(std::string const& text);

}  // namespace base
