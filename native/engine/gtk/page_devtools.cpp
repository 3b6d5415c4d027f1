// DevTools-protocol methods on page views, answered with WebKit's own means
// in the protocol's shapes.

#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "base/base64.h"
#include "engine/gtk/content_rules.h"
#include "engine/gtk/page_gtk.h"
#include "engine/ui_thread.h"

namespace {

using json = nlohmann::json;
using base::Once;
using gtkx::kBridgeWorld;
using gtkx::Page;
using gtkx::find_page;
using gtkx::text_or_empty;

// The replace handler matters because messages can carry text from outside, such as the caller's
// method name: dump throws on invalid UTF-8 by default, and here the bad bytes become U+FFFD
// instead.
std::string protocol_error(int code, std::string const& message) {
  return json{{"code", code}, {"message", message}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The order of the tests counts: a function is an object to JavaScriptCore too, so it must be
// caught before the JSON fallback. An array takes that fallback, so [1,2] becomes
// {"type":"object","value":[1,2]}.
json remote_object(JSCValue* v) {
  if (!v || jsc_value_is_undefined(v)) return {{"type", "undefined"}};
  if (jsc_value_is_null(v)) return {{"type", "object"}, {"subtype", "null"}, {"value", nullptr}};
  if (jsc_value_is_boolean(v)) return {{"type", "boolean"}, {"value", static_cast<bool>(jsc_value_to_boolean(v))}};
  // NaN and the infinities have no JSON form: dump writes them as null, still under type "number".
  if (jsc_value_is_number(v)) return {{"type", "number"}, {"value", jsc_value_to_double(v)}};
  if (jsc_value_is_string(v)) {
    return {{"type", "string"}, {"value", gtkx::take_text(jsc_value_to_string(v))}};
  }
  if (jsc_value_is_function(v)) return {{"type", "function"}};
  // A value without JSON text, or with text the parser refuses, ends up as null. Parsing runs with
  // exceptions off, so a failure shows as a discarded value.
  gtkx::Str text(jsc_value_to_json(v, 0));
  json value = text ? json::parse(text.get(), nullptr, false) : json();
  if (value.is_discarded()) value = nullptr;
  return {{"type", "object"}, {"value", value}};
}

// One request on its way through the asynchronous steps. Its unique_ptr passes from step to step,
// so a single step at a time can answer it. `view` is a counted reference, which keeps the web
// view alive until the last step is done. The scroll offsets are in CSS pixels and stay 0 unless
// capture_screenshot reads them.
struct Call {
  base::Once<std::optional<std::string>> reply;
  json params;
  gtkx::Ref<WebKitWebView> view;
  double scroll_x = 0, scroll_y = 0;
};

// Runs `body` as the body of an async function, so it needs its own `return`, and a returned
// promise is awaited. A null `world` means the page's own. `done` is a plain function pointer: the
// lambdas passed here can capture nothing, and whatever they need must travel in the Call. The
// value and the error are borrowed and last only until `done` returns.
void run_function(WebKitWebView* view, std::string const& body, const char* world, std::unique_ptr<Call> call,
                  void (*done)(std::unique_ptr<Call>, JSCValue*, GError*)) {
  struct Job {
    std::unique_ptr<Call> call;
    void (*done)(std::unique_ptr<Call>, JSCValue*, GError*);
  };
  // Ownership crosses the C callback as a raw pointer; the unique_ptr on the callback's first line
  // takes it back, so the Job is freed however `done` ends.
  auto* job = new Job{std::move(call), done};
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), static_cast<gssize>(body.size()), nullptr, world, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<Job> job(static_cast<Job*>(p));
        gtkx::Error error;
        auto value = gtkx::Ref<JSCValue>::take(
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
        job->done(std::move(job->call), value.get(), error.get());
      },
      job);
}

// Turns an expression into a function body: "1 + 1; " is trimmed to "1 + 1" and becomes "return
// (\n1 + 1\n);". A semicolon left inside the parentheses would be a syntax error, and the newline
// before the closing one keeps a trailing // comment from swallowing it.
void runtime_evaluate(Page* page, std::unique_ptr<Call> call) {
  std::string expression = call->params.value("expression", std::string());
  while (!expression.empty() &&
         (std::isspace(static_cast<unsigned char>(expression.back())) || expression.back() == ';'))
    expression.pop_back();
  // As a function body so that a promise is awaited; the page's own world,
  // as the protocol's default context, unless the caller names the page
  // bridge's isolated world ("worldName", as the protocol names the worlds
  // it creates), where the page can neither see the script nor answer for it.
  std::string body = "return (\n" + expression + "\n);";
  // Read before the next statement, which moves `call` away while its other arguments are being
  // evaluated.
  bool isolated = call->params.value("worldName", std::string()) == kBridgeWorld;
  run_function(page->view, body, isolated ? kBridgeWorld : nullptr, std::move(call), [](std::unique_ptr<Call> c, JSCValue* v, GError* error) {
    json reply;
    if (error) {
      // A script that throws or does not parse is still a successful protocol call: the failure
      // travels in exceptionDetails, not as a protocol_error.
      reply = {{"result", {{"type", "object"}, {"subtype", "error"}}},
               {"exceptionDetails", {{"exceptionId", 1}, {"text", text_or_empty(error->message)}}}};
    } else {
      reply = {{"result", remote_object(v)}};
    }
    c->reply.answer(reply.dump(-1, ' ', false, json::error_handler_t::replace));
  });
}

// Measured in the bridge's world, where the page cannot fake the sizes.
constexpr char kLayoutMetrics[] = R"JS(
const d = document.documentElement, b = document.body;
const width = Math.max(d ? d.scrollWidth : 0, b ? b.scrollWidth : 0, innerWidth);
const height = Math.max(d ? d.scrollHeight : 0, b ? b.scrollHeight : 0, innerHeight);
// The viewport without its scroll bars: the root's client box, or the
// body's in quirks mode.
const vp = document.compatMode === "BackCompat" && b ? b : d;
const cw = (vp && vp.clientWidth) || innerWidth, ch = (vp && vp.clientHeight) || innerHeight;
return JSON.stringify({
  cssLayoutViewport: {pageX: scrollX, pageY: scrollY, clientWidth: cw, clientHeight: ch},
  cssVisualViewport: {offsetX: 0, offsetY: 0, pageX: scrollX, pageY: scrollY, clientWidth: cw, clientHeight: ch, scale: 1, zoom: 1},
  cssContentSize: {x: 0, y: 0, width: width, height: height}
});
)JS";

// The script builds the whole reply itself and returns it as JSON text, so a string result is
// passed on unparsed and anything else counts as a failed measurement.
void layout_metrics(Page* page, std::unique_ptr<Call> call) {
  run_function(
      page->view, kLayoutMetrics, kBridgeWorld, std::move(call),
      [](std::unique_ptr<Call> c, JSCValue* v, GError* error) {
        if (error || !v || !jsc_value_is_string(v)) {
          c->reply.answer(protocol_error(-32000, error ? text_or_empty(error->message) : "Brak pomiaru strony"));
          return;
        }
        c->reply.answer(gtkx::take_text(jsc_value_to_string(v)));
      });
}

// Cairo hands over the PNG in pieces, in order; `closure` is the std::string that collects them.
cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Cuts the clip out of the snapshot, scales it and answers with a base64 PNG. Clip values are CSS
// pixels, texture values device pixels, `factor` of them to one CSS pixel. With factor 2, scroll_y
// 500 and a visible clip of x 10, y 600, 100 by 50 at scale 1, the offset is (10, 100), texture
// pixel (20, 200) lands on the output's corner, and the image is 100 by 50.
void finish_screenshot(std::unique_ptr<Call> c, GdkTexture* texture) {
  int tw = gdk_texture_get_width(texture), th = gdk_texture_get_height(texture);
  double factor = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(c->view.get())));
  bool beyond = c->params.value("captureBeyondViewport", false);
  // A clip that is missing or not an object counts as empty; the defaults below then cover the
  // whole snapshot.
  json clip = c->params.contains("clip") && c->params["clip"].is_object() ? c->params["clip"] : json::object();
  auto num = [&](const char* k, double fallback) {
    return clip.contains(k) && clip[k].is_number() ? clip[k].get<double>() : fallback;
  };
  double scale = num("scale", 1.0);
  // Without a clip origin a visible capture starts at the scroll position, which is subtracted
  // again below and gives offset 0.
  double cx = num("x", beyond ? 0 : c->scroll_x), cy = num("y", beyond ? 0 : c->scroll_y);
  double cw = num("width", tw / factor), ch = num("height", th / factor);
  // Written as !(x > 0) so that NaN is refused along with zero and negative sizes.
  if (!(scale > 0) || !std::isfinite(cx) || !std::isfinite(cy) || !(cw > 0) || !(ch > 0)) {
    c->reply.answer(protocol_error(-32602, "Nieprawidłowy obszar zrzutu"));
    return;
  }
  // The visible snapshot starts at the viewport, the clip at the document.
  double ox = beyond ? cx : cx - c->scroll_x, oy = beyond ? cy : cy - c->scroll_y;
  // A clip that rounds to nothing still gives one pixel: 0.4 wide at scale 1 rounds to 0 and is
  // raised to 1.
  int out_w = std::max(1, static_cast<int>(std::lround(cw * scale)));
  int out_h = std::max(1, static_cast<int>(std::lround(ch * scale)));
  // Cairo's image surfaces go no further than 32767 pixels a side.
  if (out_w > 32767 || out_h > 32767) {
    c->reply.answer(protocol_error(-32000, "Zrzut jest zbyt duży"));
    return;
  }
  // `src` below draws straight from this buffer without copying it, so the buffer is declared
  // first and outlives it. gdk_texture_download writes the same layout as CAIRO_FORMAT_ARGB32,
  // four bytes a pixel.
  std::vector<unsigned char> pixels(static_cast<size_t>(tw) * th * 4);
  gdk_texture_download(texture, pixels.data(), static_cast<size_t>(tw) * 4);
  gtkx::Surface src(cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_ARGB32, tw, th, tw * 4));
  gtkx::Surface dst(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, out_w, out_h));
  {
    gtkx::Cairo cr(cairo_create(dst.get()));
    // White goes under everything: transparent parts of the page, and parts of the clip outside
    // the snapshot, come out white.
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
    // From here on user units are texture pixels, which is why the offsets below are multiplied by
    // `factor`.
    cairo_scale(cr.get(), scale / factor, scale / factor);
    cairo_set_source_surface(cr.get(), src.get(), -ox * factor, -oy * factor);
    cairo_paint(cr.get());
  }
  std::string png;
  // Cairo keeps the first error in the surface and ignores later drawing, so a failed `dst` is
  // also reported by this one status.
  cairo_status_t status = cairo_surface_write_to_png_stream(dst.get(), append_png, &png);
  if (status != CAIRO_STATUS_SUCCESS) {
    c->reply.answer(protocol_error(-32000, cairo_status_to_string(status)));
    return;
  }
  c->reply.answer(json{{"data", base::base64_encode(reinterpret_cast<uint8_t const*>(png.data()), png.size())}}.dump());
}

// Two asynchronous steps share the one Call: the script reads the scroll position, then its
// callback asks for the snapshot, whose callback hands over to finish_screenshot.
void capture_screenshot(Page* page, std::unique_ptr<Call> call) {
  // The scroll position first, so a clip in document coordinates can be
  // found in a snapshot of the viewport.
  run_function(page->view, "return [scrollX, scrollY];", kBridgeWorld, std::move(call),
               [](std::unique_ptr<Call> c, JSCValue* v, GError*) {
                 // A failed reading does not stop the capture: the offsets stay 0, as for an
                 // unscrolled page.
                 if (v && jsc_value_is_array(v)) {
                   gtkx::Str s(jsc_value_to_json(v, 0));
                   json xy = s ? json::parse(s.get(), nullptr, false) : json();
                   if (xy.is_array() && xy.size() == 2 && xy[0].is_number() && xy[1].is_number()) {
                     c->scroll_x = xy[0].get<double>();
                     c->scroll_y = xy[1].get<double>();
                   }
                 }
                 bool beyond = c->params.value("captureBeyondViewport", false);
                 // Taken out before the call below, whose last argument releases `c`: the order in
                 // which arguments are evaluated is not fixed. The released Call still holds its
                 // reference to the view.
                 WebKitWebView* view = c->view.get();
                 webkit_web_view_get_snapshot(
                     view, beyond ? WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT : WEBKIT_SNAPSHOT_REGION_VISIBLE,
                     WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                     [](GObject* source, GAsyncResult* result, gpointer p) {
                       std::unique_ptr<Call> c(static_cast<Call*>(p));
                       gtkx::Error error;
                       auto texture = gtkx::Ref<GdkTexture>::take(
                           webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
                       if (!texture) {
                         c->reply.answer(protocol_error(-32000, error.message("Brak obrazu")));
                         return;
                       }
                       finish_screenshot(std::move(c), texture.get());
                     },
                     c.release());
               });
}

// A rule list is compiled once per run and the one filter shared by every
// view given the same list: compiling it took each new view's UI process
// time, and each view left a compiled file of its own on disk. The store's
// file is named by the list's content, so a later run loads what an earlier
// one compiled.
struct FilterWaiter {
  // Keeps the page's label and not a Page pointer, because the page may be closed before the list
  // is ready; add_filter looks it up again.
  std::unique_ptr<Call> call;
  std::string label;
};

// An entry is in one of two states between calls: `filter` set and nobody waiting, or `filter`
// empty and at least one waiter while a load or compile runs. A failed list has no entry at all.
struct SharedFilter {
  gtkx::ContentFilter filter;
  std::vector<FilterWaiter> waiting;  // while the list is being compiled
};

// Keyed by the full rule text, not its hash. The map is never destroyed, so no filter is released
// during program exit.
std::map<std::string, SharedFilter>& shared_filters() {
  static auto* filters = new std::map<std::string, SharedFilter>();
  return *filters;
}

void add_filter(FilterWaiter waiter, WebKitUserContentFilter* filter) {
  Page* live = find_page(waiter.label);
  if (!live) {
    waiter.call->reply.answer(protocol_error(-32000, "Widok strony został zamknięty"));
    return;
  }
  webkit_user_content_manager_add_filter(live->content.get(), filter);
  waiter.call->reply.answer("{}");
}

// Ends the load or compile of one list and answers everyone who waited for it. `filter` is
// borrowed from the caller; null means failure, with the reason in `error` if there is one.
void filter_ready(std::string const& rules, WebKitUserContentFilter* filter, GError* error) {
  auto& filters = shared_filters();
  auto it = filters.find(rules);
  if (it == filters.end()) return;
  // The waiters are moved out first: erasing the entry would destroy them, and a reply may lead to
  // a new request for the same list, which must find the entry already settled.
  std::vector<FilterWaiter> waiting = std::move(it->second.waiting);
  if (filter) {
    it->second.filter = gtkx::ContentFilter(webkit_user_content_filter_ref(filter));
  } else {
    filters.erase(it);  // the next view tries again
  }
  for (auto& w : waiting) {
    if (filter)
      add_filter(std::move(w), filter);
    else
      w.call->reply.answer(protocol_error(-32000, error && error->message ? error->message : "Brak filtra"));
  }
}

// Sixteen hex digits padded with zeros, plus the terminator, fill `out` exactly. The
// multiplication is meant to wrap at 64 bits.
std::string content_name(std::string const& text) {
  uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return std::string("blocked-urls-") + out;
}

// Carried through the load and, if that finds nothing, through the compile. `rules` is both the
// source to compile and the key that leads filter_ready back to the entry.
struct FilterJob {
  std::string rules;
  std::string id;
  gtkx::Ref<WebKitUserContentFilterStore> store;
};

// Compiles the rules and saves them in the store under the job's id, so that a later load finds
// them. Success and failure both end in filter_ready, or the waiters would never be answered.
void compile_filter(std::unique_ptr<FilterJob> job) {
  gtkx::Bytes source(g_bytes_new(job->rules.data(), job->rules.size()));
  WebKitUserContentFilterStore* store = job->store.get();
  std::string id = job->id;
  webkit_user_content_filter_store_save(
      store, id.c_str(), source.get(), nullptr,
      [](GObject* store, GAsyncResult* result, gpointer p) {
        std::unique_ptr<FilterJob> job(static_cast<FilterJob*>(p));
        gtkx::Error error;
        gtkx::ContentFilter filter(webkit_user_content_filter_store_save_finish(
            WEBKIT_USER_CONTENT_FILTER_STORE(store), result, error.out()));
        filter_ready(job->rules, filter.get(), error.get());
      },
      job.release());
}

// Takes one of three ways: a ready filter is added at once, a list in progress gains a waiter, and
// a new list starts a load. If two views ask for the same new list, the first starts the load, the
// second finds two waiting and returns, and filter_ready answers both.
void set_blocked_urls(Page* page, std::unique_ptr<Call> call) {
  std::vector<std::string> patterns;
  if (call->params.contains("urls") && call->params["urls"].is_array())
    for (auto const& u : call->params["urls"])
      if (u.is_string()) patterns.push_back(u.get<std::string>());
  std::string rules = gtkx::blocked_url_rules(patterns);
  // Creates an empty entry for a new list. The reference stays valid while other lists are added,
  // since map nodes do not move.
  SharedFilter& shared = shared_filters()[rules];
  if (shared.filter) {
    add_filter({std::move(call), page->label}, shared.filter.get());
    return;
  }
  shared.waiting.push_back({std::move(call), page->label});
  if (shared.waiting.size() > 1) return;  // already being compiled or loaded

  std::string store_dir = page->data_dir + "/ContentFilters";
  auto job = std::make_unique<FilterJob>();
  // The name must be made before the next line moves `rules` away.
  job->id = content_name(rules);
  job->rules = std::move(rules);
  job->store = gtkx::Ref<WebKitUserContentFilterStore>::take(webkit_user_content_filter_store_new(store_dir.c_str()));
  WebKitUserContentFilterStore* store = job->store.get();
  std::string id = job->id;
  webkit_user_content_filter_store_load(
      store, id.c_str(), nullptr,
      [](GObject* store, GAsyncResult* result, gpointer p) {
        std::unique_ptr<FilterJob> job(static_cast<FilterJob*>(p));
        // The load's error is dropped on purpose: a miss leads to compiling, and only that step's
        // error reaches the waiters.
        gtkx::ContentFilter filter(
            webkit_user_content_filter_store_load_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, nullptr));
        if (filter)
          filter_ready(job->rules, filter.get(), nullptr);
        else
          compile_filter(std::move(job));  // none stored yet, or from another engine version
      },
      job.release());
}

}  // namespace

namespace engine {

// The entry point for protocol calls, on the UI thread only. It packs the request into a Call and
// gives it to the method's handler, which answers now or from a later callback.
void call_page_devtools(PageId id, std::string const& method, std::string const& params_json,
                        base::Once<std::optional<std::string>> reply) {
  expect_ui_thread();
  Page* page = find_page(page_label(id));
  if (!page) return;  // closes the caller's channel
  auto call = std::make_unique<Call>();
  call->reply = std::move(reply);
  call->params = json::parse(params_json, nullptr, false);
  // Text that does not parse, or is not an object, counts as no parameters. The handlers rely on
  // this: json's value() throws on anything but an object.
  if (!call->params.is_object()) call->params = json::object();
  call->view = gtkx::Ref<WebKitWebView>::share(page->view);
  if (method == "Network.enable") {
    call->reply.answer("{}");
  } else if (method == "Network.setBlockedURLs") {
    set_blocked_urls(page, std::move(call));
  } else if (method == "Page.getLayoutMetrics") {
    layout_metrics(page, std::move(call));
  } else if (method == "Page.captureScreenshot") {
    capture_screenshot(page, std::move(call));
  } else if (method == "Runtime.evaluate") {
    runtime_evaluate(page, std::move(call));
  } else {
    // -32601 is JSON-RPC's code for an unknown method.
    call->reply.answer(protocol_error(-32601, "'" + method + "' wasn't found"));
  }
}

}  // namespace engine
