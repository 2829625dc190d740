#include "shell/dialogs.hpp"

#include <gtk/gtk.h>

#include <future>

#include "shell/gobject_ptr.hpp"
#include "shell/ui_thread.hpp"

namespace shell {
namespace {

struct DialogRequest {
  GtkFileChooserNative* dialog;
  std::function<void(ChosenPath)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogRequest> request(static_cast<DialogRequest*>(data));
  ChosenPath chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    GCharPtr file(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    if (file) chosen = std::filesystem::path(file.get());
  }
  g_object_unref(dialog);
  request->done(std::move(chosen));
}

}  // namespace

void show_folder_dialog(const ChosenPath& initial, std::function<void(ChosenPath)> done) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), FALSE);
  if (initial && initial->is_absolute()) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), initial->c_str());
  }
  auto* request = new DialogRequest{dialog, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

std::expected<ChosenPath, std::string> choose_folder_and_wait(const ChosenPath& initial) {
  auto promise = std::make_shared<std::promise<ChosenPath>>();
  auto future = promise->get_future();
  post_to_ui([initial, promise]() mutable {
    show_folder_dialog(initial, [promise](ChosenPath chosen) { promise->set_value(std::move(chosen)); });
  });
  // When the main loop ends first, the posted task and with it the promise are dropped unanswered.
  promise.reset();
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::unexpected("the folder dialog was never shown");
  }
}

}  // namespace shell
