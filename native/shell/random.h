#pragma once
// The shell's names for the random source (see base/random.h).

#include "base/random.h"

namespace shell {

using base::random_bytes;
using base::random_hex;
using base::random_uuid;

}  // namespace shell
