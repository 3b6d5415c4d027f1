// Page views' permission requests: WebKit's request classes as the seam's
// kinds, the program's verdict, and the prompt of our own that puts the
// question to the user when the program asks for it.

#include <memory>
#include <vector>

#include "engine/gtk/page_gtk.h"
#include "engine/ui_thread.h"

namespace gtkx {

using base::Once;

namespace {

using engine::PermissionKind;

std::vector<PermissionKind> permission_kinds(WebKitPermissionRequest* r) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(r)) {
    auto* m = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(r);
    if (webkit_user_media_permission_is_for_display_device(m)) return {PermissionKind::DisplayCapture};
    std::vector<PermissionKind> kinds;
    if (webkit_user_media_permission_is_for_audio_device(m)) kinds.push_back(PermissionKind::Microphone);
    if (webkit_user_media_permission_is_for_video_device(m)) kinds.push_back(PermissionKind::Camera);
    if (kinds.empty()) kinds.push_back(PermissionKind::Other);
    return kinds;
  }
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(r)) return {PermissionKind::Geolocation};
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(r)) return {PermissionKind::Notifications};
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(r)) return {PermissionKind::PointerLock};
  if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(r)) return {PermissionKind::MediaKeySystemAccess};
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(r)) return {PermissionKind::ClipboardRead};
  return {PermissionKind::Other};
}

// The prompt's name of each kind, in the seam's order; the kinds WebKit never
// asks for share the last one.
std::string polish_kind(PermissionKind kind) {
  static constexpr const char* names[16] = {
      "mikrofon",  "kamera", "lokalizacja", "powiadomienia", "odczyt schowka", "udostępnianie ekranu",
      nullptr,     nullptr,  "odtwarzanie treści chronionych", nullptr, nullptr, "przechwycenie wskaźnika",
      nullptr,     nullptr,  nullptr,       nullptr};
  const char* name = names[static_cast<int>(kind)];
  return name ? name : "inne uprawnienie";
}

}  // namespace

// The origin of the view's top document, as the prompt names it.
std::string page_origin(Page* page) {
  const char* uri = webkit_web_view_get_uri(page->view);
  // The view has no address until something is loaded; the empty result makes ask_user fall back
  // to a general phrase.
  if (!uri) return {};
  SecurityOrigin origin(webkit_security_origin_new_for_uri(uri));
  return origin ? take_text(webkit_security_origin_to_string(origin.get())) : std::string();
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
    // With the dialog: unanswered it refuses, and its page forgets it.
    ~Prompt() {
      give(false);
      if (Page* live = find_page(label)) live->prompts.erase(dialog);
    }
  };
  auto* prompt = new Prompt{std::move(answer), dialog, page->label};
  page->prompts.insert(dialog);
  gtkx::attach(dialog, "zavo-prompt", prompt);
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

namespace {

void ask_user(Page* page, gtkx::Ref<WebKitPermissionRequest> request, std::vector<PermissionKind> const& kinds) {
  std::string what;
  for (auto const& k : kinds) what += (what.empty() ? "" : ", ") + polish_kind(k);
  ask_user(page, what, [request](bool allowed) {
    if (allowed)
      webkit_permission_request_allow(request.get());
    else
      webkit_permission_request_deny(request.get());
  });
}

}  // namespace

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer p) {
  auto* page = static_cast<Page*>(p);
  if (!page->hooks.on_permission) return FALSE;  // WebKit's own: deny
  auto held = gtkx::Ref<WebKitPermissionRequest>::share(request);
  auto kinds = permission_kinds(request);
  engine::PermissionRequest r;
  r.page_url = text_or_empty(webkit_web_view_get_uri(page->view));
  r.kinds = kinds;
  std::string label = page->label;
  r.reply = base::Once<engine::PermissionVerdict>(
      [held, kinds, label](engine::PermissionVerdict v) {
        switch (v) {
          case engine::PermissionVerdict::Deny:
            webkit_permission_request_deny(held.get());
            return;
          case engine::PermissionVerdict::Ask:
            if (Page* live = find_page(label))
              ask_user(live, held, kinds);
            else
              webkit_permission_request_deny(held.get());
            return;
        }
      },
      engine::PermissionVerdict::Ask);
  page->hooks.on_permission(std::move(r));
  return TRUE;
}

}  // namespace gtkx

namespace engine {

void ask_page_user(PageId page_id, std::string const& what, base::Once<bool> answer) {
  expect_ui_thread();
  gtkx::Page* page = gtkx::find_page(page_label(page_id));
  if (!page) return answer.answer(false);
  auto held = std::make_shared<base::Once<bool>>(std::move(answer));
  gtkx::ask_user(page, what, [held](bool allowed) { held->answer(allowed); });
}

}  // namespace engine
