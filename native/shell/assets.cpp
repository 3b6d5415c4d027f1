/*
 * Looks up interface files in a table linked into the program and unpacks them on request.
 * serve_asset turns a request path into a list of candidate paths, takes the first one that
 * find_asset knows, and decompresses it into a new buffer. The entry table and the table of raw
 * sizes run in parallel, so one index must mean the same file in both.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <cstring>

extern const shell::AssetEntry zavo_asset_table[];
extern const size_t zavo_asset_raw_size[];
extern const size_t zavo_asset_count;

namespace {
#include "assets_hash.inc"
}  // namespace

namespace shell {

AssetEntry const* find_asset(std::string_view path) {
  if (path.empty()) return nullptr;
  AssetKey const* key = AssetHash::find(path.data(), path.size());
  return key ? &zavo_asset_table[key->index] : nullptr;
}

size_t asset_count() { return zavo_asset_count; }

std::vector<std::pair<std::string, size_t>> asset_list() {
  std::vector<std::pair<std::string, size_t>> out;
  for (size_t i = 0; i < zavo_asset_count; ++i) out.emplace_back(zavo_asset_table[i].path, zavo_asset_raw_size[i]);
  return out;
}

std::string content_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // A dot before the last slash belongs to a directory: in "/v1.2/LICENSE" the dot is at 3 and the
  // slash at 5, so the extension is empty and the type is text/plain. The comparison below is
  // case-sensitive, so "PNG" gets the fallback type.
  std::string_view ext = (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
                             ? std::string_view()
                             : path.substr(dot + 1);
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type types[] = {
      {"html", "text/html"},          {"htm", "text/html"},
      {"js", "text/javascript"},      {"mjs", "text/javascript"},
      {"css", "text/css"},            {"svg", "image/svg+xml"},
      {"png", "image/png"},           {"jpg", "image/jpeg"},
      {"ico", "image/x-icon"},        {"json", "application/json"},
      {"map", "application/json"},    {"woff2", "font/woff2"},
      {"woff", "font/woff"},          {"ttf", "font/ttf"},
      {"txt", "text/plain"},          {"md", "text/markdown"},
      {"wasm", "application/wasm"},   {"bcmap", "application/octet-stream"},
  };
  for (auto const& t : types)
    if (t.ext == ext) return std::string(t.type);
  // Licence texts ship without an extension.
  if (ext.empty()) return "text/plain";
  return "application/octet-stream";
}

std::optional<Asset> serve_asset(std::string_view request_path) {
  // "settings?tab=1" is cut at 8 to "settings" and becomes "/settings"; without "?" or "#" the
  // whole path is kept.
  auto cut = request_path.find_first_of("?#");
  std::string path(request_path.substr(0, cut));
  if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
  // The last candidate makes an unknown path answer with the index page instead of failing.
  std::string const candidates[] = {path, path + ".html", path + "/index.html", "/index.html"};
  for (auto const& candidate : candidates) {
    AssetEntry const* entry = find_asset(candidate);
    if (!entry) continue;
    // Works only because find_asset returns a pointer into zavo_asset_table itself.
    size_t index = static_cast<size_t>(entry - zavo_asset_table);
    Asset asset{candidate, std::string(zavo_asset_raw_size[index], '\0'), content_type_for(candidate)};
    size_t out_size = asset.bytes.size();
    auto status = BrotliDecoderDecompress(entry->size, entry->data, &out_size,
                                          reinterpret_cast<uint8_t*>(asset.bytes.data()));
    // out_size goes in as the capacity and comes back as the bytes written. A mismatch with the
    // recorded size ends the request; no further candidate is tried.
    if (status != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.bytes.size()) return std::nullopt;
    return asset;
  }
  return std::nullopt;
}

}  // namespace shell
