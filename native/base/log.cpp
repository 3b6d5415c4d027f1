/*
 * Builds each line whole under one process-wide lock, then writes and flushes it.
 */
#include "base/log.h"

#include <cstdio>
#include <mutex>

namespace base {

void log_line(std::string const& text) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::string line = "[Zavo] " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace base
