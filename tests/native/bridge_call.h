#pragma once
// Native tests call commands the way the interface does: through the shell's
// bridge entry on the ui thread, with the outcome delivered to a future.

#include <future>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/sim/sim.h"
#include "shell/commands.h"

namespace bridge_test {

struct Outcome {
  bool ok;
  nlohmann::json value;
  std::string error;
};

inline std::future<Outcome> start_call(std::string caller, std::string name, std::string args_text) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  sim::run_ui([&] {
    shell::dispatch_bridge_call(caller, name, args_text, shell::Reply([promise](base::Result<nlohmann::json> r) {
                                  promise->set_value(r ? Outcome{true, *r, ""} : Outcome{false, nullptr, r.error()});
                                }));
  });
  return future;
}

inline std::future<Outcome> start_call(std::string caller, std::string name, nlohmann::json const& args) {
  return start_call(std::move(caller), std::move(name), args.dump());
}

inline Outcome call(std::string caller, std::string name, nlohmann::json const& args) {
  return start_call(std::move(caller), std::move(name), args).get();
}

}  // namespace bridge_test
