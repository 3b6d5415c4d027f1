/*
 * Forwards each event unchanged to the engine, which does the delivery.
 */
#include "shell/events.h"

#include "engine/engine.h"

namespace shell {

void emit(std::string const& label, std::string const& name, std::string const& payload_json) {
  engine::deliver_event(label, name, payload_json);
}

}  // namespace shell
