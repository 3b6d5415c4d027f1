#include "src/windows3.h"

namespace zavo {

// Not built yet: each answers plainly that it is not available.
shell::Result<nlohmann::json> control(ControlArgs const&) { return shell::err("Polecenie control nie jest jeszcze dostępne"); }
shell::Result<nlohmann::json> screenshot(uint32_t, bool) { return shell::err("Polecenie screenshot nie jest jeszcze dostępne"); }

}  // namespace zavo
