/*
 * An in-memory clipboard behind one mutex, with a change number that rises on copies and clears.
 * Tests copy, read and reset it through sim, while the engine calls see the number and may clear
 * the text. An unreachable text, once set, makes the engine calls fail or report 0.
 */
#include <mutex>

#include "engine/sim/sim.h"
#include "engine/sim/vault_sim.h"
#include "engine/ui_thread.h"

namespace sim {
namespace {

struct Clipboard {
  std::mutex mutex;
  uint32_t sequence = 0;
  std::string text;
  int clears = 0;
  std::optional<std::string> unreachable;
};

Clipboard& clipboard() {
  static Clipboard* c = new Clipboard();
  return *c;
}

// Every change raises the number; 0 stays reserved for "no change yet".
void bump(Clipboard& c) {
  // After 4294967295 the increment wraps to 0, which is lifted to 1.
  if (++c.sequence == 0) c.sequence = 1;
}

}  // namespace

void copy_to_clipboard(std::string text) {
  auto& c = clipboard();
  std::lock_guard lock(c.mutex);
  c.text = std::move(text);
  bump(c);
}

std::string clipboard_text() {
  auto& c = clipboard();
  std::lock_guard lock(c.mutex);
  return c.text;
}

int clipboard_clears() {
  auto& c = clipboard();
  std::lock_guard lock(c.mutex);
  return c.clears;
}

void set_clipboard_unreachable(std::optional<std::string> text) {
  auto& c = clipboard();
  std::lock_guard lock(c.mutex);
  c.unreachable = std::move(text);
}

void reset_clipboard() {
  auto& c = clipboard();
  std::lock_guard lock(c.mutex);
  c.sequence = 0;
  c.text.clear();
  c.clears = 0;
  c.unreachable.reset();
}

}  // namespace sim

namespace engine {

uint32_t clipboard_sequence() {
  auto& c = sim::clipboard();
  std::lock_guard lock(c.mutex);
  // Unreachable looks the same as no change yet.
  return c.unreachable ? 0 : c.sequence;
}

base::Result<void> reach_clipboard() {
  expect_ui_thread();
  auto& c = sim::clipboard();
  std::lock_guard lock(c.mutex);
  if (c.unreachable) return base::err(*c.unreachable);
  return {};
}

base::Result<void> clear_clipboard() {
  expect_ui_thread();
  auto& c = sim::clipboard();
  std::lock_guard lock(c.mutex);
  if (c.unreachable) return base::err(*c.unreachable);
  c.text.clear();
  ++c.clears;
  // A clear is a change too, so a caller that kept the old number sees it differ.
  sim::bump(c);
  return {};
}

}  // namespace engine
