/*
 * Keeps a mutex-guarded table of permission strings per window label, which must be filled before
 * a built-in command can pass; the gate for named commands compares the label alone and does not
 * read it.
 */
#include "shell/capability.h"

#include <map>
#include <mutex>

#include "base/error_texts.h"
#include "shell/events.h"

namespace shell {
namespace {
std::mutex mutex;
std::map<std::string, std::vector<std::string>, std::less<>> grants;
}  // namespace

void grant_window(std::string const& window_label, std::vector<std::string> permissions) {
  std::lock_guard lock(mutex);
  grants[window_label] = std::move(permissions);
}

bool window_allows(std::string const& window_label, std::string_view permission) {
  std::lock_guard lock(mutex);
  auto it = grants.find(window_label);
  // A label without a grant is refused, just like one granted an empty list.
  if (it == grants.end()) return false;
  for (auto const& p : it->second)
    if (p == permission) return true;
  return false;
}

base::Result<void> require_shell_caller(std::string_view label) {
  if (label == kShellLabel) return {};
  return base::err(base::kNoAccessText);
}

}  // namespace shell
