#pragma once
// The spare page view's life: when the one spare is made, when a new page
// view takes it and when it is closed. A new tab's page waits mostly for its
// web process to start; the interface asks for a spare for a tab without a
// page as soon as the user starts giving it an address, and the tab's page
// view, made for the same window, data folder and privacy, takes it and only
// navigates. Every function here is [ui]: the ui thread alone sees the spare.

#include <string>

#include "base/result.h"
#include "engine/page_view.h"

namespace zavo {

// What a spare is made for: a page view in this window, data folder and
// privacy can take it.
struct SpareFor {
  std::string window;
  std::string data_dir;
  bool is_private = false;
  friend bool operator==(SpareFor const&, SpareFor const&) = default;
};

// For `tab`, a tab without a page view: the spare for `wanted`, made unless
// it is there already; a spare made for anything else is closed first, so
// there is never more than one. Nothing for a tab that has its page view by
// now (its page came first).
base::Result<void> ready_spare(engine::PageId tab, SpareFor const& wanted);
// For a page view about to be made: whether it takes the spare (true when
// one was made for `made`). Any other spare is closed: it was made for an
// address that went elsewhere.
bool take_spare(SpareFor const& made);
// Closes the spare, if any: its tab was closed, or the interface page starts
// again (a profile switch, a reload, a new interface process).
void drop_spare();

}  // namespace zavo
