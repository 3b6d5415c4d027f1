#pragma once
// Page views, pop-outs, keys, DevTools calls and screenshots.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "engine/engine.h"
#include "src/prefs.h"

namespace zavo {

struct ControlArgs {
  std::string caller;
  std::string op;
  uint32_t id = 0;
  uint32_t profile = 0;
  std::string url;
  uint32_t rect[4] = {0, 0, 0, 0};  // x, y, width, height as sent
  Prefs prefs;
};

// The bodies of the commands, run after the caller test: control and popout on
// a worker (control "pip" on the blocking pool), screenshot on the blocking
// pool: they wait for DevTools replies.
base::Result<nlohmann::json> control(ControlArgs const& args);
// What control "preload" makes, without taking `args.prefs` as the active
// policy: the launch page begun before the interface has said anything. From
// a worker.
base::Result<void> preload_page_view(ControlArgs const& args);
// Whether control's operation `op` waits (on the blocking pool).
bool control_waits(std::string_view op);
base::Result<nlohmann::json> popout(uint32_t id, uint32_t profile);
base::Result<nlohmann::json> screenshot(uint32_t id, bool thumb);

}  // namespace zavo
