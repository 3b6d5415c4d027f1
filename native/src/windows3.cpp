#include "src/windows3.h"

namespace zavo {

// Not built yet: each answers plainly that it is not available.
shell::Result<nlohmann::json> control(ControlArgs const&) { return shell::err("Polecenie control nie jest jeszcze dostępne"); }
shell::Result<nlohmann::json> popout(uint32_t, uint32_t) { return shell::err("Polecenie popout nie jest jeszcze dostępne"); }

}  // namespace zavo
