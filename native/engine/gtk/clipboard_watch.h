#pragma once
// Internal to the gtk layer: counting the display clipboard's changes must
// begin when the display opens, before anything is copied, so that the
// sequence number of the first copy is already known.

namespace gtkx {

// [ui] Starts counting (once; later calls do nothing). Called at start-up.
void watch_clipboard();

}  // namespace gtkx
