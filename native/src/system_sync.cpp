#include "src/system.h"

namespace zavo {

// Not built yet: each answers plainly that it is not available.
shell::Result<nlohmann::json> sync_open() { return shell::err("Polecenie sync_open nie jest jeszcze dostępne"); }
shell::Result<nlohmann::json> sync_write(std::string const&, std::string const&) { return shell::err("Polecenie sync_write nie jest jeszcze dostępne"); }

}  // namespace zavo
