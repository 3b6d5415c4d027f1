#pragma once
// The simulated device layer: what tests set up and read back.

#include <optional>
#include <string>
#include <vector>

#include "engine/device.h"

namespace sim {

// Forgets every pop-out, address and pending failure of this layer.
void reset_device();

// The address that view_url answers for a label (the view must exist).
void set_view_url(std::string const& label, std::string const& url);
// Makes the next device operation (view_url, hide, show, create_popout,
// the two launches) fail with this text.
void fail_next_device_op(std::string text);
// Makes the next create_popout alone fail with this text.
void fail_next_popout(std::string text);

std::optional<engine::PopoutSpec> popout(std::string const& label);
std::vector<std::string> popout_labels();
bool window_hidden(std::string const& label);

}  // namespace sim
