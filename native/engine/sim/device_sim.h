#pragma once
// The simulated device layer: what tests set up and read back.

#include <optional>
#include <string>
#include <vector>

#include "engine/device.h"
#include "engine/popout.h"

namespace sim {

// Forgets every pop-out, address and pending failure of this layer.
void reset_device();

// Makes the next device operation (hide, show, create_popout, the two
// launches) fail with this text.
void fail_next_device_op(std::string text);
// Makes the next create_popout alone fail with this text.
void fail_next_popout(std::string text);

std::optional<engine::PopoutSpec> popout(std::string const& label);
// A pop-out page's engine events, run on the ui thread through its spec's
// hooks. The verdict is what the hook answered before it returned (nothing
// when it kept the request, or there is no such pop-out or hook).
std::optional<engine::NavigationVerdict> fire_popout_navigation(std::string const& label, std::string const& url,
                                                                engine::NavigationPhase phase);
void fire_popout_new_window(std::string const& label, std::string const& url);
std::vector<std::string> popout_labels();
bool window_hidden(std::string const& label);

}  // namespace sim
