#pragma once
// The shell's names for the program's error values (see base/result.h).

#include "base/result.h"

namespace shell {

using base::Error;
using base::err;
using base::Ok;
using base::os_error_text;
using base::Result;

}  // namespace shell
