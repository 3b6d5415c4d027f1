#pragma once
// The shell's names for the text helpers (see base/text.h).

#include "base/text.h"

namespace shell {

using base::append_json_string;
using base::is_valid_utf8;
using base::json_string;
using base::repair_lone_surrogate_escapes;
using base::utf8_lossy;

}  // namespace shell
