// The screenshot command: a PNG of a tab's page through the DevTools
// protocol, either the whole document at scale 1 or the visible part scaled
// down to a thumbnail for the tab strip's hover preview.

#include "src/page_views.h"

#include <algorithm>
#include <cmath>

#include "engine/engine.h"
#include "src/devtools.h"

namespace zavo {

using json = nlohmann::json;

namespace {

// The image and its Base64 text travel through the command channel in one
// piece, so the capture is bounded in CSS pixels (all bounds inclusive).
constexpr double kMaxWidth = 16000;
constexpr double kMaxHeight = 30000;
constexpr double kMaxArea = 42'000'000;
// Thumbnails are at most this many CSS pixels wide; the engine scales while
// capturing, so a wide viewport never travels at full size.
constexpr double kThumbWidth = 350;

constexpr char kAsleep[] = "Karta uśpiona";
constexpr char kTooLarge[] = "Strona jest zbyt duża lub niewidoczna. Użyj przechwytywania ekranu.";
constexpr char kNoImage[] = "Brak obrazu WebView2";

// A member of a member of the metrics reply as a number; anything missing or
// not a number counts as 0 (and then fails the size test).
double metric(json const& reply, char const* group, char const* name) {
  if (!reply.is_object()) return 0;
  auto g = reply.find(group);
  if (g == reply.end() || !g->is_object()) return 0;
  auto v = g->find(name);
  if (v == g->end() || !v->is_number()) return 0;
  return v->get<double>();
}

}  // namespace

base::Result<json> screenshot(uint32_t id, bool thumb) {
  engine::PageId const page{id};
  // A sleeping tab has no page view; nothing is asked of DevTools then.
  if (!engine::has_page(page)) return base::err(kAsleep);

  auto metrics = call_devtools_method(page, "Page.getLayoutMetrics", json::object());
  if (!metrics) return std::move(metrics).take_error();

  double width, height, top;
  if (thumb) {
    width = metric(*metrics, "cssLayoutViewport", "clientWidth");
    height = metric(*metrics, "cssLayoutViewport", "clientHeight");
    top = metric(*metrics, "cssLayoutViewport", "pageY");
  } else {
    width = metric(*metrics, "cssContentSize", "width");
    height = metric(*metrics, "cssContentSize", "height");
    top = 0;
  }
  if (!(width > 0) || width > kMaxWidth || !(height > 0) || height > kMaxHeight || width * height > kMaxArea)
    return base::err(kTooLarge);
  double scale = thumb ? std::min(kThumbWidth / width, 1.0) : 1.0;

  json params = {
      {"format", "png"},
      {"captureBeyondViewport", !thumb},
      {"fromSurface", true},
      {"clip",
       {{"x", 0},
        {"y", std::isfinite(top) ? json(top) : json(nullptr)},
        {"width", width},
        {"height", height},
        {"scale", scale}}},
  };
  auto shot = call_devtools_method(page, "Page.captureScreenshot", params);
  if (!shot) return std::move(shot).take_error();
  if (shot->is_object()) {
    if (auto data = shot->find("data"); data != shot->end() && data->is_string()) return json(data->get<std::string>());
  }
  return base::err(kNoImage);
}

}  // namespace zavo
