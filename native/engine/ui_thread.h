#pragma once
// For the layers: the check at the top of every [ui] seam function. The
// engine's objects belong to the ui thread, so a call from a worker is a
// fault of the caller; debug builds, and builds configured with
// ZAVO_UI_CHECKS (the program the end-to-end tests run, the gtk test
// program), stop there and name the function; other release builds check
// nothing.

#include <cstdlib>
#include <string>

#include "base/log.h"
#include "engine/engine.h"

namespace engine {

// __builtin_FUNCTION rather than std::source_location: the fuzz build's clang
// has no source_location with this standard library.
inline void expect_ui_thread([[maybe_unused]] char const* function = __builtin_FUNCTION()) {
#if !defined(NDEBUG) || defined(ZAVO_UI_CHECKS)
  if (!on_ui_thread()) {
    base::log_unprefixed_line(std::string(function) + ": called off the ui thread");
    std::abort();
  }
#endif
}

}  // namespace engine
