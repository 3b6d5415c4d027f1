#include "src/migration.h"

namespace zavo {

// Not built yet: each answers plainly that it is not available.
shell::Result<nlohmann::json> bookmark_profiles() { return shell::err("Polecenie bookmark_profiles nie jest jeszcze dostępne"); }
shell::Result<nlohmann::json> bookmark_data(std::string const&) { return shell::err("Polecenie bookmark_data nie jest jeszcze dostępne"); }

}  // namespace zavo
