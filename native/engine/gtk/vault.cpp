// The consent prompt: a modal window of our own over the interface window
// that carries a PAM conversation for the current user, as screen lockers
// do. PAM runs on a thread of its own (it may sleep after a wrong password);
// every widget is touched on the ui thread only.

#include <gtk/gtk.h>
#include <openssl/crypto.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/error_texts.h"
#include "engine/gtk/clipboard_watch.h"
#include "engine/gtk/gtk_core.h"
#include "engine/ui_thread.h"
#include "engine/vault.h"

namespace {

// Without /etc/pam.d/zavo, PAM uses the system's "other" service.
constexpr char kPamService[] = "zavo";
constexpr int kAllowedTries = 3;

using Done = std::function<void(base::Result<engine::Consent>)>;

// Shared by the ui thread and the PAM thread.
struct Prompt {
  // ui thread only.
  GtkWindow* dialog = nullptr;
  GtkLabel* question = nullptr;
  GtkLabel* status = nullptr;
  GtkWidget* entry = nullptr;
  GtkWidget* confirm = nullptr;
  std::string note;  // a PAM message that the next question keeps on screen
  Done done;

  // Between the threads, under the mutex.
  std::mutex mutex;
  std::condition_variable cv;
  bool waiting_for_answer = false;
  std::optional<std::string> answer;
  bool canceled = false;

  ~Prompt() {
    if (answer) OPENSSL_cleanse(answer->data(), answer->size());
  }
};

using PromptPtr = std::shared_ptr<Prompt>;

// [ui] Ends the prompt once: answers, then closes the window.
void finish(PromptPtr const& p, base::Result<engine::Consent> result) {
  if (!p->done) return;
  Done done = std::move(p->done);
  p->done = nullptr;
  {
    std::lock_guard lock(p->mutex);
    p->canceled = true;  // a PAM thread still asking is told to stop
  }
  p->cv.notify_all();
  if (GtkWindow* dialog = p->dialog) {
    p->dialog = nullptr;
    gtk_window_destroy(dialog);
  }
  done(std::move(result));
}

void set_input(PromptPtr const& p, bool on) {
  gtk_widget_set_sensitive(p->entry, on);
  gtk_widget_set_sensitive(p->confirm, on);
  if (on) gtk_widget_grab_focus(p->entry);
}

// [ui] The user's answer to the question on screen goes to the PAM thread.
void submit(PromptPtr const& p) {
  if (!p->dialog || !gtk_widget_get_sensitive(p->entry)) return;
  {
    std::lock_guard lock(p->mutex);
    if (p->waiting_for_answer) {
      // The one copy of the answer outside the entry; wiped once handed on.
      p->answer.emplace(gtk_editable_get_text(GTK_EDITABLE(p->entry)));
      p->waiting_for_answer = false;
      p->cv.notify_all();
    }
  }
  gtk_editable_set_text(GTK_EDITABLE(p->entry), "");
  set_input(p, false);
  gtk_label_set_text(p->status, "Sprawdzanie…");
}

// On the PAM thread: shows a question and waits, without a time limit, for
// the answer, returned as a malloc'd text for PAM to own; null when the
// prompt was cancelled.
char* ask(PromptPtr const& p, std::string question, bool secret) {
  {
    std::lock_guard lock(p->mutex);
    if (p->canceled) return nullptr;
    p->waiting_for_answer = true;
  }
  engine::post_to_ui([p, question = std::move(question), secret] {
    if (!p->dialog) return;
    gtk_label_set_text(p->question, question.c_str());
    gtk_label_set_text(p->status, p->note.c_str());
    p->note.clear();
    // An ordinary entry would show the text; PAM says when that is wanted.
    gtk_password_entry_set_show_peek_icon(GTK_PASSWORD_ENTRY(p->entry), !secret);
    set_input(p, true);
  });
  std::unique_lock lock(p->mutex);
  p->cv.wait(lock, [&] { return p->canceled || p->answer.has_value(); });
  if (!p->answer) return nullptr;
  char* out = p->canceled ? nullptr : strdup(p->answer->c_str());
  OPENSSL_cleanse(p->answer->data(), p->answer->size());
  p->answer.reset();
  return out;
}

void tell(PromptPtr const& p, std::string text) {
  engine::post_to_ui([p, text = std::move(text)] {
    if (!p->dialog) return;
    gtk_label_set_text(p->status, text.c_str());
    p->note = text;
  });
}

int converse(int count, const struct pam_message** messages, struct pam_response** responses, void* data) {
  auto& p = *static_cast<PromptPtr*>(data);
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  auto* out = static_cast<pam_response*>(calloc(count, sizeof(pam_response)));
  if (!out) return PAM_BUF_ERR;
  auto fail = [&] {
    for (int j = 0; j < count; ++j)
      if (out[j].resp) {
        OPENSSL_cleanse(out[j].resp, strlen(out[j].resp));
        free(out[j].resp);
      }
    free(out);
    return PAM_CONV_ERR;
  };
  for (int i = 0; i < count; ++i) {
    const pam_message* m = messages[i];
    std::string text = m->msg ? m->msg : "";
    switch (m->msg_style) {
      case PAM_PROMPT_ECHO_OFF:
      case PAM_PROMPT_ECHO_ON: {
        out[i].resp = ask(p, text, m->msg_style == PAM_PROMPT_ECHO_OFF);
        if (!out[i].resp) return fail();
        break;
      }
      case PAM_ERROR_MSG:
      case PAM_TEXT_INFO:
        tell(p, text);
        break;
      default:
        return fail();
    }
  }
  *responses = out;
  return PAM_SUCCESS;
}

std::optional<std::string> current_user() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
  passwd pw;
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  return std::string(found->pw_name);
}

// The PAM thread: up to kAllowedTries attempts, then the verdict goes to the ui.
void run_pam(PromptPtr p) {
  auto verdict = [&]() -> engine::Consent {
    auto user = current_user();
    if (!user) return engine::Consent::Unavailable;
    PromptPtr conversation_data = p;
    pam_conv conversation{converse, &conversation_data};
    pam_handle_t* handle = nullptr;
    if (pam_start(kPamService, user->c_str(), &conversation, &handle) != PAM_SUCCESS)
      return engine::Consent::Unavailable;
    engine::Consent result = engine::Consent::RetriesExhausted;
    int status = PAM_AUTH_ERR;
    for (int attempt = 1; attempt <= kAllowedTries; ++attempt) {
      status = pam_authenticate(handle, 0);
      {
        std::lock_guard lock(p->mutex);
        if (p->canceled) {
          result = engine::Consent::Canceled;
          break;
        }
      }
      if (status == PAM_SUCCESS) {
        result = engine::Consent::Verified;
        break;
      }
      if (status == PAM_MAXTRIES) break;
      if (status != PAM_AUTH_ERR) {
        // No module could check the user (no service, no data, a broken stack).
        result = engine::Consent::Unavailable;
        break;
      }
      if (attempt < kAllowedTries) tell(p, "Nieprawidłowe hasło. Spróbuj ponownie.");
    }
    pam_end(handle, status);
    return result;
  }();
  engine::post_to_ui([p, verdict] { finish(p, verdict); });
}

GtkWidget* build_dialog(PromptPtr const& p, GtkWindow* parent, std::string const& message) {
  GtkWidget* dialog = gtk_window_new();
  // The message is also the title, which is what window lists show.
  gtk_window_set_title(GTK_WINDOW(dialog), message.c_str());
  gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 380, -1);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  gtk_widget_set_margin_top(box, 18);
  gtk_widget_set_margin_bottom(box, 18);
  gtk_widget_set_margin_start(box, 18);
  gtk_widget_set_margin_end(box, 18);

  GtkWidget* heading = gtk_label_new(message.c_str());
  gtk_widget_add_css_class(heading, "title-4");
  gtk_label_set_wrap(GTK_LABEL(heading), TRUE);
  gtk_label_set_xalign(GTK_LABEL(heading), 0);
  GtkWidget* note = gtk_label_new("Potwierdź, że to Ty: podaj hasło, którym logujesz się do systemu.");
  gtk_label_set_wrap(GTK_LABEL(note), TRUE);
  gtk_label_set_xalign(GTK_LABEL(note), 0);
  GtkWidget* question = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(question), 0);
  GtkWidget* entry = gtk_password_entry_new();
  GtkWidget* status = gtk_label_new("");
  gtk_label_set_wrap(GTK_LABEL(status), TRUE);
  gtk_label_set_xalign(GTK_LABEL(status), 0);
  gtk_widget_add_css_class(status, "error");

  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  GtkWidget* cancel = gtk_button_new_with_label("Anuluj");
  GtkWidget* confirm = gtk_button_new_with_label("Odblokuj");
  gtk_widget_add_css_class(confirm, "suggested-action");
  gtk_box_append(GTK_BOX(buttons), cancel);
  gtk_box_append(GTK_BOX(buttons), confirm);

  for (GtkWidget* w : {heading, note, question, entry, status, buttons}) gtk_box_append(GTK_BOX(box), w);
  gtk_window_set_child(GTK_WINDOW(dialog), box);

  p->dialog = GTK_WINDOW(dialog);
  p->question = GTK_LABEL(question);
  p->status = GTK_LABEL(status);
  p->entry = entry;
  p->confirm = confirm;
  set_input(p, false);

  // The window's handlers share the prompt; the copy goes with the window.
  auto* held = new PromptPtr(p);
  gtkx::attach(dialog, "zavo-consent", held);
  g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkWidget*, gpointer d) { submit(*static_cast<PromptPtr*>(d)); }),
                   held);
  g_signal_connect(confirm, "clicked", G_CALLBACK(+[](GtkWidget*, gpointer d) { submit(*static_cast<PromptPtr*>(d)); }),
                   held);
  g_signal_connect(cancel, "clicked", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                     PromptPtr p = *static_cast<PromptPtr*>(d);
                     finish(p, engine::Consent::Canceled);
                   }),
                   held);
  // Closing the window, or losing it with the interface window, cancels.
  g_signal_connect(dialog, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer d) -> gboolean {
                     PromptPtr p = *static_cast<PromptPtr*>(d);
                     finish(p, engine::Consent::Canceled);
                     return TRUE;
                   }),
                   held);
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                     PromptPtr p = *static_cast<PromptPtr*>(d);
                     p->dialog = nullptr;
                     finish(p, engine::Consent::Canceled);
                   }),
                   held);
  GtkEventController* keys = gtk_event_controller_key_new();
  g_signal_connect(keys, "key-pressed",
                   G_CALLBACK(+[](GtkEventControllerKey*, guint key, guint, GdkModifierType, gpointer d) -> gboolean {
                     if (key != GDK_KEY_Escape) return FALSE;
                     PromptPtr p = *static_cast<PromptPtr*>(d);
                     finish(p, engine::Consent::Canceled);
                     return TRUE;
                   }),
                   held);
  gtk_widget_add_controller(dialog, keys);
  return dialog;
}

}  // namespace

namespace engine {

void request_consent(std::string const& window_label, std::string const& message, Done done) {
  expect_ui_thread();
  gtkx::watch_clipboard();
  GtkWindow* parent = gtkx::window(window_label);
  if (!parent) {
    post_to_ui([done = std::move(done), window_label] { done(base::err(base::no_window_text(window_label))); });
    return;
  }
  auto p = std::make_shared<Prompt>();
  p->done = std::move(done);
  GtkWidget* dialog = build_dialog(p, parent, message);
  try {
    std::thread(run_pam, p).detach();
  } catch (std::system_error const& e) {
    Done d = std::move(p->done);
    p->done = nullptr;
    gtk_window_destroy(GTK_WINDOW(dialog));
    post_to_ui([d = std::move(d), what = std::string(e.what())] {
      d(base::err("nie można uruchomić sprawdzania tożsamości: " + what));
    });
    return;
  }
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace engine
