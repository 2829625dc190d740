// The system's file dialogs.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace shell {

using ChosenPath = std::optional<std::filesystem::path>;

// Shows the folder dialog without an owner window, so the launcher's windows stay usable; it opens at
// `initial` when that is given, with `title` when it is not null. `done` gets the chosen folder, or nothing
// when the user cancelled, on the UI thread. UI thread only.
void show_folder_dialog(const ChosenPath& initial, std::function<void(ChosenPath)> done, const char* title = nullptr);

// show_folder_dialog() from a thread other than the UI thread, waiting for the choice. Fails when the UI
// thread never showed the dialog (the main loop has ended).
std::expected<ChosenPath, std::string> choose_folder_and_wait(const ChosenPath& initial);

// Shows the save dialog without an owner window, with `suggested_name` as the file name and one filter,
// "All Files", that shows every file. Choosing an existing file asks before it is replaced. `done` gets
// the chosen path, or nothing when the user cancelled, on the UI thread. UI thread only.
void show_save_dialog(const std::string& suggested_name, std::function<void(ChosenPath)> done);

// show_save_dialog() from a thread other than the UI thread, waiting for the choice. Fails when the UI
// thread never showed the dialog (the main loop has ended).
std::expected<ChosenPath, std::string> choose_save_path_and_wait(const std::string& suggested_name);

}  // namespace shell
