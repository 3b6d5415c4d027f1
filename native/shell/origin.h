#pragma once
// The shell's names for the scheme and internal hosts (see base/origin.h).

#include "base/origin.h"

namespace shell {

using base::kFilesHost;
using base::kInterfaceHost;
using base::kInterfaceUrl;
using base::kInternalHosts;
using base::kIpcHost;
using base::kScheme;

}  // namespace shell
