#include "src/transfer.h"

namespace zavo {

// Not built yet: each answers plainly that it is not available.
shell::Result<nlohmann::json> direct_download(std::string const&) { return shell::err("Polecenie direct_download nie jest jeszcze dostępne"); }
shell::Result<nlohmann::json> transfer_state(std::string const&, uint8_t) { return shell::err("Polecenie transfer_state nie jest jeszcze dostępne"); }

}  // namespace zavo
