#pragma once
// For the layers: the check at the top of every [ui] seam function. The
// engine's objects belong to the ui thread, so a call from a worker is a
// fault of the caller; debug builds stop there and name the function,
// release builds check nothing.

#include <cstdio>
#include <cstdlib>
#include <source_location>

#include "engine/engine.h"

namespace engine {

inline void expect_ui_thread([[maybe_unused]] std::source_location where = std::source_location::current()) {
#ifndef NDEBUG
  if (!on_ui_thread()) {
    std::fprintf(stderr, "%s: called off the ui thread\n", where.function_name());
    std::abort();
  }
#endif
}

}  // namespace engine
