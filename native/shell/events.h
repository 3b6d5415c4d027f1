#pragma once
// Events from native code to the interface: a name and a JSON payload text.

#include <string>

namespace shell {

inline constexpr char kShellLabel[] = "shell";

// Sends the event to every web view labelled `label`; safe from any thread.
void emit(std::string const& label, std::string const& name, std::string const& payload_json);

// Writes one diagnostic line "[Zavo] <text>" to standard error.
void log_line(std::string const& text);

}  // namespace shell
