// The notes of an install and an uninstall: before the installer or the uninstaller runs, the operation
// writes into the launcher's data folder what it is about to record, and deletes the note once the record
// is written (or the operation has failed). Those programs outlive a launcher that ends meanwhile; its next
// start reads the notes left and records what they did: the installation the installer registered, or the
// removal the uninstaller made.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/installation/installation_error.hpp"
#include "launcher/store/local_store.hpp"
#include "platform/registry.hpp"

namespace launcher::installation {

// The notes' folder in the launcher's data folder.
std::filesystem::path operation_notes_folder(const std::filesystem::path& data_dir);

struct InstallJob;

// Notes that `job` is about to run its installer (the folder is made when missing); nothing without a
// notes folder in the job. An OS error, or the serialiser's text.
std::expected<void, InstallationError> note_install(const InstallJob& job);
// Notes that the uninstaller of `game_id` is about to run, in `notes_folder`.
std::expected<void, InstallationError> note_uninstall(const std::filesystem::path& notes_folder,
                                                      std::string_view game_id);
// Deletes the note of `game_id` in `notes_folder`, if any; a failure only leaves it for the next start,
// which finds the operation finished.
void drop_operation_note(const std::filesystem::path& notes_folder, std::string_view game_id);

// Reads every note in `notes_folder` and deletes it after acting on it: an install whose registration now
// names its folder, version, entry program and uninstaller is recorded with `now` as verified_at (as the
// install records it); an uninstall whose registration and entry program are both gone is finished
// (finish_removed_installation). Anything else is only deleted. The games whose note could not be acted on,
// with why (the note then stays).
std::vector<std::pair<std::string, InstallationError>> finish_interrupted_operations(
    const std::filesystem::path& notes_folder, store::LocalStore& store, const platform::Registry& registry,
    std::chrono::system_clock::time_point now);

}  // namespace launcher::installation
