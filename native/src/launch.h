#pragma once
// The launch addresses: those of the program's own command line, and those a
// later launch hands over to the running program.

#include <optional>
#include <string>
#include <vector>

namespace zavo {

// The first argument that is a public http(s) address, exactly as typed.
std::optional<std::string> launch_url_from_args(std::vector<std::string> const& args_after_program);
// The process's own arguments after the program path (set once by app_main).
void set_process_args(std::vector<std::string> args_after_program);
std::vector<std::string> const& process_args();

// [ui] Another launch handed over its arguments (program path first).
void on_second_instance(std::vector<std::string> const& args, std::string const& cwd);

}  // namespace zavo
