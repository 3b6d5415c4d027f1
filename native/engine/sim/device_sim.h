#pragma once
// The simulated device layer: what tests set up and read back.

#include <optional>
#include <string>
#include <vector>

#include "engine/device.h"

namespace sim {

// Forgets every pop-out, address and pending failure of this layer.
void reset_device();

// Makes the next device operation (hide, show, create_popout, the two
// launches) fail with this text.
void fail_next_device_op(std::string text);
// Makes the next create_popout alone fail with this text.
void fail_next_popout(std::string text);

std::optional<engine::PopoutSpec> popout(std::string const& label);
std::vector<std::string> popout_labels();
bool window_hidden(std::string const& label);

}  // namespace sim
