#pragma once
// Bookmark import from other installed browsers.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/result.h"

namespace zavo {

// One profile of another browser whose "Bookmarks" file can be imported.
struct BookmarkSource {
  std::string label;  // "<browser> · <profile folder label>"
  std::string path;   // the full path of the profile's "Bookmarks" file
};

// Looks for importable profiles on every call; never fails (whatever cannot be
// read is left out). Browsers in a fixed order, each one's profiles sorted by
// label bytes.
std::vector<BookmarkSource> scan_bookmark_profiles();

base::Result<nlohmann::json> bookmark_profiles();
base::Result<nlohmann::json> bookmark_data(std::string const& source);

}  // namespace zavo
