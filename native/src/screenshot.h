#pragma once
// The screenshot command (declared in page_views.h) captures through the
// DevTools protocol; tests answer those calls themselves.

#include <nlohmann/json.hpp>
#include <string>

#include "base/result.h"
#include "engine/page_view.h"

namespace zavo {

using DevtoolsCaller = base::Result<nlohmann::json> (*)(engine::PageId page, std::string const& method,
                                                         nlohmann::json const& params);

// The caller screenshot uses; nullptr restores call_devtools_method. Set it
// only while no screenshot runs.
void set_screenshot_devtools_caller(DevtoolsCaller caller);

}  // namespace zavo
