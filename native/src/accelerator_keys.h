#pragma once
// Accelerator keys of page views and zen mode.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/page_view.h"

namespace zavo {

// 1 while the interface is in zen mode; read without ordering by the key
// handler, so a press during a switch may see the old value.
extern std::atomic<uint8_t> zen_active;

// What a claimed key asks for; its signal kind is key_command_kind's text.
enum class KeyCommand { Leave, Zen, Pip, Next, Prev };
std::string_view key_command_kind(KeyCommand command);

struct KeyAction {
  KeyCommand action = KeyCommand::Leave;
  uint32_t id = 0;
  bool zen = false;  // zen_active at the press
};

// The claimed keys: Esc in zen mode, Ctrl+Shift+F, Ctrl+Shift+Y, F11 and
// Ctrl+Tab with or without Shift.
std::optional<KeyCommand> claimed_key_action(engine::KeyRecord const& key, bool zen);
// [ui] Marks a claimed key handled on its press, repeats and release, and
// for a fresh press only switches the tab (switch_tab_from_key) or starts
// emit_key_signal.
engine::KeyVerdict on_accelerator_key(uint32_t id, engine::KeyRecord const& key);
void emit_key_signal(KeyAction action);
// From a worker: hands the registration to the ui thread, without waiting.
void install_accelerator_keys(engine::PageId page);

}  // namespace zavo
