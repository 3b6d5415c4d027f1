#include "base/file_name.h"

namespace base {

namespace {

// The longest start of `text` of at most `bytes` bytes that ends between two
// UTF-8 characters.
std::string_view cut_utf8(std::string_view text, size_t bytes) {
  if (text.size() <= bytes) return text;
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  return text.substr(0, bytes);
}

}  // namespace

std::string fitted_file_name(std::string_view name, int n, size_t max_bytes) {
  std::string suffix = n > 0 ? " (" + std::to_string(n) + ")" : std::string();
  auto dot = name.rfind('.');
  std::string_view stem = name, ext;
  if (dot != std::string_view::npos && dot > 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  // At least a quarter of the room stays for the name itself.
  if (ext.size() + suffix.size() + max_bytes / 4 > max_bytes) {
    stem = name;
    ext = {};
  }
  if (suffix.size() >= max_bytes) return std::string(cut_utf8(name, max_bytes));
  size_t room = max_bytes - suffix.size() - ext.size();
  std::string out(cut_utf8(stem, room));
  // A cut that ends in blanks would leave the number or the extension
  // standing apart.
  if (out.size() < stem.size())
    while (out.size() > 1 && out.back() == ' ') out.pop_back();
  return out + suffix + std::string(ext);
}

}  // namespace base
