#include "src/spare_view.h"

#include <optional>

#include "engine/spare_page.h"

namespace zavo {

namespace {

// What the engine's spare was made for; the engine closes its spare by itself
// when its web process goes away, so both are asked.
std::optional<SpareFor>& held() {
  static auto* spare = new std::optional<SpareFor>();
  return *spare;
}

}  // namespace

base::Result<void> ready_spare(engine::PageId tab, SpareFor const& wanted) {
  if (engine::has_page(tab)) return {};
  if (held() == wanted && engine::has_spare_page()) return {};
  held().reset();
  ZAVO_TRY(engine::make_spare_page(wanted.window, wanted.data_dir, wanted.is_private));
  held() = wanted;
  return {};
}

bool take_spare(SpareFor const& made) {
  bool const fits = held() == made && engine::has_spare_page();
  held().reset();
  if (!fits) engine::close_spare_page();
  return fits;
}

void drop_spare() {
  held().reset();
  engine::close_spare_page();
}

}  // namespace zavo
