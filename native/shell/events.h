#pragma once
// Events from native code to the interface: a name and a JSON payload text.

#include <string>

#include "base/log.h"

namespace shell {

inline constexpr char kShellLabel[] = "shell";

// Sends the event to every web view labelled `label`; safe from any thread.
void emit(std::string const& label, std::string const& name, std::string const& payload_json);

}  // namespace shell
