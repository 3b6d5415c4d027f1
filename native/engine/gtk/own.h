#pragma once
// Internal to the gtk layer: owners for what GLib, GObject, GTK and WebKit
// hand out, so that the layer frees nothing by hand. `Ref` holds a GObject
// reference; the allocations GLib, GTK and WebKit give back through a function
// of their own have their `base::Own` names here; `Error` is a GError filled through its out().

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/own.h"

namespace gtkx {

// A reference holder for GObjects.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* adopt) : p_(adopt) {}
  Ref(Ref const& o) : p_(o.p_) {
    if (p_) g_object_ref(p_);
  }
  Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_) g_object_unref(p_);
  }
  // Adopts a reference the caller was given (a constructor's or a getter's
  // "transfer full").
  static Ref take(T* adopt) { return Ref(adopt); }
  // Takes a reference of its own to an object someone else keeps.
  static Ref share(T* p) {
    if (p) g_object_ref(p);
    return Ref(p);
  }
  // Adopts a floating reference (a new widget) as a full one.
  static Ref sink(T* floating) { return Ref(static_cast<T*>(g_object_ref_sink(floating))); }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

using Str = base::Own<char, g_free>;  // strings the caller must g_free
using Strv = base::Own<char*, g_strfreev>;
using Bytes = base::Own<GBytes, g_bytes_unref>;
using Dir = base::Own<GDir, g_dir_close>;
using Uri = base::Own<GUri, g_uri_unref>;
using Event = base::Own<GdkEvent, gdk_event_unref>;
using Headers = base::Own<SoupMessageHeaders, soup_message_headers_unref>;
using UserScript = base::Own<WebKitUserScript, webkit_user_script_unref>;
using ContentFilter = base::Own<WebKitUserContentFilter, webkit_user_content_filter_unref>;
using SecurityOrigin = base::Own<WebKitSecurityOrigin, webkit_security_origin_unref>;
using ScriptReply = base::Own<WebKitScriptMessageReply, webkit_script_message_reply_unref>;
using Cairo = base::Own<cairo_t, cairo_destroy>;
using Surface = base::Own<cairo_surface_t, cairo_surface_destroy>;

// Gives `object` the record `record` under `key`: it lives as long as the
// object and goes with it through `Release` (by default it is deleted).
template <class T>
void delete_record(T* record) {
  delete record;
}
template <class T, void (*Release)(T*) = delete_record<T>>
T* attach(gpointer object, char const* key, T* record) {
  g_object_set_data_full(G_OBJECT(object), key, record, [](gpointer p) { Release(static_cast<T*>(p)); });
  return record;
}

// A string someone else keeps, as text ("" for none).
inline std::string text_or_empty(const char* s) { return s ? std::string(s) : std::string(); }

// A string the caller must g_free, as text ("" for none).
inline std::string take_text(char* s) {
  Str owned(s);
  return owned ? std::string(owned.get()) : std::string();
}

// A GError, for the functions that report one through a GError**.
class Error {
 public:
  Error() = default;
  explicit Error(GError* adopt) : p_(adopt) {}
  Error(Error const&) = delete;
  Error& operator=(Error const&) = delete;
  ~Error() { clear(); }
  // For the call that may fill it; what it held before is given back.
  GError** out() {
    clear();
    return &p_;
  }
  GError* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // The error's message, or `fallback` when there is none.
  std::string message(std::string_view fallback) const {
    return p_ && p_->message ? std::string(p_->message) : std::string(fallback);
  }

 private:
  void clear() {
    if (p_) g_error_free(p_);
    p_ = nullptr;
  }
  GError* p_ = nullptr;
};

}  // namespace gtkx
