/*
 * Checks page screenshots against a scripted DevTools endpoint, without a real browser. A capture
 * asks two questions in a fixed order, first the layout metrics and then the image, and the second
 * is sent when the size passes the limits. Tests queue replies in that order, call
 * zavo::screenshot, then inspect the recorded calls and the result. Both queues are globals shared
 * with the responder, so a test that runs several captures has to mind what the previous one left
 * behind.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "engine/sim/page_view_sim.h"
#include "engine/sim/sim.h"
#include "src/page_views.h"

namespace {

using json = nlohmann::json;

// One text serves every size refusal, whether the page is too large, empty or reported in a form
// that cannot be read.
constexpr char kTooLarge[] = "Strona jest zbyt duża lub niewidoczna. Użyj przechwytywania ekranu.";

// The page's DevTools endpoint as the simulated engine answers it: each call
// recorded, and answered from a script of fates (none left: no answer).
struct DevtoolsCall {
  engine::PageId page;
  std::string method;
  json params;
};
std::vector<DevtoolsCall> devtools_calls;
// Used from the front, one entry per call, so replies are pushed in the order the questions will
// come.
std::deque<sim::DevToolsFate> devtools_replies;

sim::DevToolsFate reply(json value) { return {sim::DevToolsFate::Reply, value.dump()}; }
sim::DevToolsFate no_reply() { return {sim::DevToolsFate::Drop, ""}; }
// An answer that arrives but is not JSON; it leads to a different error than no_reply, where
// nothing arrives.
sim::DevToolsFate unreadable_reply() { return {sim::DevToolsFate::Reply, "not json"}; }

// The call is recorded before the queue is looked at, so a question that gets no answer still
// counts in devtools_calls.
sim::DevToolsFate answer(sim::DevToolsCall const& call) {
  devtools_calls.push_back({call.page, call.method, json::parse(call.params)});
  if (devtools_replies.empty()) return no_reply();
  auto fate = std::move(devtools_replies.front());
  devtools_replies.pop_front();
  return fate;
}

// The fixed 1280 by 720 viewport lets the same metrics serve a thumbnail, which reads the viewport
// instead of the content size.
json content_size(double width, double height) {
  return {{"cssContentSize", {{"x", 0}, {"y", 0}, {"width", width}, {"height", height}}},
          {"cssLayoutViewport", {{"pageX", 0}, {"pageY", 0}, {"clientWidth", 1280}, {"clientHeight", 720}}}};
}

// Takes json values so that a case can pass null. The content size differs from the viewport on
// purpose: a thumbnail measured from the wrong rectangle would give other numbers.
json viewport(json width, json height, json page_y) {
  return {{"cssLayoutViewport", {{"pageX", 0}, {"pageY", page_y}, {"clientWidth", width}, {"clientHeight", height}}},
          {"cssContentSize", {{"width", 1280}, {"height", 5000}}}};
}

class Screenshot : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    sim::reset_pages();
    sim::add_window("shell");
    sim::add_view("shell", "shell");
    engine::ViewSpec spec;
    spec.id = engine::PageId{7};
    spec.url = "https://site.example/";
    sim::run_ui([&] { ASSERT_TRUE(engine::create_page_view("shell", {0, 0, 10, 10}, std::move(spec))); });
    devtools_calls.clear();
    devtools_replies.clear();
    // Set after the page view exists and both queues are empty, so a test's first recorded call is
    // its own.
    sim::set_devtools_responder(answer);
  }
  void TearDown() override { sim::reset_pages(); }

  // Runs one capture with the given metrics and a good image reply; returns
  // the result and leaves the calls for inspection.
  static base::Result<json> capture(bool thumb, json metrics) {
    // Metrics go first because they are asked for first. If they are refused, the image reply
    // below stays in the queue, and the caller must clear it before another capture.
    devtools_replies.push_back(reply(std::move(metrics)));
    devtools_replies.push_back(reply(json{{"data", "iVBORw0KGgo="}}));
    return zavo::screenshot(7, thumb);
  }
};

TEST_F(Screenshot, WholePageCapturesTheDocumentAtScaleOne) {
  auto r = capture(false, content_size(1280, 4321.5));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, json("iVBORw0KGgo="));
  ASSERT_EQ(devtools_calls.size(), 2u);
  EXPECT_EQ(devtools_calls[0].page, engine::PageId{7});
  EXPECT_EQ(devtools_calls[0].method, "Page.getLayoutMetrics");
  EXPECT_EQ(devtools_calls[0].params, json::object());
  EXPECT_EQ(devtools_calls[1].page, engine::PageId{7});
  EXPECT_EQ(devtools_calls[1].method, "Page.captureScreenshot");
  json const& p = devtools_calls[1].params;
  EXPECT_EQ(p["format"], "png");
  EXPECT_EQ(p["captureBeyondViewport"], true);
  EXPECT_EQ(p["fromSurface"], true);
  // Needs its own check, because json compares numbers by value: 0 equals 0.0 in the comparison
  // below.
  EXPECT_TRUE(p["clip"]["x"].is_number_integer());
  EXPECT_EQ(p["clip"], json({{"x", 0}, {"y", 0.0}, {"width", 1280.0}, {"height", 4321.5}, {"scale", 1.0}}));
}

// The scale is 350 divided by the viewport width, capped at 1: 350/1400 gives 0.25 and 350/700
// gives 0.5, while 300 would give about 1.17 and stays at 1. The clip keeps unscaled page sizes,
// and its y is the scroll position as reported, even when negative.
TEST_F(Screenshot, ThumbnailShowsTheVisiblePartScaledToThreeHundredFiftyPixels) {
  struct Case {
    json width, page_y;
    double scale;
  } cases[] = {
      {1400, 2000, 0.25}, {300, 0, 1.0}, {350, 12.5, 1.0}, {700, -30, 0.5},  // overscroll above the top
  };
  for (auto const& c : cases) {
    // Keeps index 1 pointing at this case's capture. The reply queue needs no clearing, since a
    // successful capture uses up both entries.
    devtools_calls.clear();
    auto r = capture(true, viewport(c.width, 800, c.page_y));
    ASSERT_TRUE(r.ok()) << c.width << ": " << r.error();
    ASSERT_EQ(devtools_calls.size(), 2u);
    json const& p = devtools_calls[1].params;
    EXPECT_EQ(p["captureBeyondViewport"], false);
    EXPECT_EQ(p["clip"], json({{"x", 0},
                               {"y", c.page_y.get<double>()},
                               {"width", c.width.get<double>()},
                               {"height", 800.0},
                               {"scale", c.scale}}))
        << c.width;
  }
}

// The limits are 16000 wide, 30000 high and 42,000,000 in area, each tested alone: 16000 x 2626 is
// 42,016,000 and fails on area, while 16001 x 10 is tiny and fails on width. Sizes must be above
// zero, so 0.5 passes and 0 does not. Thumbnails apply the same test to the viewport.
TEST_F(Screenshot, SizeLimitsAreInclusive) {
  struct Case {
    bool thumb;
    json metrics;
    bool captured;
  } cases[] = {
      {false, content_size(16000, 2625), true},  // exactly 42,000,000 square pixels
      {false, content_size(16000, 2626), false},
      {false, content_size(1400, 30000), true},  // the height limit and the area limit at once
      {false, content_size(1000, 30001), false},
      {false, content_size(1000, 31000), false},  // within the area, over the height
      {false, content_size(16001, 10), false},
      {false, content_size(0.5, 0.5), true},
      {false, content_size(0, 100), false},
      {false, content_size(100, -1), false},
      {false, json{{"code", -32000}, {"message", "not available"}}, false},  // no "cssContentSize"
      {false, json{{"cssContentSize", {{"width", "1280"}, {"height", 720}}}}, false},
      {false, json::array({1, 2}), false},
      {true, viewport(0, 720, 0), false},
      {true, viewport(1280, 0, 0), false},
      {true, viewport(-1280, 720, 0), false},
      {true, viewport(nullptr, 720, 0), false},
      {true, viewport(16000, 2625, 0), true},
      {true, content_size(1280, 720), true},  // content_size's viewport
      {true, json{{"cssContentSize", {{"width", 1280}, {"height", 720}}}}, false},
  };
  int index = 0;
  for (auto const& c : cases) {
    devtools_calls.clear();
    // A refused case leaves its image reply unused, and the next case would read that as its
    // metrics.
    devtools_replies.clear();
    auto r = capture(c.thumb, c.metrics);
    if (c.captured) {
      EXPECT_TRUE(r.ok()) << index << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << index;
      EXPECT_EQ(r.error(), kTooLarge) << index;
      EXPECT_EQ(devtools_calls.size(), 1u) << index << ": no capture after the size test";
    }
    ++index;
  }
}

TEST_F(Screenshot, DevtoolsFailuresPassThroughAndAMissingImageIsNamed) {
  devtools_replies.push_back(no_reply());
  EXPECT_EQ(zavo::screenshot(7, false).error(), "Brak odpowiedzi WebView2");
  // Without metrics there is no size to judge, so the image is not asked for.
  EXPECT_EQ(devtools_calls.size(), 1u);

  // Good metrics bring the run to the second question, so the unreadable reply stands in for the
  // image.
  devtools_replies.push_back(reply(content_size(800, 600)));
  devtools_replies.push_back(unreadable_reply());
  EXPECT_EQ(zavo::screenshot(7, false).error(), "Nieprawidłowa odpowiedź WebView2");

  // All four are valid JSON without a usable image: an error object, data that is not a string, a
  // bare string and an empty object.
  for (json image :
       {json{{"code", -32000}, {"message", "Unable to capture"}}, json{{"data", 42}}, json("iVBOR"), json::object()}) {
    devtools_replies.push_back(reply(content_size(800, 600)));
    devtools_replies.push_back(reply(image));
    auto r = zavo::screenshot(7, true);
    ASSERT_FALSE(r.ok()) << image;
    EXPECT_EQ(r.error(), "Brak obrazu WebView2") << image;
  }
}

TEST_F(Screenshot, ASleepingTabIsNotAskedAnything) {
  // Queued so that a wrongly sent question would get a good answer; the empty call list at the end
  // shows that none was sent.
  devtools_replies.push_back(reply(content_size(800, 600)));
  auto r = zavo::screenshot(8, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Karta uśpiona");
  // A tab whose view was closed must answer just like tab 8, which had no view at all.
  sim::run_ui([] { ASSERT_TRUE(engine::close_page(engine::PageId{7})); });
  EXPECT_EQ(zavo::screenshot(7, false).error(), "Karta uśpiona");
  EXPECT_TRUE(devtools_calls.empty());
}

}  // namespace
