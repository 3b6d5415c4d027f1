#pragma once
// The error texts more than one place answers with, in one table: the ui
// thread, the engine layers (gtk and sim alike) and the commands answer with
// the same words, so a test on the simulated engine pins what a person reads.

#include <string>
#include <string_view>

namespace base {

// The caller test's refusal, and the refusal of an oversized vault packet.
inline constexpr char kNoAccessText[] = "Brak dostępu";
// A call whose work was dropped unanswered (a task the ui thread never ran, a
// reply nobody settled).
inline constexpr char kUnansweredText[] = "Polecenie zakończone bez odpowiedzi";
// A command for which no thread could be started.
inline constexpr char kTooManyTasksText[] = "Zbyt wiele jednoczesnych poleceń";

inline std::string no_window_text(std::string_view label) {
  return "Nie ma okna o etykiecie " + std::string(label);
}
inline std::string no_view_text(std::string_view label) {
  return "Nie ma widoku o etykiecie " + std::string(label);
}
inline std::string no_page_view_text(std::string_view label) {
  return "Nie ma widoku strony o etykiecie " + std::string(label);
}
inline std::string view_exists_text(std::string_view label) {
  return "Widok o etykiecie " + std::string(label) + " już istnieje";
}
inline std::string window_exists_text(std::string_view label) {
  return "Okno o etykiecie " + std::string(label) + " już istnieje";
}

}  // namespace base
