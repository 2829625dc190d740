#include "shell/dialogs.hpp"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/gobject_ptr.hpp"
#include "tests/support/temp_home.hpp"

namespace shell {
namespace {

// Without a portal, the native chooser shows a GtkFileChooserDialog of GTK's own, which a test can answer.
GtkDialog* shown_file_chooser() {
  for (int i = 0; i < 200; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    GList* windows = gtk_window_list_toplevels();
    GtkDialog* found = nullptr;
    for (GList* item = windows; item; item = item->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
        found = GTK_DIALOG(item->data);
      }
    }
    g_list_free(windows);
    if (found) return found;
    g_usleep(10'000);
  }
  return nullptr;
}

class SaveDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "needs a display";
  }
  // Shows the dialog, lets `act` answer it, and returns what `done` received.
  template <class Act>
  std::optional<ChosenPath> run(Act act) {
    std::optional<ChosenPath> result;
    show_save_dialog("orvalesk-launcher.log", [&](ChosenPath chosen) { result = std::move(chosen); });
    GtkDialog* dialog = shown_file_chooser();
    if (dialog == nullptr) return std::nullopt;
    act(dialog);
    while (!result) g_main_context_iteration(nullptr, TRUE);
    return result;
  }
};

TEST_F(SaveDialog, SuggestsTheNameAndAnswersNothingOnCancel) {
  auto result = run([](GtkDialog* dialog) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
    platform::GCharPtr name(gtk_file_chooser_get_current_name(chooser));
    EXPECT_STREQ(name.get(), "orvalesk-launcher.log");
    EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(chooser));
    GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
    ASSERT_NE(filter, nullptr);
    EXPECT_STREQ(gtk_file_filter_get_name(filter), "All Files");
    gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
  });
  ASSERT_TRUE(result) << "no dialog was shown";
  EXPECT_EQ(*result, std::nullopt);
}

TEST_F(SaveDialog, AnswersTheChosenPath) {
  // A folder nothing else changes: GTK's chooser never frees the texts it cached for a file that is deleted
  // from the folder it shows, which the leak check then reports; in a shared folder such as /tmp other
  // programs delete files all the time.
  const test_support::TempDir folder;
  auto result = run([&folder](GtkDialog* dialog) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.path().c_str());
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), "launcher-export-that-does-not-exist.log");
    gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
  });
  ASSERT_TRUE(result) << "no dialog was shown";
  EXPECT_EQ(*result, folder.path() / "launcher-export-that-does-not-exist.log");
}

}  // namespace
}  // namespace shell
