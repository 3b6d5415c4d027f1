#pragma once
// The embedded store of interface files.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

struct AssetEntry {
  const char* path;  // starts with "/"
  const unsigned char* data;  // Brotli-compressed bytes
  size_t size;
};

// Exact lookup by stored path (one hash, one comparison); nullptr when absent.
AssetEntry const* find_asset(std::string_view path);

struct Asset {
  std::string path;  // the stored path that answered
  std::string bytes;  // decompressed
  std::string content_type;
};

// Answers a request path of the interface origin: the path without query and
// fragment, then path + ".html", path + "/index.html", then "/index.html".
std::optional<Asset> serve_asset(std::string_view request_path);

std::string content_type_for(std::string_view path);
size_t asset_count();
// Every stored path with its decompressed size, in store order.
std::vector<std::pair<std::string, size_t>> asset_list();

}  // namespace shell
