#pragma once
// Which of the shell's own built-in commands each window may call, and the
// one gate of the program's named commands: the caller must be the interface.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace shell {

// Grants a window these permissions ("event:listen", ...), replacing any earlier grant.
void grant_window(std::string const& window_label, std::vector<std::string> permissions);
bool window_allows(std::string const& window_label, std::string_view permission);

// The built-in commands arrive as "shell:<group>|<command>" and need the
// permission "<group>:<command>".
inline constexpr std::string_view kBuiltinPrefix = "shell:";

// Every named command asks this once its arguments are read: success when the
// calling web view's label is exactly "shell" (byte for byte), else "Brak dostępu".
base::Result<void> require_shell_caller(std::string_view label);

}  // namespace shell
