/*
 * Shows GTK's native file choosers with no parent and without modality, and passes the chosen
 * path, or nothing, to a callback on the UI thread. Each shown dialog carries a heap DialogRequest
 * through its "response" signal; on_response takes it back, releases the dialog and then calls
 * `done`. The waiting variants post the show onto the UI thread and block on a promise that the
 * callback fulfils. If the posted task is destroyed without running, the promise breaks and the
 * failure text is returned instead.
 */
#include "shell/dialogs.hpp"

#include <gtk/gtk.h>

#include <future>

#include "platform/gobject_ptr.hpp"
#include "shell/ui_thread.hpp"

namespace shell {
namespace {

// Allocated in show_dialog and owned from then on by the response handler, which frees it after
// calling `done`.
struct DialogRequest {
  GtkFileChooserNative* dialog;
  std::function<void(ChosenPath)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogRequest> request(static_cast<DialogRequest*>(data));
  ChosenPath chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    platform::GCharPtr file(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    // gtk_file_chooser_get_filename gives null for a choice with no local path; `chosen` then
    // stays empty, just as on cancel.
    if (file) chosen = std::filesystem::path(file.get());
  }
  // Drops the reference taken by gtk_file_chooser_native_new before `done` runs, so `done` never
  // sees the dialog.
  g_object_unref(dialog);
  request->done(std::move(chosen));
}

void show_dialog(GtkFileChooserNative* dialog, std::function<void(ChosenPath)> done) {
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), FALSE);
  auto* request = new DialogRequest{dialog, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Runs `show(done)` on the UI thread and waits for the answer it gives `done`.
template <class Show>
std::expected<ChosenPath, std::string> show_and_wait(Show show, const char* never_shown) {
  // Shared so the posted task can own a copy; dropping this function's copy below leaves the task
  // as the only owner, and destroying the task unrun breaks the promise.
  auto promise = std::make_shared<std::promise<ChosenPath>>();
  auto future = promise->get_future();
  post_to_ui([show = std::move(show), promise]() mutable {
    // `done` fires from the dialog's response on the UI thread, which unblocks future.get() on the
    // waiting thread.
    show([promise](ChosenPath chosen) { promise->set_value(std::move(chosen)); });
  });
  // When the main loop ends first, the posted task and with it the promise are dropped unanswered.
  promise.reset();
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::unexpected(never_shown);
  }
}

}  // namespace

void show_folder_dialog(const ChosenPath& initial, std::function<void(ChosenPath)> done, const char* title) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  // A relative path is ignored, and the chooser opens at GTK's default folder.
  if (initial && initial->is_absolute()) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), initial->c_str());
  }
  show_dialog(dialog, std::move(done));
}

std::expected<ChosenPath, std::string> choose_folder_and_wait(const ChosenPath& initial) {
  return show_and_wait([initial](auto done) { show_folder_dialog(initial, std::move(done)); },
                       "the folder dialog was never shown");
}

void show_save_dialog(const std::string& suggested_name, std::function<void(ChosenPath)> done) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_name(chooser, suggested_name.c_str());
  // The chooser takes ownership of the floating filter. "*" is GTK's match-everything pattern ("*.*" would
  // require a dot in the name).
  GtkFileFilter* all_files = gtk_file_filter_new();
  gtk_file_filter_set_name(all_files, "All Files");
  gtk_file_filter_add_pattern(all_files, "*");
  gtk_file_chooser_add_filter(chooser, all_files);
  show_dialog(dialog, std::move(done));
}

std::expected<ChosenPath, std::string> choose_save_path_and_wait(const std::string& suggested_name) {
  return show_and_wait([suggested_name](auto done) { show_save_dialog(suggested_name, std::move(done)); },
                       "the save dialog was never shown");
}

}  // namespace shell
