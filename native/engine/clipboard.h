#pragma once
// The display's clipboard, as the vault needs it: a sequence number that
// tells whether anything was copied since a given moment, and emptying.

#include <cstdint>

#include "engine/engine.h"

namespace engine {

// Raised on every change of the display's clipboard (by this program or any
// other); 0 before the first change or when there is no clipboard. [any thread]
uint32_t clipboard_sequence();

// [ui] Whether the display's clipboard can be reached; the error is the
// engine's text when it cannot.
base::Result<void> reach_clipboard();

// [ui] Empties the display's clipboard (this counts as a change).
base::Result<void> clear_clipboard();

}  // namespace engine
