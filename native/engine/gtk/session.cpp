#include "engine/gtk/session.h"

#include <map>

#include "engine/gtk/downloads.h"

namespace gtkx {

WebKitWebContext* page_context() {
  static WebKitWebContext* context = nullptr;
  if (!context) {
    // The web-browser cache model keeps the web process of every closed page
    // view alive for reuse (WebKit's process cache), so a sleeping tab would
    // give none of its memory back; the document-browser model has no such
    // cache and still keeps the memory cache of resources. The model is one
    // setting for the whole program, and a context sizes its process cache
    // when it is made: it is set before the page context exists.
    webkit_web_context_set_cache_model(interface_context(), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    context = webkit_web_context_new();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  }
  return context;
}


WebKitNetworkSession* profile_session(std::string const& data_dir) {
  static auto* sessions = new std::map<std::string, Ref<WebKitNetworkSession>>();
  auto it = sessions->find(data_dir);
  if (it != sessions->end()) return it->second.get();
  // The same layout inside the folder as the page views use, so a pop-out
  // sees the cookies and storage of the profile's tabs.
  std::string data = data_dir + "/WebKit";
  std::string cache = data_dir + "/Cache";
  auto session = Ref<WebKitNetworkSession>::take(webkit_network_session_new(data.c_str(), cache.c_str()));
  WebKitNetworkSession* raw = session.get();
  sessions->emplace(data_dir, std::move(session));
  return raw;
}

WebKitNetworkSession* page_session(std::string const& data_dir, bool is_private) {
  static auto* sessions = new std::map<std::string, Ref<WebKitNetworkSession>>();
  std::string key = (is_private ? "private:" : "data:") + data_dir;
  auto it = sessions->find(key);
  if (it != sessions->end()) return it->second.get();
  WebKitNetworkSession* s;
  if (is_private) {
    s = webkit_network_session_new_ephemeral();
  } else {
    // The folder's one session, shared with the pop-outs of the profile.
    s = WEBKIT_NETWORK_SESSION(g_object_ref(profile_session(data_dir)));
  }
  g_signal_connect(s, "download-started", G_CALLBACK(on_page_download_started), nullptr);
  (*sessions)[key] = Ref<WebKitNetworkSession>::take(s);
  return s;
}

}  // namespace gtkx
