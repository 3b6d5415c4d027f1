// Page views on WebKitGTK 6.0: child web views of an interface window, placed
// on its page layer. WebKit's decisions, permission requests, downloads and
// key events are translated into the seam's records here, once.

#include "engine/page_view.h"

#include <cairo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "engine/gtk/device_gtk.h"
#include "engine/gtk/downloads.h"
#include "engine/gtk/gtk_core.h"
#include "shell/events.h"

namespace {

using json = nlohmann::json;
using engine::Once;
using engine::Result;
using gtkx::downloads_folder;
using gtkx::plain_file_name;
using gtkx::unique_path;

// The page bridge's own script world: the page's scripts cannot see its
// globals or replace its functions.
constexpr char const* kBridgeWorld = engine::kPageScriptWorld;

struct Page {
  std::string label;
  std::string window;
  std::string data_dir;
  engine::PageHooks hooks;
  std::function<engine::KeyVerdict(engine::KeyRecord const&)> keys;
  std::set<guint> keys_down;  // hardware keycodes, to tell a first press from a repeat
  gtkx::Ref<WebKitNetworkSession> session;
  gtkx::Ref<WebKitUserContentManager> content;
  WebKitWebView* view = nullptr;  // owned by the page layer
  std::set<GtkWidget*> prompts;   // open permission prompts, closed with the view
  // Downloads that the page starts on its own, by the top document's origin:
  // the first passes, later ones wait for the user's one answer. Forgotten
  // when the view navigates away.
  std::map<std::string, std::shared_ptr<struct DownloadGate>> download_gates;
  // Recent navigation requests (a hash of the address) and whether a user's
  // gesture started them, so a download can tell where it came from.
  std::deque<std::pair<size_t, bool>> recent_requests;
  // Addresses the program itself loaded (the user's own address-bar loads).
  std::deque<size_t> program_loads;
  void loading(std::string const& url) {
    program_loads.push_back(std::hash<std::string>{}(url));
    if (program_loads.size() > 16) program_loads.pop_front();
  }
  // A right-button press held back from WebKit while it may become a gesture,
  // and the events handed back to WebKit when it stays a click.
  GdkEvent* held_press = nullptr;
  GdkEvent* replay_press = nullptr;
  GdkEvent* replay_release = nullptr;
  ~Page() {
    for (GdkEvent* e : {held_press, replay_press, replay_release})
      if (e) gdk_event_unref(e);
  }
};

Page* page_of(WebKitWebView* view) { return static_cast<Page*>(g_object_get_data(G_OBJECT(view), "zavo-page")); }

Page* find_page(std::string const& label) {
  WebKitWebView* v = gtkx::view(label);
  return v ? page_of(v) : nullptr;
}

Result<Page*> page_or_error(std::string const& label) {
  if (Page* p = find_page(label)) return p;
  return shell::err("Nie ma widoku strony o etykiecie " + label);
}

std::string text_or_empty(const char* s) { return s ? std::string(s) : std::string(); }

// A requested rectangle inside the window's current size (its default size
// before it is first laid out).
engine::Rect window_rect(std::string const& window_label, engine::Rect rect) {
  int width = 0, height = 0;
  if (GtkWindow* w = gtkx::window(window_label)) {
    width = gtk_widget_get_width(GTK_WIDGET(w));
    height = gtk_widget_get_height(GTK_WIDGET(w));
    if (width <= 0 || height <= 0) gtk_window_get_default_size(w, &width, &height);
  }
  return engine::shown_rect(rect, width, height);
}

// ---------------------------------------------------------------------------
// Downloads: the destination the engine would choose, made safe and unique,
// and exactly one final report per download.

struct DownloadState {
  std::function<void(engine::DownloadNotice const&)> hook;
  std::string url;
  std::string page;     // label of the view that started it
  bool gesture = false;  // started by the user's own gesture
  std::string path;     // the final name, kept free until the download is whole
  std::string temp;     // where the engine writes meanwhile
  bool finished = false;
};

// A page's downloads of one origin that started without a gesture: how many
// passed unasked, the user's answer once given, and those waiting for it.
struct DownloadGate {
  int unasked = 0;
  bool asking = false;
  std::optional<bool> answer;
  std::vector<gtkx::Ref<WebKitDownload>> waiting;
};

void ask_user(Page* page, std::string const& what, std::function<void(bool)> answer);
std::string page_origin(Page* page);

// The engine writes a page download under a hidden name of ours, which only
// becomes the final name once the download is whole; what a killed program
// left under such names is removed at the next download into the folder.
constexpr char kTempPrefix[] = ".zavo-";
constexpr char kTempSuffix[] = ".part";

std::set<std::string>& live_temp_names() {
  static auto* names = new std::set<std::string>();
  return *names;
}

bool is_our_temp_name(std::string_view name) {
  if (!name.starts_with(kTempPrefix)) return false;
  name.remove_prefix(sizeof kTempPrefix - 1);
  if (name.size() < 16) return false;
  for (char c : name.substr(0, 16))
    if (!g_ascii_isxdigit(c) || g_ascii_isupper(c)) return false;
  name.remove_prefix(16);
  // The engine's own intermediate file beside the destination, if it makes one.
  return name == kTempSuffix || name == std::string(kTempSuffix) + ".wkdownload";
}

void remove_leftovers(std::string const& folder) {
  GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
  if (!dir) return;
  while (const char* entry = g_dir_read_name(dir)) {
    if (!is_our_temp_name(entry)) continue;
    std::string path = folder + "/" + entry;
    std::string base = path.ends_with(".wkdownload") ? path.substr(0, path.size() - 11) : path;
    if (live_temp_names().count(base)) continue;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
  }
  g_dir_close(dir);
}

std::string temp_name_in(std::string const& folder) {
  static const char hex[] = "0123456789abcdef";
  std::string name = kTempPrefix;
  for (int i = 0; i < 16; ++i) name += hex[g_random_int_range(0, 16)];
  return folder + "/" + name + kTempSuffix;
}

void report(DownloadState* d, engine::DownloadPhase phase, std::string const& path) {
  if (!d->hook) return;
  // File names are bytes here; the report is text (U+FFFD for what is not).
  std::string text;
  if (!path.empty()) {
    char* shown = g_filename_display_name(path.c_str());
    text = shown;
    g_free(shown);
  }
  d->hook(engine::DownloadNotice{phase, d->url, text});
}

DownloadState* state_of(WebKitDownload* download) {
  return static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), "zavo-download"));
}

// Lets the download go on: the final name is chosen and reported, the engine
// writes under a temporary name beside it.
void let_through(WebKitDownload* download, std::string const& suggested) {
  DownloadState* d = state_of(download);
  if (!d) return;
  std::string folder = downloads_folder();
  remove_leftovers(folder);
  d->path = unique_path(folder, plain_file_name(suggested));
  do d->temp = temp_name_in(folder);
  while (g_file_test(d->temp.c_str(), G_FILE_TEST_EXISTS));
  live_temp_names().insert(d->temp);
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, d->temp.c_str());
  report(d, engine::DownloadPhase::Started, d->path);
}

void refuse(WebKitDownload* download) {
  if (DownloadState* d = state_of(download)) d->finished = true;  // nothing to report: nothing started
  webkit_download_cancel(download);
}

void let_through_or_refuse(WebKitDownload* download, bool allowed) {
  if (!allowed) return refuse(download);
  auto* suggested = static_cast<const char*>(g_object_get_data(G_OBJECT(download), "zavo-suggested"));
  let_through(download, text_or_empty(suggested));
}

gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer p) {
  auto* d = static_cast<DownloadState*>(p);
  if (d->gesture) {
    let_through(download, text_or_empty(suggested));
    return TRUE;
  }
  Page* page = find_page(d->page);
  // A page that is gone can no longer be asked about what it started.
  if (!page) {
    refuse(download);
    return TRUE;
  }
  auto& gate = page->download_gates[page_origin(page)];
  if (!gate) gate = std::make_shared<DownloadGate>();
  if (gate->answer) {
    let_through_or_refuse(download, *gate->answer);
    return TRUE;
  }
  if (gate->unasked == 0 && !gate->asking) {
    ++gate->unasked;
    let_through(download, text_or_empty(suggested));
    return TRUE;
  }
  // The destination is set once the user answers; until then the engine waits.
  g_object_set_data_full(G_OBJECT(download), "zavo-suggested", g_strdup(text_or_empty(suggested).c_str()), g_free);
  gate->waiting.push_back(gtkx::Ref<WebKitDownload>::share(download));
  if (!gate->asking) {
    gate->asking = true;
    std::shared_ptr<DownloadGate> held = gate;
    ask_user(page, "pobieranie kolejnych plików bez kliknięcia", [held](bool allowed) {
      held->asking = false;
      held->answer = allowed;
      auto waiting = std::move(held->waiting);
      held->waiting.clear();
      for (auto& w : waiting) let_through_or_refuse(w.get(), allowed);
    });
  }
  return TRUE;
}

// The finished file takes its final name, or the next free one if something
// appeared there meanwhile: nothing is ever replaced.
std::string give_final_name(DownloadState* d) {
  std::string folder = d->path.substr(0, d->path.rfind('/'));
  std::string name = d->path.substr(d->path.rfind('/') + 1);
  std::string target = d->path;
  for (int tries = 0; tries < 100; ++tries) {
    if (::link(d->temp.c_str(), target.c_str()) == 0) {
      ::unlink(d->temp.c_str());
      return target;
    }
    if (errno != EEXIST) break;
    target = unique_path(folder, name);
  }
  // A file system without hard links: a rename, which may only replace
  // what appeared in the instant between the test and the rename.
  if (!g_file_test(target.c_str(), G_FILE_TEST_EXISTS) && ::rename(d->temp.c_str(), target.c_str()) == 0) return target;
  return d->temp;
}

void forget_temp(DownloadState* d) {
  if (d->temp.empty()) return;
  live_temp_names().erase(d->temp);
  for (std::string path : {d->temp, d->temp + ".wkdownload"}) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
  }
}

void on_download_failed(WebKitDownload*, GError*, gpointer p) {
  // WebKit sends "failed" and then "finished" for a failed download.
  auto* d = static_cast<DownloadState*>(p);
  if (d->finished) return;
  d->finished = true;
  forget_temp(d);
  report(d, engine::DownloadPhase::Failed, d->path);
}

void on_download_finished(WebKitDownload*, gpointer p) {
  auto* d = static_cast<DownloadState*>(p);
  if (d->finished) return;
  d->finished = true;
  std::string final_path = d->temp.empty() ? d->path : give_final_name(d);
  forget_temp(d);
  report(d, engine::DownloadPhase::Finished, final_path);
}

void on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  Page* page = view ? page_of(view) : nullptr;
  if (!page) return;
  auto* d = new DownloadState;
  d->hook = page->hooks.on_download;  // the download may outlive its view
  d->page = page->label;
  if (WebKitURIRequest* r = webkit_download_get_request(download)) {
    d->url = text_or_empty(webkit_uri_request_get_uri(r));
    size_t key = std::hash<std::string>{}(d->url);
    for (auto const& [hash, gesture] : page->recent_requests)
      if (hash == key) d->gesture = gesture;
    for (size_t hash : page->program_loads)
      if (hash == key) d->gesture = true;
  }
  g_object_set_data_full(G_OBJECT(download), "zavo-download", d,
                         [](gpointer p) { delete static_cast<DownloadState*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), d);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), d);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), d);
}

// One network session per data folder, shared by its page views; private
// views get an ephemeral one per profile folder.
WebKitNetworkSession* session_for(std::string const& data_dir, bool is_private) {
  static auto* sessions = new std::map<std::string, gtkx::Ref<WebKitNetworkSession>>();
  std::string key = (is_private ? "private:" : "data:") + data_dir;
  auto it = sessions->find(key);
  if (it != sessions->end()) return it->second.get();
  WebKitNetworkSession* s;
  if (is_private) {
    s = webkit_network_session_new_ephemeral();
  } else {
    // The folder's one session, shared with the pop-outs of the profile.
    s = WEBKIT_NETWORK_SESSION(g_object_ref(gtkx::profile_session(data_dir)));
  }
  g_signal_connect(s, "download-started", G_CALLBACK(on_download_started), nullptr);
  (*sessions)[key] = gtkx::Ref<WebKitNetworkSession>::take(s);
  return s;
}

// ---------------------------------------------------------------------------
// Navigation, new windows, loads and titles

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer p) {
  auto* page = static_cast<Page*>(p);
  std::string url;
  engine::NavigationPhase phase;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* a =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      url = text_or_empty(webkit_uri_request_get_uri(webkit_navigation_action_get_request(a)));
      webkit_policy_decision_ignore(decision);  // the program opens a tab, the engine no window
      if (page->hooks.on_new_window) page->hooks.on_new_window(engine::NewWindowRequest{url});
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Sub-frame loads come here too and the action does not say which
      // frame it is for: only the bridge test applies here; the top-level
      // rules wait for the main frame's response below.
      WebKitNavigationAction* a =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      url = text_or_empty(webkit_uri_request_get_uri(webkit_navigation_action_get_request(a)));
      phase = engine::NavigationPhase::AnyAction;
      page->recent_requests.emplace_back(std::hash<std::string>{}(url), webkit_navigation_action_is_user_gesture(a));
      if (page->recent_requests.size() > 64) page->recent_requests.pop_front();
      break;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // The second half of the navigation decision: only here do we know the
      // load is the main frame's. Sub-frames are never filtered.
      auto* r = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(r)) return FALSE;
      url = text_or_empty(webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(r)));
      phase = engine::NavigationPhase::MainFrameResponse;
      break;
    }
    default:
      return FALSE;
  }
  if (!page->hooks.on_navigation) return FALSE;

  // A verdict given while the hook runs lets WebKit's default handling go on
  // untouched for an allowed load (downloads of unshowable responses too).
  struct Answer {
    bool in_hook = true;
    std::optional<engine::NavigationVerdict> verdict;
    gtkx::Ref<WebKitPolicyDecision> held;
  };
  auto answer = std::make_shared<Answer>();
  engine::NavigationRequest request;
  request.url = url;
  request.phase = phase;
  request.reply = Once<engine::NavigationVerdict>(
      [answer](engine::NavigationVerdict v) {
        if (answer->in_hook) {
          answer->verdict = v;
          return;
        }
        if (!answer->held) return;
        if (v == engine::NavigationVerdict::Allow)
          webkit_policy_decision_use(answer->held.get());
        else
          webkit_policy_decision_ignore(answer->held.get());
      },
      engine::NavigationVerdict::Allow);
  page->hooks.on_navigation(std::move(request));
  answer->in_hook = false;
  if (answer->verdict) {
    if (*answer->verdict == engine::NavigationVerdict::Allow) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Kept by the hook: it answers later, exactly once (or Allow by default).
  answer->held = gtkx::Ref<WebKitPolicyDecision>::share(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  // Already answered as a new-window decision: the engine never opens one.
  return nullptr;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer p) {
  auto* page = static_cast<Page*>(p);
  // A new document: what the user answered about the last one's downloads
  // no longer holds.
  if (event == WEBKIT_LOAD_COMMITTED) page->download_gates.clear();
  if (!page->hooks.on_load) return;
  if (event == WEBKIT_LOAD_STARTED)
    page->hooks.on_load(engine::LoadPhase::Started, text_or_empty(webkit_web_view_get_uri(view)));
  else if (event == WEBKIT_LOAD_FINISHED)
    page->hooks.on_load(engine::LoadPhase::Finished, text_or_empty(webkit_web_view_get_uri(view)));
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer p) {
  auto* page = static_cast<Page*>(p);
  if (page->hooks.on_title) page->hooks.on_title(text_or_empty(webkit_web_view_get_title(view)));
}

// ---------------------------------------------------------------------------
// Permissions

std::vector<std::string> permission_kinds(WebKitPermissionRequest* r) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(r)) {
    auto* m = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(r);
    if (webkit_user_media_permission_is_for_display_device(m)) return {"DisplayCapture"};
    std::vector<std::string> kinds;
    if (webkit_user_media_permission_is_for_audio_device(m)) kinds.push_back("Microphone");
    if (webkit_user_media_permission_is_for_video_device(m)) kinds.push_back("Camera");
    if (kinds.empty()) kinds.push_back("Other");
    return kinds;
  }
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(r)) return {"Geolocation"};
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(r)) return {"Notifications"};
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(r)) return {"PointerLock"};
  if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(r)) return {"MediaKeySystemAccess"};
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(r)) return {"ClipboardRead"};
  return {"Other"};
}

std::string polish_kind(std::string const& kind) {
  static const std::map<std::string, std::string> names = {
      {"Microphone", "mikrofon"},
      {"Camera", "kamera"},
      {"Geolocation", "lokalizacja"},
      {"Notifications", "powiadomienia"},
      {"ClipboardRead", "odczyt schowka"},
      {"DisplayCapture", "udostępnianie ekranu"},
      {"PointerLock", "przechwycenie wskaźnika"},
      {"MediaKeySystemAccess", "odtwarzanie treści chronionych"},
  };
  auto it = names.find(kind);
  return it == names.end() ? "inne uprawnienie" : it->second;
}

// The origin of the view's top document, as the prompt names it.
std::string page_origin(Page* page) {
  std::string origin;
  if (const char* uri = webkit_web_view_get_uri(page->view)) {
    if (WebKitSecurityOrigin* o = webkit_security_origin_new_for_uri(uri)) {
      if (char* s = webkit_security_origin_to_string(o)) {
        origin = s;
        g_free(s);
      }
      webkit_security_origin_unref(o);
    }
  }
  return origin;
}

// WebKit denies whatever nobody handles; a browser asks. This prompt stands
// for the engine's own question and remembers nothing. `answer` is called
// exactly once: true for "Zezwól", false for "Odmów" or a prompt that went
// away unanswered (with its view or its window).
void ask_user(Page* page, std::string const& what, std::function<void(bool)> answer) {
  std::string origin = page_origin(page);
  if (origin.empty()) origin = "ta strona";

  GtkWidget* dialog = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(dialog), "Uprawnienie witryny");
  if (GtkWindow* parent = gtkx::window(page->window)) {
    gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  }
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_margin_top(box, 16);
  gtk_widget_set_margin_bottom(box, 16);
  gtk_widget_set_margin_start(box, 16);
  gtk_widget_set_margin_end(box, 16);
  std::string text = "Witryna " + origin + " prosi o dostęp: " + what + ".";
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 50);
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  GtkWidget* deny = gtk_button_new_with_label("Odmów");
  GtkWidget* allow = gtk_button_new_with_label("Zezwól");
  gtk_box_append(GTK_BOX(buttons), deny);
  gtk_box_append(GTK_BOX(buttons), allow);
  gtk_box_append(GTK_BOX(box), label);
  gtk_box_append(GTK_BOX(box), buttons);
  gtk_window_set_child(GTK_WINDOW(dialog), box);

  // Answered once: by a button, or as a refusal when the prompt goes away.
  struct Prompt {
    std::function<void(bool)> answer;
    GtkWidget* dialog;
    std::string label;
    void give(bool allowed) {
      if (!answer) return;
      auto a = std::move(answer);
      answer = nullptr;
      a(allowed);
    }
  };
  auto* prompt = new Prompt{std::move(answer), dialog, page->label};
  page->prompts.insert(dialog);
  g_object_set_data_full(G_OBJECT(dialog), "zavo-prompt", prompt, [](gpointer p) {
    auto* pr = static_cast<Prompt*>(p);
    pr->give(false);
    if (Page* live = find_page(pr->label)) live->prompts.erase(pr->dialog);
    delete pr;
  });
  g_signal_connect(allow, "clicked", G_CALLBACK(+[](GtkButton*, gpointer p) {
                     auto* pr = static_cast<Prompt*>(p);
                     pr->give(true);
                     gtk_window_destroy(GTK_WINDOW(pr->dialog));
                   }),
                   prompt);
  g_signal_connect(deny, "clicked", G_CALLBACK(+[](GtkButton*, gpointer p) {
                     auto* pr = static_cast<Prompt*>(p);
                     pr->give(false);
                     gtk_window_destroy(GTK_WINDOW(pr->dialog));
                   }),
                   prompt);
  gtk_window_present(GTK_WINDOW(dialog));
}

void ask_user(Page* page, gtkx::Ref<WebKitPermissionRequest> request, std::vector<std::string> const& kinds) {
  std::string what;
  for (auto const& k : kinds) what += (what.empty() ? "" : ", ") + polish_kind(k);
  ask_user(page, what, [request](bool allowed) {
    if (allowed)
      webkit_permission_request_allow(request.get());
    else
      webkit_permission_request_deny(request.get());
  });
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer p) {
  auto* page = static_cast<Page*>(p);
  if (!page->hooks.on_permission) return FALSE;  // WebKit's own: deny
  auto held = gtkx::Ref<WebKitPermissionRequest>::share(request);
  auto kinds = permission_kinds(request);
  engine::PermissionRequest r;
  r.page_url = text_or_empty(webkit_web_view_get_uri(page->view));
  r.kinds = kinds;
  std::string label = page->label;
  r.reply = Once<engine::PermissionVerdict>(
      [held, kinds, label](engine::PermissionVerdict v) {
        switch (v) {
          case engine::PermissionVerdict::Deny:
            webkit_permission_request_deny(held.get());
            return;
          case engine::PermissionVerdict::Default:
            if (Page* live = find_page(label))
              ask_user(live, held, kinds);
            else
              webkit_permission_request_deny(held.get());
            return;
        }
      },
      engine::PermissionVerdict::Default);
  page->hooks.on_permission(std::move(r));
  return TRUE;
}

// ---------------------------------------------------------------------------
// Keys: the key table's record from GTK's key events, before the page sees them.

uint32_t virtual_key_of(guint keyval) {
  guint k = gdk_keyval_to_upper(keyval);
  if (k >= GDK_KEY_A && k <= GDK_KEY_Z) return 'A' + (k - GDK_KEY_A);
  if (k >= GDK_KEY_0 && k <= GDK_KEY_9) return '0' + (k - GDK_KEY_0);
  if (k >= GDK_KEY_F1 && k <= GDK_KEY_F24) return 112 + (k - GDK_KEY_F1);
  switch (k) {
    case GDK_KEY_Escape:
      return 27;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
      return 13;
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
      return 9;
    case GDK_KEY_space:
      return 32;
    case GDK_KEY_BackSpace:
      return 8;
    default:
      return 0;
  }
}

gboolean on_key_event(GtkEventControllerLegacy*, GdkEvent* event, gpointer p) {
  auto* page = static_cast<Page*>(p);
  GdkEventType type = gdk_event_get_event_type(event);
  if (type != GDK_KEY_PRESS && type != GDK_KEY_RELEASE) return FALSE;
  if (!page->keys) return FALSE;
  guint keycode = gdk_key_event_get_keycode(event);
  guint keyval = gdk_key_event_get_keyval(event);
  uint32_t vk = virtual_key_of(keyval);
  if (vk == 0) {
    // A layout without Latin letters: the key's place on the first layout.
    guint base = 0;
    if (gdk_display_translate_key(gdk_event_get_display(event), keycode, GdkModifierType(0), 0, &base, nullptr, nullptr,
                                  nullptr))
      vk = virtual_key_of(base);
  }
  GdkModifierType state = gdk_event_get_modifier_state(event);
  engine::KeyRecord key;
  key.virtual_key = vk;
  key.ctrl = state & GDK_CONTROL_MASK;
  key.shift = state & GDK_SHIFT_MASK;
  key.alt = state & GDK_ALT_MASK;
  // AltGr types through a shift level of its own and must count as Ctrl and
  // Alt together, so that a character typed with it is never claimed.
  if (gdk_key_event_get_level(event) >= 2) key.ctrl = key.alt = true;
  bool was_down = page->keys_down.count(keycode) > 0;
  if (type == GDK_KEY_PRESS) {
    page->keys_down.insert(keycode);
    key.lparam = was_down ? (engine::KeyRecord::kWasDown | 1) : 1;
  } else {
    page->keys_down.erase(keycode);
    key.lparam = engine::KeyRecord::kReleased | engine::KeyRecord::kWasDown | 1;
  }
  return page->keys(key) == engine::KeyVerdict::Handled;
}

// Right-button gestures. WebKitGTK raises the page's context menu at the
// press, so the page could never measure a drag: the press is held back here
// (the gesture claims it before WebKit's own controllers see it), a long drag
// is reported to the hooks, and a short click is put back on the display's
// queue, press and release, for WebKit to handle as it came.
constexpr double kGestureDistance = 65;

void on_right_drag_begin(GtkGestureDrag* gesture, double, double, gpointer p) {
  auto* page = static_cast<Page*>(p);
  GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(gesture));
  if (event && event == page->replay_press) {
    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_DENIED);
    return;
  }
  if (page->held_press) gdk_event_unref(page->held_press);
  page->held_press = event ? gdk_event_ref(event) : nullptr;
  gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
}

void on_right_drag_end(GtkGestureDrag* gesture, double dx, double dy, gpointer p) {
  auto* page = static_cast<Page*>(p);
  GdkEvent* release = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(gesture));
  if (release && release == page->replay_release) return;
  GdkEvent* press = std::exchange(page->held_press, nullptr);
  if (!press) return;
  if (std::max(std::abs(dx), std::abs(dy)) >= kGestureDistance) {
    gdk_event_unref(press);
    if (page->hooks.on_right_drag)
      page->hooks.on_right_drag(static_cast<int>(std::lround(dx)), static_cast<int>(std::lround(dy)));
    return;
  }
  if (page->replay_press) gdk_event_unref(page->replay_press);
  if (page->replay_release) gdk_event_unref(page->replay_release);
  page->replay_press = press;
  page->replay_release = release ? gdk_event_ref(release) : nullptr;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(page->view));
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_display_put_event(display, page->replay_press);
  if (page->replay_release) gdk_display_put_event(display, page->replay_release);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void on_focus_leave(GtkEventControllerFocus*, gpointer p) {
  // Releases happen elsewhere now; a stale "down" would turn the next
  // press into a repeat.
  static_cast<Page*>(p)->keys_down.clear();
}

// ---------------------------------------------------------------------------
// DevTools methods, answered with WebKit's own means in the protocol's shapes.

std::string protocol_error(int code, std::string const& message) {
  return json{{"code", code}, {"message", message}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

json remote_object(JSCValue* v) {
  if (!v || jsc_value_is_undefined(v)) return {{"type", "undefined"}};
  if (jsc_value_is_null(v)) return {{"type", "object"}, {"subtype", "null"}, {"value", nullptr}};
  if (jsc_value_is_boolean(v)) return {{"type", "boolean"}, {"value", static_cast<bool>(jsc_value_to_boolean(v))}};
  if (jsc_value_is_number(v)) return {{"type", "number"}, {"value", jsc_value_to_double(v)}};
  if (jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    json out = {{"type", "string"}, {"value", text_or_empty(s)}};
    g_free(s);
    return out;
  }
  if (jsc_value_is_function(v)) return {{"type", "function"}};
  char* text = jsc_value_to_json(v, 0);
  json value = text ? json::parse(text, nullptr, false) : json();
  g_free(text);
  if (value.is_discarded()) value = nullptr;
  return {{"type", "object"}, {"value", value}};
}

struct Call {
  Once<std::optional<std::string>> reply;
  json params;
  gtkx::Ref<WebKitWebView> view;
  double scroll_x = 0, scroll_y = 0;
};

void run_function(WebKitWebView* view, std::string const& body, const char* world, std::unique_ptr<Call> call,
                  void (*done)(std::unique_ptr<Call>, JSCValue*, GError*)) {
  struct Job {
    std::unique_ptr<Call> call;
    void (*done)(std::unique_ptr<Call>, JSCValue*, GError*);
  };
  auto* job = new Job{std::move(call), done};
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), static_cast<gssize>(body.size()), nullptr, world, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<Job> job(static_cast<Job*>(p));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        job->done(std::move(job->call), value, error);
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
      },
      job);
}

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
  bool isolated = call->params.value("worldName", std::string()) == kBridgeWorld;
  run_function(page->view, body, isolated ? kBridgeWorld : nullptr, std::move(call), [](std::unique_ptr<Call> c, JSCValue* v, GError* error) {
    json reply;
    if (error) {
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

void layout_metrics(Page* page, std::unique_ptr<Call> call) {
  run_function(
      page->view, kLayoutMetrics, kBridgeWorld, std::move(call),
      [](std::unique_ptr<Call> c, JSCValue* v, GError* error) {
        if (error || !v || !jsc_value_is_string(v)) {
          c->reply.answer(protocol_error(-32000, error ? text_or_empty(error->message) : "Brak pomiaru strony"));
          return;
        }
        char* s = jsc_value_to_string(v);
        c->reply.answer(text_or_empty(s));
        g_free(s);
      });
}

cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

void finish_screenshot(std::unique_ptr<Call> c, GdkTexture* texture) {
  int tw = gdk_texture_get_width(texture), th = gdk_texture_get_height(texture);
  double factor = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(c->view.get())));
  bool beyond = c->params.value("captureBeyondViewport", false);
  json clip = c->params.contains("clip") && c->params["clip"].is_object() ? c->params["clip"] : json::object();
  auto num = [&](const char* k, double fallback) {
    return clip.contains(k) && clip[k].is_number() ? clip[k].get<double>() : fallback;
  };
  double scale = num("scale", 1.0);
  double cx = num("x", beyond ? 0 : c->scroll_x), cy = num("y", beyond ? 0 : c->scroll_y);
  double cw = num("width", tw / factor), ch = num("height", th / factor);
  if (!(scale > 0) || !std::isfinite(cx) || !std::isfinite(cy) || !(cw > 0) || !(ch > 0)) {
    c->reply.answer(protocol_error(-32602, "Nieprawidłowy obszar zrzutu"));
    return;
  }
  // The visible snapshot starts at the viewport, the clip at the document.
  double ox = beyond ? cx : cx - c->scroll_x, oy = beyond ? cy : cy - c->scroll_y;
  int out_w = std::max(1, static_cast<int>(std::lround(cw * scale)));
  int out_h = std::max(1, static_cast<int>(std::lround(ch * scale)));
  if (out_w > 32767 || out_h > 32767) {
    c->reply.answer(protocol_error(-32000, "Zrzut jest zbyt duży"));
    return;
  }
  std::vector<unsigned char> pixels(static_cast<size_t>(tw) * th * 4);
  gdk_texture_download(texture, pixels.data(), static_cast<size_t>(tw) * 4);
  cairo_surface_t* src = cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_ARGB32, tw, th, tw * 4);
  cairo_surface_t* dst = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, out_w, out_h);
  cairo_t* cr = cairo_create(dst);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_scale(cr, scale / factor, scale / factor);
  cairo_set_source_surface(cr, src, -ox * factor, -oy * factor);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string png;
  cairo_status_t status = cairo_surface_write_to_png_stream(dst, append_png, &png);
  cairo_surface_destroy(dst);
  cairo_surface_destroy(src);
  if (status != CAIRO_STATUS_SUCCESS) {
    c->reply.answer(protocol_error(-32000, cairo_status_to_string(status)));
    return;
  }
  char* b64 = g_base64_encode(reinterpret_cast<const guchar*>(png.data()), png.size());
  c->reply.answer(json{{"data", b64}}.dump());
  g_free(b64);
}

void capture_screenshot(Page* page, std::unique_ptr<Call> call) {
  // The scroll position first, so a clip in document coordinates can be
  // found in a snapshot of the viewport.
  run_function(page->view, "return [scrollX, scrollY];", kBridgeWorld, std::move(call),
               [](std::unique_ptr<Call> c, JSCValue* v, GError*) {
                 if (v && jsc_value_is_array(v)) {
                   char* s = jsc_value_to_json(v, 0);
                   json xy = s ? json::parse(s, nullptr, false) : json();
                   g_free(s);
                   if (xy.is_array() && xy.size() == 2 && xy[0].is_number() && xy[1].is_number()) {
                     c->scroll_x = xy[0].get<double>();
                     c->scroll_y = xy[1].get<double>();
                   }
                 }
                 bool beyond = c->params.value("captureBeyondViewport", false);
                 WebKitWebView* view = c->view.get();
                 webkit_web_view_get_snapshot(
                     view, beyond ? WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT : WEBKIT_SNAPSHOT_REGION_VISIBLE,
                     WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                     [](GObject* source, GAsyncResult* result, gpointer p) {
                       std::unique_ptr<Call> c(static_cast<Call*>(p));
                       GError* error = nullptr;
                       GdkTexture* texture =
                           webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
                       if (!texture) {
                         c->reply.answer(protocol_error(-32000, error ? text_or_empty(error->message) : "Brak obrazu"));
                         if (error) g_error_free(error);
                         return;
                       }
                       finish_screenshot(std::move(c), texture);
                       g_object_unref(texture);
                     },
                     c.release());
               });
}

void set_blocked_urls(Page* page, std::unique_ptr<Call> call) {
  std::vector<std::string> patterns;
  if (call->params.contains("urls") && call->params["urls"].is_array())
    for (auto const& u : call->params["urls"])
      if (u.is_string()) patterns.push_back(u.get<std::string>());
  std::string rules = engine::blocked_url_rules(patterns);
  std::string store_dir = page->data_dir + "/ContentFilters";
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(store_dir.c_str());
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  std::string id = "blocked-urls-" + page->label;
  struct Job {
    std::unique_ptr<Call> call;
    std::string label;
  };
  auto* job = new Job{std::move(call), page->label};
  webkit_user_content_filter_store_save(
      store, id.c_str(), source, nullptr,
      [](GObject* source_object, GAsyncResult* result, gpointer p) {
        std::unique_ptr<Job> job(static_cast<Job*>(p));
        GError* error = nullptr;
        WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
            WEBKIT_USER_CONTENT_FILTER_STORE(source_object), result, &error);
        if (!filter) {
          job->call->reply.answer(protocol_error(-32000, error ? text_or_empty(error->message) : "Brak filtra"));
          if (error) g_error_free(error);
          return;
        }
        Page* live = find_page(job->label);
        if (live) webkit_user_content_manager_add_filter(live->content.get(), filter);
        webkit_user_content_filter_unref(filter);
        if (live)
          job->call->reply.answer("{}");
        else
          job->call->reply.answer(protocol_error(-32000, "Widok strony został zamknięty"));
      },
      job);
  g_bytes_unref(source);
  g_object_unref(store);
}

}  // namespace

namespace engine {

Result<void> create_page_view(std::string const& window_label, Rect rect, ViewSpec spec) {
  GtkFixed* layer = gtkx::page_layer(window_label);
  if (!layer || !gtkx::window(window_label)) return shell::err("Nie ma okna o etykiecie " + window_label);
  if (gtkx::view(spec.label)) return shell::err("Widok o etykiecie " + spec.label + " już istnieje");

  auto* page = new Page;
  page->label = spec.label;
  page->window = window_label;
  page->data_dir = spec.data_dir;
  page->hooks = std::move(spec.hooks);
  page->session = gtkx::Ref<WebKitNetworkSession>::share(session_for(spec.data_dir, spec.is_private));
  page->content = gtkx::Ref<WebKitUserContentManager>::take(webkit_user_content_manager_new());
  if (!spec.init_script.empty()) {
    WebKitUserScript* script =
        webkit_user_script_new_for_world(spec.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(page->content.get(), script);
    webkit_user_script_unref(script);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (gtkx::software_rendering())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", gtkx::page_context(), "network-session", page->session.get(),
      "user-content-manager", page->content.get(), "settings", settings, "website-policies", policies, nullptr));
  g_object_unref(settings);
  g_object_unref(policies);
  page->view = view;
  g_object_set_data_full(G_OBJECT(view), "zavo-page", page, [](gpointer p) { delete static_cast<Page*>(p); });

  if (auto registered = gtkx::register_view(spec.label, window_label, view); !registered) {
    g_object_ref_sink(view);
    g_object_unref(view);
    return registered;
  }

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), page);
  g_signal_connect(view, "create", G_CALLBACK(on_create), page);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), page);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), page);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), page);

  // No pinch zoom: WebKit has no setting for it, so its zoom gesture is
  // switched off where it listens.
  GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(view));
  for (guint i = 0, n = g_list_model_get_n_items(controllers); i < n; ++i) {
    auto* c = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
    if (GTK_IS_GESTURE_ZOOM(c)) gtk_event_controller_set_propagation_phase(c, GTK_PHASE_NONE);
    g_object_unref(c);
  }
  g_object_unref(controllers);

  GtkEventController* keys = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "event", G_CALLBACK(on_key_event), page);
  gtk_widget_add_controller(GTK_WIDGET(view), keys);
  if (spec.right_drag_gestures) {
    GtkGesture* drag = gtk_gesture_drag_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(drag), GDK_BUTTON_SECONDARY);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(drag), GTK_PHASE_CAPTURE);
    g_signal_connect(drag, "drag-begin", G_CALLBACK(on_right_drag_begin), page);
    g_signal_connect(drag, "drag-end", G_CALLBACK(on_right_drag_end), page);
    gtk_widget_add_controller(GTK_WIDGET(view), GTK_EVENT_CONTROLLER(drag));
  }
  GtkEventController* focus = gtk_event_controller_focus_new();
  g_signal_connect(focus, "leave", G_CALLBACK(on_focus_leave), page);
  gtk_widget_add_controller(GTK_WIDGET(view), focus);

  rect = window_rect(window_label, rect);
  gtk_widget_set_size_request(GTK_WIDGET(view), rect.width, rect.height);
  gtk_fixed_put(layer, GTK_WIDGET(view), rect.x, rect.y);
  gtk_widget_set_visible(GTK_WIDGET(view), TRUE);
  page->loading(spec.url);
  webkit_web_view_load_uri(view, spec.url.c_str());
  gtk_widget_grab_focus(GTK_WIDGET(view));
  return {};
}

bool page_extensions_supported() { return false; }

Result<void> navigate_page(std::string const& label, std::string const& url) {
  auto page = page_or_error(label);
  if (!page) return std::move(page).take_error();
  (*page)->loading(url);
  webkit_web_view_load_uri((*page)->view, url.c_str());
  return {};
}

Result<std::string> page_url(std::string const& label) {
  auto page = page_or_error(label);
  if (!page) return std::move(page).take_error();
  return text_or_empty(webkit_web_view_get_uri((*page)->view));
}

Result<void> reload_page(std::string const& label) {
  auto page = page_or_error(label);
  if (!page) return std::move(page).take_error();
  (*page)->loading(text_or_empty(webkit_web_view_get_uri((*page)->view)));
  webkit_web_view_reload((*page)->view);
  return {};
}

Result<void> show_page(std::string const& label) {
  auto page = page_or_error(label);
  if (!page) return std::move(page).take_error();
  gtk_widget_set_visible(GTK_WIDGET((*page)->view), TRUE);
  // A size set while hidden is not laid out until asked for again.
  gtk_widget_queue_resize(GTK_WIDGET((*page)->view));
  return {};
}

Result<void> hide_page(std::string const& label) {
  auto page = page_or_error(label);
  if (!page) return std::move(page).take_error();
  gtk_widget_set_visible(GTK_WIDGET((*page)->view), FALSE);
  return {};
}

Result<void> set_page_bounds(std::string const& label, Rect rect) {
  auto page = page_or_error(label);
  if (!page) return std::move(page).take_error();
  GtkFixed* layer = gtkx::page_layer((*page)->window);
  if (!layer) return shell::err("Nie ma okna o etykiecie " + (*page)->window);
  rect = window_rect((*page)->window, rect);
  gtk_fixed_move(layer, GTK_WIDGET((*page)->view), rect.x, rect.y);
  gtk_widget_set_size_request(GTK_WIDGET((*page)->view), rect.width, rect.height);
  return {};
}

Result<void> close_page(std::string const& label) {
  auto page = page_or_error(label);
  if (!page) return std::move(page).take_error();
  WebKitWebView* view = (*page)->view;
  GtkFixed* layer = gtkx::page_layer((*page)->window);
  // A question about a page that is gone is refused with it.
  auto prompts = std::move((*page)->prompts);
  (*page)->prompts.clear();
  for (GtkWidget* prompt : prompts) gtk_window_destroy(GTK_WINDOW(prompt));
  gtkx::unregister_view(label);
  if (layer) gtk_fixed_remove(layer, GTK_WIDGET(view));  // the layer held the last reference
  return {};
}

Result<void> evaluate_in_page(std::string const& label, std::string const& script) {
  auto page = page_or_error(label);
  if (!page) return std::move(page).take_error();
  webkit_web_view_evaluate_javascript((*page)->view, script.c_str(), static_cast<gssize>(script.size()), kBridgeWorld,
                                      nullptr, nullptr, nullptr, nullptr);
  return {};
}

Result<void> open_page_inspector(std::string const& label) {
  auto page = page_or_error(label);
  if (!page) return std::move(page).take_error();
  webkit_web_inspector_show(webkit_web_view_get_inspector((*page)->view));
  return {};
}

void clear_page_data(std::string const& label, Once<Result<void>> done) {
  Page* page = find_page(label);
  if (!page) {
    done.answer(shell::err("Nie ma widoku strony o etykiecie " + label));
    return;
  }
  WebKitWebsiteDataManager* manager = webkit_network_session_get_website_data_manager(page->session.get());
  auto* held = new Once<Result<void>>(std::move(done));
  webkit_website_data_manager_clear(
      manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<Once<Result<void>>> done(static_cast<Once<Result<void>>*>(p));
        GError* error = nullptr;
        if (webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error)) {
          done->answer({});
        } else {
          done->answer(shell::err(error ? text_or_empty(error->message) : "Nie udało się usunąć danych witryn"));
          if (error) g_error_free(error);
        }
      },
      held);
}

Result<void> set_page_password_autosave(std::string const& label, bool) {
  auto page = page_or_error(label);
  if (!page) return std::move(page).take_error();
  return shell::err("WebKitGTK nie zapisuje haseł");
}

Result<void> open_page_download_dialog(std::string const& label) {
  // WebKitGTK has no download list of its own; the interface's panel is it.
  auto page = page_or_error(label);
  if (!page) return std::move(page).take_error();
  return {};
}

Result<void> install_page_key_handler(std::string const& label, std::function<KeyVerdict(KeyRecord const&)> handler) {
  auto page = page_or_error(label);
  if (!page) return std::move(page).take_error();
  (*page)->keys = std::move(handler);
  return {};
}

void call_page_devtools(std::string const& label, std::string const& method, std::string const& params_json,
                        Once<std::optional<std::string>> reply) {
  Page* page = find_page(label);
  if (!page) return;  // closes the caller's channel
  auto call = std::make_unique<Call>();
  call->reply = std::move(reply);
  call->params = json::parse(params_json, nullptr, false);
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
    call->reply.answer(protocol_error(-32601, "'" + method + "' wasn't found"));
  }
}

}  // namespace engine
