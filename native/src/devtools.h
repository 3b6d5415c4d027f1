#pragma once
// DevTools protocol calls on a page view, from a task thread (never the ui thread).

#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "engine/page_view.h"

namespace zavo {

// Runs the method on the page view (the call and its completion on the
// ui thread) and waits at most 12 s for the reply on the calling thread, a
// thread of the blocking pool. Fails with "Brak odpowiedzi WebView2" or
// "Nieprawidłowa odpowiedź WebView2".
base::Result<nlohmann::json> call_devtools_method(engine::PageId page, std::string const& method,
                                                   nlohmann::json const& params);

}  // namespace zavo
