// The interface view: the web view of the interface window, its command
// bridge, the shell's scheme that serves the interface's files, what it may
// load, the drops it takes, its downloads and its dead web processes.

#include <dlfcn.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "base/error_texts.h"
#include "base/log.h"
#include "base/origin.h"
#include "base/random.h"
#include "base/text.h"
#include "engine/gtk/downloads.h"
#include "engine/gtk/gtk_core.h"
#include "engine/ui_thread.h"
#include "page_resources.h"

// ---------------------------------------------------------------------------
// WebKit finishes a drop on a web view with every action the page allowed
// (copy and move, for text dragged between the interface's fields), where GDK
// takes exactly one: GDK refuses the call with a Gdk-CRITICAL, the drop is
// never finished, the drag image stays on screen and the source waits. The
// program's own definition stands in for GDK's for every caller (WebKit
// calls it through the dynamic linker), keeps one of the actions, the one
// GDK's own targets would prefer (move, copy, link), and hands the call on.
extern "C" void gdk_drop_finish(GdkDrop* drop, GdkDragAction action) {
  using Finish = void (*)(GdkDrop*, GdkDragAction);
  static Finish const gdk_finish = reinterpret_cast<Finish>(dlsym(RTLD_NEXT, "gdk_drop_finish"));
  if (!gdk_drag_action_is_unique(action)) {
    for (GdkDragAction one : {GDK_ACTION_MOVE, GDK_ACTION_COPY, GDK_ACTION_LINK}) {
      if (action & one) {
        action = one;
        break;
      }
    }
    if (!gdk_drag_action_is_unique(action)) action = static_cast<GdkDragAction>(0);
  }
  gdk_finish(drop, action);
}

namespace {

using json = nlohmann::json;

// ---------------------------------------------------------------------------
// A GtkFixed that lets the pointer through wherever it has no child, so the
// interface under it stays usable around the page views: a plain GtkFixed
// over the interface view takes every pointer event, even where it has no
// child, so this one's `contains` answers false and only its children are hit.

struct ZavoPageLayer {
  GtkFixed parent;
};
struct ZavoPageLayerClass {
  GtkFixedClass parent_class;
};
G_DEFINE_TYPE(ZavoPageLayer, zavo_page_layer, GTK_TYPE_FIXED)

gboolean page_layer_contains(GtkWidget*, double, double) { return FALSE; }
void zavo_page_layer_class_init(ZavoPageLayerClass* klass) {
  GTK_WIDGET_CLASS(klass)->contains = page_layer_contains;
}
void zavo_page_layer_init(ZavoPageLayer*) {}

// The interface's files, for the one web context that knows the scheme.
std::function<std::optional<engine::InterfaceFile>(std::string const&)> serve_file;
bool software_rendering = false;

struct InterfaceView {
  std::string label;
  std::string secret;
  engine::InterfaceViewSpec spec;
  WebKitWebView* view = nullptr;  // owned by its window
  bool reload_pending = false;    // the interface is about to be loaded again
  // The address of the load the program itself started in the view and whose
  // navigation decision has not come yet: the only load of the main document,
  // besides the page's reload of itself, that the view lets through.
  std::string own_load;
};

// The interface's web process holds glibc's mmap threshold at its starting
// value (128 KiB). glibc raises its mmap and trim thresholds each time a large
// block is freed, and the interface's start-up left about 4 MiB of free heap
// that the process kept for good: 45 MiB of anonymous memory 5 s after start,
// 41 MiB with the threshold held (a `malloc_trim` from a debugger gives back
// 6 MiB). A page's web process holds no such heap (28 MiB either way) and
// keeps glibc's own behaviour. The process starts inside the load's call (the
// first one, and again after the process ended), so the setting is in the
// environment only for that call; the variable's entry is there from the
// program's start (reserve_interface_process_setting), so each change of its
// value only replaces one pointer while other threads may read the environment.
bool interface_process_setting = false;
constexpr const char* kInterfaceMalloc = "glibc.malloc.mmap_threshold=131072";

// Loads the interface page in the view as a load of the program's own.
void load_interface(InterfaceView* iv) {
  iv->own_load = iv->spec.url;
  if (interface_process_setting) g_setenv("GLIBC_TUNABLES", kInterfaceMalloc, TRUE);
  webkit_web_view_load_uri(iv->view, iv->spec.url.c_str());
  if (interface_process_setting) g_setenv("GLIBC_TUNABLES", "", TRUE);
}

// The interface page's own origin, as the start of its addresses.
std::string interface_prefix() { return std::string(base::kScheme) + "://" + base::kInterfaceHost + "/"; }

bool is_interface_document(const char* uri) { return uri && std::string_view(uri).starts_with(interface_prefix()); }

// What the interface's promise gets when a call was dropped unanswered.

void reply_text(WebKitScriptMessageReply* reply, JSCContext* ctx, std::string const& text) {
  auto value = gtkx::Ref<JSCValue>::take(jsc_value_new_from_json(ctx, text.c_str()));
  webkit_script_message_reply_return_value(reply, value.get());
}

void reply_json(WebKitScriptMessageReply* reply, JSCContext* ctx, json const& body) {
  reply_text(reply, ctx, body.dump(-1, ' ', false, json::error_handler_t::replace));
}

// A text field of the message as its whole text. jsc_value_to_string stops at
// a NUL and at a lone surrogate, which would let "power\u0000junk" pass for
// "power"; the JSON form keeps every code unit, and a lone surrogate becomes
// U+FFFD, so such a name matches no command.
std::optional<std::string> message_text(JSCValue* message, const char* name) {
  if (!jsc_value_is_object(message)) return std::nullopt;
  auto v = gtkx::Ref<JSCValue>::take(jsc_value_object_get_property(message, name));
  if (!v || !jsc_value_is_string(v.get())) return std::nullopt;
  gtkx::Str text(jsc_value_to_json(v.get(), 0));
  if (!text) return std::nullopt;
  json parsed = json::parse(base::repair_lone_surrogate_escapes(text.get()), nullptr, false);
  if (!parsed.is_string()) return std::nullopt;
  return parsed.get<std::string>();
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* iv = static_cast<InterfaceView*>(data);
  JSCContext* ctx = jsc_value_get_context(message);
  auto field = [&](const char* name) { return message_text(message, name); };
  auto secret = field("secret");
  auto name = field("name");
  auto args = field("args");
  // Only the interface page itself may call, never a document that took its
  // place in the view (about:blank included, which keeps the injected script).
  bool from_interface = iv->view && is_interface_document(webkit_web_view_get_uri(iv->view));
  if (!from_interface || !secret || *secret != iv->secret || !name || !args) {
    reply_json(reply, ctx, {{"ok", false}, {"error", base::kNoAccessText}});
    return TRUE;
  }
  // The answer may come from any thread; WebKit is answered on the ui thread,
  // and the references go with the closure that answers there (the only
  // holder by then, so they are given back on the ui thread too).
  struct Pending {
    gtkx::ScriptReply reply;
    gtkx::Ref<JSCContext> ctx;
  };
  auto pending = std::make_shared<Pending>(
      Pending{gtkx::ScriptReply(webkit_script_message_reply_ref(reply)), gtkx::Ref<JSCContext>::share(ctx)});
  base::Once<base::Result<std::string>> settle(
      [pending](base::Result<std::string> result) mutable {
        std::string body = result ? "{\"ok\":true,\"value\":" + *result + "}"
                                  : json{{"ok", false}, {"error", result.error()}}.dump(
                                        -1, ' ', false, json::error_handler_t::replace);
        engine::post_to_ui([pending = std::move(pending), body = std::move(body)] {
          reply_text(pending->reply.get(), pending->ctx.get(), body);
        });
      },
      base::err(base::kUnansweredText));
  if (iv->spec.on_bridge_call) iv->spec.on_bridge_call(iv->label, std::move(*name), std::move(*args), std::move(settle));
  return TRUE;
}

// Serves the interface origin from the asset store. The other two internal
// hosts answer nothing: the shell serves no local files.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  auto const& serve = serve_file;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  gtkx::Uri parsed(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr));
  std::string host = parsed && g_uri_get_host(parsed.get()) ? g_uri_get_host(parsed.get()) : "";
  std::string path = parsed ? g_uri_get_path(parsed.get()) : "/";
  std::optional<engine::InterfaceFile> asset;
  if (host == base::kInterfaceHost && serve) asset = serve(path);
  if (!asset) {
    gtkx::Error error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Nie znaleziono"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  auto* bytes = new std::string(std::move(asset->bytes));
  gtkx::Bytes gbytes(g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                                [](gpointer p) { delete static_cast<std::string*>(p); }, bytes));
  auto size = g_bytes_get_size(gbytes.get());
  auto stream = gtkx::Ref<GInputStream>::take(g_memory_input_stream_new_from_bytes(gbytes.get()));
  auto response =
      gtkx::Ref<WebKitURISchemeResponse>::take(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  std::string type = asset->content_type;
  if (type.starts_with("text/") || type == "image/svg+xml" || type == "application/json") type += "; charset=utf-8";
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  // Without explicit headers a fetch() of the scheme sees no Content-Type.
  gtkx::Headers headers(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  soup_message_headers_replace(headers.get(), "Content-Type", type.c_str());
  soup_message_headers_replace(headers.get(), "Content-Length", std::to_string(size).c_str());
  if (!asset->content_policy.empty())
    soup_message_headers_replace(headers.get(), "Content-Security-Policy", asset->content_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());  // the response takes them
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

bool scheme_is(std::string const& uri, std::string_view scheme) {
  return uri.size() > scheme.size() && uri.compare(0, scheme.size(), scheme) == 0 && uri[scheme.size()] == ':';
}

// The address without its fragment.
std::string_view without_fragment(std::string_view uri) { return uri.substr(0, uri.find('#')); }

// The one document of the shell's scheme that the interface loads into a
// frame (the HTML editor's); a top-level load of it is refused at the response.
bool is_frame_only_document(std::string const& uri) { return uri == interface_prefix() + "scratch.html"; }

// Whether a navigation of the shell's scheme is the interface's own: the load
// the program started, the page reloading itself (a profile switch), or a move
// within the current document. Anything else would load the interface again
// over the old one (a dropped address, say) and lose its tabs while their
// page views stayed. Its one frame document of the scheme is judged apart.
bool own_navigation(InterfaceView* iv, WebKitNavigationAction* action, std::string const& uri) {
  if (!iv->own_load.empty() && uri == iv->own_load) {
    iv->own_load.clear();
    return true;
  }
  const char* current = webkit_web_view_get_uri(iv->view);
  if (!current) return false;
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD && uri == current)
    return true;
  return uri.find('#') != std::string::npos && without_fragment(uri) == without_fragment(current);
}

// WebKit reports sub-frame navigations here too, without saying which frame;
// the interface's own frames (the lab's editor) load its frame document and
// about:, data: and blob: documents, which are judged at the main-frame
// response instead.
gboolean on_interface_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) {
  auto* iv = static_cast<InterfaceView*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      bool frame_document = scheme_is(uri, "about") || scheme_is(uri, "data") || scheme_is(uri, "blob") ||
                            is_frame_only_document(uri);
      if (frame_document) {
        webkit_policy_decision_use(decision);
        return TRUE;
      }
      bool allowed = !iv->spec.on_navigation || iv->spec.on_navigation(uri);
      if (allowed && !own_navigation(iv, action, uri)) {
        base::log_line("Zablokowano adres interfejsu: " + uri);
        allowed = false;
      }
      if (allowed)
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      bool allowed = iv->spec.on_new_window ? iv->spec.on_new_window(uri) : false;
      (void)allowed;  // nothing is ever opened from the interface
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* resp = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // The other half of the navigation rule: top-level documents that the
      // action phase let through as possible frame documents.
      if (webkit_response_policy_decision_is_main_frame_main_resource(resp)) {
        std::string uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(resp));
        bool allowed = !iv->spec.on_navigation || iv->spec.on_navigation(uri);
        if (!allowed || is_frame_only_document(uri)) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
      }
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

GtkWidget* on_interface_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Files the interface saves (profile copies, pictures) go where page
// downloads go. WebKit's own choice would replace a file of the same name in
// that folder, so a second copy on the same day would silently take the
// first one's place.
gboolean on_interface_download_destination(WebKitDownload* download, const char* suggested, gpointer) {
  std::string path = gtkx::unique_path(gtkx::downloads_folder(), gtkx::plain_file_name(suggested ? suggested : ""));
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, path.c_str());
  return TRUE;
}

void on_interface_download(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_interface_download_destination), nullptr);
}

void on_interface_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* iv = static_cast<InterfaceView*>(data);
  // The view never leaves the interface page: a top document of any other
  // address (about:blank, data:, which the navigation decision cannot tell
  // from a frame's and which comes to no response decision) is replaced by
  // the interface again when it commits.
  // The load is started from an idle callback: one started inside the other
  // load's own signal may be dropped by the engine.
  if ((event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) &&
      !is_interface_document(webkit_web_view_get_uri(view))) {
    if (event == WEBKIT_LOAD_COMMITTED) {
      const char* uri = webkit_web_view_get_uri(view);
      base::log_line(std::string("Zablokowano adres interfejsu: ") + (uri ? uri : ""));
    }
    if (!iv->reload_pending) {
      iv->reload_pending = true;
      engine::post_to_ui([iv, view] {
        iv->reload_pending = false;
        if (!is_interface_document(webkit_web_view_get_uri(view))) load_interface(iv);
      });
    }
    return;
  }
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (iv->spec.on_load) iv->spec.on_load(event == WEBKIT_LOAD_FINISHED, uri ? uri : "");
}

// ---------------------------------------------------------------------------
// Drops on the interface view. WebKit's own drop loads a dropped address in
// the view's main frame, javascript: addresses included, and no navigation
// decision ever sees a javascript: address. So a drop reaches WebKit only
// when it is one of the interface's own drags (a tab of the strip, an app of
// the rail: they carry text alone) begun on the interface view itself; any
// other drop is taken here first and finished as refused.

bool interface_own_drop(InterfaceView* iv, GdkDrop* drop) {
  if (!gdk_drop_get_drag(drop)) return false;  // from another program
  gtkx::Press const* press = gtkx::last_press(iv->label);
  if (!press || !press->on_interface) return false;  // begun on a page view
  GdkContentFormats* formats = gdk_drop_get_formats(drop);
  for (const char* type : {"text/uri-list", "_NETSCAPE_URL", "text/x-moz-url"})
    if (gdk_content_formats_contain_mime_type(formats, type)) return false;
  return true;
}

// TRUE takes the drop away from WebKit; FALSE leaves it to WebKit.
gboolean on_interface_drop_accept(GtkDropTargetAsync*, GdkDrop* drop, gpointer data) {
  return !interface_own_drop(static_cast<InterfaceView*>(data), drop);
}

GdkDragAction on_refused_drag_motion(GtkDropTargetAsync*, GdkDrop*, double, double, gpointer) {
  return static_cast<GdkDragAction>(0);
}

// Finished here, with no action, so the source ends its drag (and takes its
// drag image away) at once.
gboolean on_refused_drop(GtkDropTargetAsync*, GdkDrop* drop, double, double, gpointer) {
  base::log_line("Odrzucono upuszczenie na interfejs");
  gdk_drop_finish(drop, static_cast<GdkDragAction>(0));
  return TRUE;
}

// Runs before the window's record of the press is read by a drop, after
// the window's own controller made it: only presses on the interface view mark it.
gboolean note_interface_press(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
  if (gdk_event_get_event_type(event) == GDK_BUTTON_PRESS) {
    if (gtkx::Press* press = gtkx::last_press(static_cast<InterfaceView*>(data)->label)) press->on_interface = true;
  }
  return FALSE;
}

void guard_interface_drops(GtkWidget* web, InterfaceView* iv) {
  // Every format and action: the accept handler decides.
  GtkDropTargetAsync* target = gtk_drop_target_async_new(
      nullptr, static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK | GDK_ACTION_ASK));
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(target), GTK_PHASE_CAPTURE);
  g_signal_connect(target, "accept", G_CALLBACK(on_interface_drop_accept), iv);
  g_signal_connect(target, "drag-enter", G_CALLBACK(on_refused_drag_motion), nullptr);
  g_signal_connect(target, "drag-motion", G_CALLBACK(on_refused_drag_motion), nullptr);
  g_signal_connect(target, "drop", G_CALLBACK(on_refused_drop), nullptr);
  gtk_widget_add_controller(web, GTK_EVENT_CONTROLLER(target));

  GtkEventController* presses = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(presses, GTK_PHASE_CAPTURE);
  g_signal_connect(presses, "event", G_CALLBACK(note_interface_press), iv);
  gtk_widget_add_controller(web, presses);
}

// The window has nothing to show and answers nothing until it is loaded again.
void on_interface_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* iv = static_cast<InterfaceView*>(data);
  if (iv->spec.on_process_gone) iv->spec.on_process_gone(gtkx::process_end(reason));
}



// The interface asks for one thing only: a capture of the screen, a window or
// a tab for its picture editor, where the desktop's own picker lets the user
// choose what to share. Every other request of the interface is refused.
// (Frames cannot ask at all: the capture policy keeps it to the top origin.)
gboolean on_interface_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media) &&
        !webkit_user_media_permission_is_for_audio_device(media)) {
      webkit_permission_request_allow(request);
      return TRUE;
    }
  }
  webkit_permission_request_deny(request);
  return TRUE;
}

}  // namespace

namespace gtkx {

WebKitWebContext* interface_context() {
  static WebKitWebContext* ctx = [] {
    // The interface's web process measures its own memory on WebKit's
    // memory-pressure timer, by default every 30 s; each measurement costs
    // it about 10 ms of CPU, the largest part of what the idle interface
    // costs. Its memory follows only what the user does in it, so a check
    // every 5 minutes is enough; the limits keep WebKit's defaults.
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(memory, 300);
    auto* c = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    webkit_web_context_register_uri_scheme(c, base::kScheme, on_scheme_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(c);
    webkit_security_manager_register_uri_scheme_as_secure(security, base::kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, base::kScheme);
    return c;
  }();
  return ctx;
}

engine::ProcessEnd process_end(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return engine::ProcessEnd::Crashed;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return engine::ProcessEnd::MemoryLimit;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return engine::ProcessEnd::ByProgram;
  }
  return engine::ProcessEnd::Crashed;
}

bool software_rendering() { return ::software_rendering; }

void reserve_interface_process_setting() {
  if (g_getenv("GLIBC_TUNABLES")) return;  // the user's own setting stands
  g_setenv("GLIBC_TUNABLES", "", TRUE);
  interface_process_setting = true;
}

}  // namespace gtkx

namespace engine {

base::Result<void> create_interface_window(WindowSpec const& ws, InterfaceViewSpec const& vs) {
  expect_ui_thread();
  if (gtkx::window(ws.label) || gtkx::view(ws.label))
    return base::err("Okno o etykiecie " + ws.label + " już istnieje");
  software_rendering = vs.software_rendering;
  serve_file = vs.serve_file;

  GtkWidget* window = gtk_application_window_new(gtkx::application());
  gtkx::tune_cairo_frames(window);
  gtk_window_set_title(GTK_WINDOW(window), ws.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), ws.width, ws.height);
  gtk_widget_set_size_request(window, ws.min_width, ws.min_height);
  gtk_window_set_decorated(GTK_WINDOW(window), ws.decorated);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);

  // The bridge's secret comes from the system's random source or the bridge
  // is not started at all: a guessable secret would let frames in.
  auto secret = base::random_hex(32);
  if (!secret) return std::move(secret).take_error();
  auto* iv = new InterfaceView{ws.label, std::move(*secret), vs, nullptr, false, {}};
  auto content = gtkx::Ref<WebKitUserContentManager>::take(webkit_user_content_manager_new());
  std::string script(zavo::resources::interface_bridge_js);
  script.replace(script.find("@SECRET@"), 8, iv->secret);
  // Only into the interface page: a blank document in its place never gets
  // the secret (a user script's allow list takes our own scheme).
  std::string allowed = interface_prefix() + "*";
  const char* const allow_list[] = {allowed.c_str(), nullptr};
  gtkx::UserScript user_script(webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr));
  webkit_user_content_manager_add_script(content.get(), user_script.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "zavoBridge", nullptr);
  g_signal_connect(content.get(), "script-message-with-reply-received::zavoBridge", G_CALLBACK(on_bridge_message), iv);

  std::string data_dir = vs.data_dir + "/interface";
  std::string cache_dir = vs.data_dir + "/interface/cache";
  auto session =
      gtkx::Ref<WebKitNetworkSession>::take(webkit_network_session_new(data_dir.c_str(), cache_dir.c_str()));
  g_signal_connect(session.get(), "download-started", G_CALLBACK(on_interface_download), nullptr);
  auto settings = gtkx::Ref<WebKitSettings>::take(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
  webkit_settings_set_javascript_can_access_clipboard(settings.get(), TRUE);
  if (vs.software_rendering)
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Only the end-to-end tests set this: a desktop without a screen-cast portal
  // (Xvfb) has nothing to capture, so WebKit's stand-in screen is used.
  if (g_getenv("ZAVO_TEST_MOCK_CAPTURE")) webkit_settings_set_enable_mock_capture_devices(settings.get(), TRUE);

  GtkWidget* web =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", gtkx::interface_context(), "network-session",
                              session.get(), "user-content-manager", content.get(), "settings", settings.get(), nullptr));
  iv->view = WEBKIT_WEB_VIEW(web);
  gtkx::quiet_key_translator(iv->view);
  g_signal_connect(web, "decide-policy", G_CALLBACK(on_interface_decide_policy), iv);
  g_signal_connect(web, "create", G_CALLBACK(on_interface_create), iv);
  g_signal_connect(web, "load-changed", G_CALLBACK(on_interface_load_changed), iv);
  g_signal_connect(web, "permission-request", G_CALLBACK(on_interface_permission), nullptr);
  g_signal_connect(web, "web-process-terminated", G_CALLBACK(on_interface_process_terminated), iv);
  guard_interface_drops(web, iv);
  gtkx::attach(web, "zavo-interface-view", iv);

  GtkWidget* overlay = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(overlay), web);
  GtkWidget* layer = GTK_WIDGET(g_object_new(zavo_page_layer_get_type(), nullptr));
  gtk_widget_set_hexpand(layer, TRUE);
  gtk_widget_set_vexpand(layer, TRUE);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), layer);
  gtk_window_set_child(GTK_WINDOW(window), overlay);

  gtkx::track_presses(window, ws.label);
  gtkx::forget_when_destroyed(window, ws.label);

  gtkx::register_window(ws.label, GTK_WINDOW(window), GTK_FIXED(layer));
  (void)gtkx::register_view(ws.label, ws.label, WEBKIT_WEB_VIEW(web));  // the label was checked free above
  gtk_window_present(GTK_WINDOW(window));
  load_interface(iv);
  gtk_widget_grab_focus(web);
  return {};
}

base::Result<void> reload_interface(std::string const& label) {
  expect_ui_thread();
  WebKitWebView* v = gtkx::view(label);
  auto* iv = v ? static_cast<InterfaceView*>(g_object_get_data(G_OBJECT(v), "zavo-interface-view")) : nullptr;
  if (!iv) return base::err("Nie ma widoku interfejsu o etykiecie " + label);
  load_interface(iv);
  return {};
}

void deliver_event(std::string const& label, std::string const& name, std::string const& payload_json) {
  post_to_ui([label, name, payload_json] {
    WebKitWebView* v = gtkx::view(label);
    if (!v) return;
    std::string script = "window.__zavoShellDeliver&&window.__zavoShellDeliver(" + json(name).dump() + "," +
                         (payload_json.empty() ? std::string("null") : payload_json) + ")";
    webkit_web_view_evaluate_javascript(v, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

}  // namespace engine
