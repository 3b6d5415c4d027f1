// Placeholder until the policy record lands.
#include "src/prefs.h"

#include "shell/commands.h"

namespace zavo {

const char* const kPermissionKinds[16] = {"Microphone", "Camera", "Geolocation", "Notifications", "ClipboardRead", "DisplayCapture", "Midi", "Sensors", "MediaKeySystemAccess", "LocalFonts", "WindowManagement", "PointerLock", "AutomaticDownloads", "FileSystemAccess", "Autoplay", "Other"};

shell::Result<Prefs> deserialize_prefs(std::string_view) { return Prefs{}; }
shell::Result<Prefs> prefs_arg(std::string_view args_text, std::string_view command) {
  auto j = nlohmann::json::parse(args_text, nullptr, false);
  if (!j.is_object() || !j.contains("prefs")) return shell::err(shell::missing_arg_text(command, "prefs"));
  return Prefs{};
}
namespace { std::mutex g_mutex; Prefs g_prefs; }
ActivePrefsLock lock_active_prefs() { return ActivePrefsLock{std::unique_lock(g_mutex), g_prefs}; }
void replace_active_prefs(Prefs const& p) { Prefs copy = p; auto l = lock_active_prefs(); l.prefs = std::move(copy); }

}  // namespace zavo
