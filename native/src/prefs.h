#pragma once
// The page policy record sent with every control call, and the one
// process-wide copy that page and pop-out hooks read when their event fires.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "src/url.h"

namespace zavo {

struct Prefs {
  bool private_ = false;  // "private"
  bool shield = false;
  bool denyCookies = false;
  bool gestures = false;
  bool autoPip = false;
  bool blockPopups = false;
  bool noAddon = false;
  bool https = false;
  bool autofill = false;
  bool nativePasswords = false;
  std::vector<std::string> blocked;
  std::map<std::string, std::vector<std::string>> permissions;
  bool operator==(Prefs const&) const = default;
};

// Reads the record from its JSON text (object or array form); the error is
// the reader's message naming "struct Prefs".
base::Result<Prefs> deserialize_prefs(std::string_view json_text);
// The record as the object form deserialize_prefs reads back, every field written.
nlohmann::json serialize_prefs(Prefs const& prefs);

// Reads the argument `prefs` out of a command's argument text, detecting
// duplicate keys; the error is the shell's invalid-argument text.
base::Result<Prefs> prefs_arg(std::string_view args_text, std::string_view command);


// active_prefs behind lock_active_prefs.
struct ActivePrefsLock {
  std::unique_lock<std::mutex> lock;
  Prefs& prefs;
};
ActivePrefsLock lock_active_prefs();
void replace_active_prefs(Prefs const& p);

// What the policy says of a top-level navigation to `u` (nothing when the
// address does not parse): the one rule of tabs (on_page_navigation) and
// pop-outs (filter_popout_navigation), which differ only in how they report
// a refusal. A blocked host is Blocked even when the https rule would apply
// too; Insecure is a plain-http address of a host that is not loopback
// while `https` is on. Pure; the callers hold the lock of active_prefs.
enum class NavigationRule { Allow, NotWeb, Blocked, Insecure };
NavigationRule navigation_rule(std::optional<url::Url> const& u, Prefs const& prefs);

}  // namespace zavo
