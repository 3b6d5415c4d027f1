// The native file dialogs: a file to save, a folder to choose.

#include <memory>

#include "engine/gtk/gtk_core.h"
#include "engine/ui_thread.h"

namespace engine {

namespace {
// Both dialogs run through one helper that returns at once; the answer reaches the callback later,
// from the response signal, as a path or as nothing.
void show_chooser(GtkFileChooserAction action, std::string const& suggested,
                  std::function<void(std::optional<std::string>)> done) {
  // The chooser and the caller's callback, kept until the user answers: a
  // native dialog answers once, when it closes.
  struct Chooser {
    gtkx::Ref<GtkFileChooserNative> dialog;
    std::function<void(std::optional<std::string>)> done;
  };
  // GTK does not own a native dialog, so without the reference held here it would go away before
  // the user answers.
  auto* state = new Chooser{gtkx::Ref<GtkFileChooserNative>::take(
                                gtk_file_chooser_native_new(nullptr, nullptr, action, nullptr, nullptr)),
                            std::move(done)};
  GtkFileChooserNative* chooser = state->dialog.get();
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), FALSE);
  if (!suggested.empty()) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), suggested.c_str());
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer p) {
                     // Takes the state back, so it and its dialog reference are released when the
                     // handler returns, after the callback has run.
                     std::unique_ptr<Chooser> state(static_cast<Chooser*>(p));
                     std::optional<std::string> path;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       auto file = gtkx::Ref<GFile>::take(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
                       if (file) {
                         // A chosen location with no local path gives null here and is reported
                         // just like a cancel.
                         if (gtkx::Str s{g_file_get_path(file.get())}) path = s.get();
                       }
                     }
                     state->done(std::move(path));
                   }),
                   state);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}
}  // namespace

// Accepting only yields the path; nothing is created or written here, that is left to the
// callback.
void show_save_dialog(std::string const& suggested_name, std::function<void(std::optional<std::string>)> done) {
  expect_ui_thread();
  show_chooser(GTK_FILE_CHOOSER_ACTION_SAVE, suggested_name, std::move(done));
}

void show_folder_dialog(std::function<void(std::optional<std::string>)> done) {
  expect_ui_thread();
  show_chooser(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "", std::move(done));
}

}  // namespace engine
