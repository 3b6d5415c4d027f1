/*
 * Writes text and newline in one fwrite under a shared mutex, then flushes, so concurrent lines
 * stay whole.
 */
#include "base/log.h"

#include <cstdio>
#include <mutex>

namespace base {

void log_unprefixed_line(std::string const& text) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void log_line(std::string const& text) { log_unprefixed_line("[Zavo] " + text); }

}  // namespace base
