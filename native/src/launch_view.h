#pragma once
// The launch address's page view begun at process start. Right after the main
// window is made, native code makes it hidden, while the interface still
// loads, from what the interface of the last start wrote down for this one
// (the launch record). The interface's "preload" takes it over as its launch
// tab when it asks for the same page under the same profile and policy;
// otherwise it is closed and the interface makes its own. Until it is taken,
// the view's events wait here, in their order.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "src/page_views.h"
#include "src/prefs.h"

namespace zavo {

// The tab id of that view: above every id the interface gives before it takes
// the view (it numbers its tabs from 1, and moves its count past this one when
// it takes it).
inline constexpr uint32_t kLaunchTabId = 1'000'000;

// How the next start makes the launch page: the profile, the page rectangle
// and the policy of the view. No record (no file) means that the page waits
// for the interface, as it must behind the first-run wizard or the window lock.
struct LaunchRecord {
  uint32_t profile = 0;
  uint32_t rect[4] = {0, 0, 1, 1};
  Prefs prefs;
  bool operator==(LaunchRecord const&) const = default;
};

// The record's file in the program's folder.
std::filesystem::path launch_record_path();
std::string launch_record_text(LaunchRecord const& record);
// The record from its text, or what is wrong with it.
base::Result<LaunchRecord> parse_launch_record(std::string_view text);
// The record at `path`; nothing when there is none, and nothing, with a log
// line, when the file cannot be read or holds no record.
std::optional<LaunchRecord> read_launch_record(std::filesystem::path const& path);
// Writes the record whole or not at all: a temporary file beside it, renamed
// over it once written.
base::Result<void> write_launch_record(std::filesystem::path const& path, LaunchRecord const& record);
base::Result<void> remove_launch_record(std::filesystem::path const& path);

// The address the early view loads for the launch argument under `prefs`
// (https where the policy asks for it), or nothing when the page must wait for
// the interface: an address that is not a public web address or that the
// policy blocks, a host with an international name (the interface asks the
// user first) or a query naming tracking parameters (the interface may drop
// them).
std::optional<std::string> early_launch_address(std::string const& launch, Prefs const& prefs);

// What the early view was made with.
struct EarlyView {
  std::string address;
  uint32_t profile = 0;
  Prefs prefs;
};
// Whether "preload" `a` takes the early view (still open: `alive`): the same
// address, profile and policy. The rectangle may differ; "show" places it.
bool launch_view_matches(EarlyView const& early, ControlArgs const& a, bool alive);

// [ui] Right after the main window is made: begins the early view (on a
// worker) when this start has a launch address and the record allows it.
void begin_launch_view();

// Control "preload": the early view's tab id when `a` asks for its page;
// otherwise the early view (if there is one) is closed and this answers
// nothing. Waits while the view is being made.
std::optional<uint32_t> take_launch_view(ControlArgs const& a);
// The next start's launch page: begun at process start (the record written
// from the call's profile, rectangle and policy) or waiting for the
// interface (the record removed).
enum class NextLaunch { Begin, Wait };
// Control "remember" (Begin) and "hold" (Wait); an early view not taken is
// closed. A record that cannot be written is logged: the next start then
// only waits longer.
void settle_launch_view(ControlArgs const& a, NextLaunch next);

// An event of tab `id`: while that is the early view and the interface has
// not taken it yet, `send` is moved into the queue (sent once the view is
// taken, dropped when it is closed) and this answers true.
bool hold_launch_event(uint32_t id, std::function<void()>& send);

// Tests only: forgets the early view and its queue.
void reset_launch_view();

}  // namespace zavo
