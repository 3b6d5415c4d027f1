#pragma once
// Which of the shell's own built-in commands each window may call. The
// program's named commands are not governed by this: they have their own gate.

#include <string>
#include <string_view>
#include <vector>

namespace shell {

// Grants a window these permissions ("event:listen", ...), replacing any earlier grant.
void grant_window(std::string const& window_label, std::vector<std::string> permissions);
bool window_allows(std::string const& window_label, std::string_view permission);

// The built-in commands arrive as "shell:<group>|<command>" and need the
// permission "<group>:<command>".
inline constexpr std::string_view kBuiltinPrefix = "shell:";

}  // namespace shell
