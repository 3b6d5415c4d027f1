#include "src/system.h"

namespace zavo {

// Not built yet: each answers plainly that it is not available.
shell::Result<nlohmann::json> device_action(std::string const&) { return shell::err("Polecenie device_action nie jest jeszcze dostępne"); }
shell::Result<nlohmann::json> system_power() { return shell::err("Polecenie power nie jest jeszcze dostępne"); }
shell::Result<nlohmann::json> resources() { return shell::err("Polecenie resources nie jest jeszcze dostępne"); }

}  // namespace zavo
