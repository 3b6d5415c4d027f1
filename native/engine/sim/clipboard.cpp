#include "engine/clipboard.h"

#include <atomic>

#include "engine/sim/sim.h"

namespace engine {

namespace {
std::atomic<uint32_t> g_sequence{0};
}

uint32_t clipboard_sequence() { return g_sequence.load(); }

// Emptying is itself a change, as on the real display.
void clear_clipboard() {
  ++g_sequence;
  sim::record_call("clear-clipboard");
}

}  // namespace engine
