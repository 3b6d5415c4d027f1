#include "shell/events.h"

#include <cstdio>
#include <mutex>

#include "engine/engine.h"

namespace shell {

void emit(std::string const& label, std::string const& name, std::string const& payload_json) {
  engine::deliver_event(label, name, payload_json);
}

void log_line(std::string const& text) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::string line = "[Zavo] " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace shell
