// The commands' argument readers through the dispatcher: the first line is
// the command name, the rest the argument text. Called as a page view, so
// every call ends at its arguments or at the caller test, with no side effect.
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "base/text.h"
#include "engine/sim/sim.h"
#include "shell/commands.h"
#include "src/main.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static bool ready = [] {
    sim::reset();
    shell::set_command_handler(zavo::command_dispatcher);
    return true;
  }();
  (void)ready;
  std::string_view input(reinterpret_cast<char const*>(data), size);
  auto line = input.find('\n');
  std::string name(input.substr(0, line));
  std::string args(line == std::string_view::npos ? std::string_view("{}") : input.substr(line + 1));
  (void)base::repair_lone_surrogate_escapes(args);
  auto done = std::make_shared<std::promise<void>>();
  auto settled = done->get_future();
  sim::run_ui([&] {
    shell::dispatch_bridge_call("page-1", name, args, shell::Reply([done](base::Result<nlohmann::json> r) {
                                  (void)r;
                                  done->set_value();
                                }));
  });
  settled.wait();
  return 0;
}
