#pragma once
// The spare page view: a hidden web view whose web process is started before
// a tab asks for its page, so that the tab's first load does not wait for a
// new process to start (most of a new tab's time from Enter to its
// navigation). The program decides when one is made, taken or closed
// (src/spare_view); a layer keeps at most one and makes it as it would make
// a page view for the same window, data folder and privacy, with nothing of
// any tab in it yet: no init script, no hooks, no page (its process holds an
// empty document that leaves no history entry behind).
//
// Threads: every function here is [ui].

#include <string>

#include "base/result.h"

namespace engine {

// Makes the spare page view on `window_label`'s page layer, hidden; a spare
// already there is closed first. Fails with the shell's window text when the
// window is gone.
base::Result<void> make_spare_page(std::string const& window_label, std::string const& data_dir, bool is_private);
// Closes the spare page view and its web process; nothing when there is none.
void close_spare_page();
// Whether a spare page view is there: a layer closes its spare by itself when
// its web process goes away.
bool has_spare_page();

}  // namespace engine
