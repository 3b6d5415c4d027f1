#pragma once
// The program's one source of randomness: the kernel's (getrandom), retried
// when a signal interrupts it. Any other failure is the system's error text,
// which the caller reports; nothing falls back to a weaker generator, since
// these bytes become secrets (the bridge's secret, page bridge hosts) and
// names that pages must not guess.

#include <cstddef>
#include <span>
#include <string>

#include "base/result.h"

namespace base {

Result<void> random_bytes(std::span<unsigned char> out);
// A random version-4 UUID, lower-case, with dashes.
Result<std::string> random_uuid();
// `bytes` random bytes as lower-case hex.
Result<std::string> random_hex(size_t bytes);

}  // namespace base
