#pragma once
// The display's clipboard as the vault needs it.

#include <cstdint>

namespace engine {

// A number raised on every change of the clipboard; 0 before any change.
// Any thread.
uint32_t clipboard_sequence();
// [ui] Empties the clipboard.
void clear_clipboard();

}  // namespace engine
