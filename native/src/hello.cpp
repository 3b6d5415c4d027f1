#include "src/hello.h"

namespace zavo {

// Not built yet: each answers plainly that it is not available.
shell::Result<nlohmann::json> hello_key(uint32_t, std::string const&) { return shell::err("Polecenie hello_key nie jest jeszcze dostępne"); }
shell::Result<nlohmann::json> clear_clip(uint32_t) { return shell::err("Polecenie clear_clip nie jest jeszcze dostępne"); }

}  // namespace zavo
