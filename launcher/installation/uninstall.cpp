#include "launcher/installation/uninstall.hpp"

#include <algorithm>
#include <cerrno>

#include "base/files.hpp"
#include "launcher/installation/direct_patch.hpp"
#include "launcher/installation/inno_registration.hpp"
#include "launcher/installation/installation_record.hpp"
#include "launcher/installation/installation_view.hpp"
#include "launcher/installation/operation_mark.hpp"
#include "launcher/installation/operation_notes.hpp"
#include "launcher/installation/path_components.hpp"
#include "launcher/installation/recorded_files.hpp"
#include "launcher/installation/process_run.hpp"
#include "launcher/installation/switch_recovery.hpp"
#include "launcher/installation/work_area.hpp"
#include "platform/entry_status.hpp"
#include "platform/regular_file.hpp"
#include "platform/file.hpp"
#include "platform/folder.hpp"
#include "platform/process.hpp"
#include "platform/test_steps.hpp"

namespace launcher::installation {
namespace {

// The uninstaller's file gone or replaced by something that is no regular file since it was checked.
bool uninstaller_file_unusable(const std::error_code& code) {
  return code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory ||
         code == std::errc::is_a_directory || code == platform::FileRefusal::not_regular_file;
}

// The uninstaller reads its data (unins000.dat beside unins000.exe) as it starts: anything there but a regular
// file leaves it no way to run (the uninstaller_unusable kind, named). Data that are missing are the
// uninstaller's to answer.
std::expected<void, InstallationError> check_uninstaller_data(const std::filesystem::path& uninstaller) {
  return check_uninstaller_entry(std::filesystem::path(uninstaller).replace_extension(".dat"));
}

// The system's refusal to start the uninstaller at all: no right to run it (or its file system runs nothing),
// nothing the system can run (an empty or damaged file), or a missing interpreter it names. A failure of the
// system itself (no memory, no process left) is none of these.
bool uninstaller_refused(const std::error_code& code) {
  return code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory ||
         code == std::errc::permission_denied || code == std::errc::executable_format_error || code.value() == ELIBBAD;
}

// Runs the uninstaller to its end: its exit status. An uninstaller that cannot start is the
// uninstaller_unusable kind; a file that cannot be read, like any other failure, an os error.
std::expected<int, InstallationError> run_uninstaller(const std::filesystem::path& uninstaller,
                                                      const std::filesystem::path& notes_folder,
                                                      std::string_view game_id) {
  if (auto data = check_uninstaller_data(uninstaller); !data) return std::unexpected(data.error());
  // The file checked is the file started.
  auto file = platform::RegularFile::open(uninstaller);
  if (!file) {
    if (uninstaller_file_unusable(file.error())) {
      return std::unexpected(InstallationError::uninstaller_unusable(file.error(), uninstaller.string()));
    }
    return fail_os_at(file.error(), uninstaller);
  }
  NotedProgram program = program_to_start({uninstaller.native(), "/VERYSILENT", "/NORESTART"});
  if (auto noted = note_uninstall(notes_folder, game_id, program); !noted) return std::unexpected(noted.error());
  // Once the uninstaller runs, the note names its process; should that fail, a restart finds the process by
  // the arguments noted before.
  bool started = false;
  auto status = run_to_end(file->descriptor(), program.argv, [&](pid_t pid) {
    started = true;
    platform::test_step("uninstall-uninstaller-started");
    program.process = platform::process_identity(pid);
    if (program.process) (void)note_uninstall(notes_folder, game_id, program);
  });
  if (!status && !started && uninstaller_refused(status.error())) {
    return std::unexpected(InstallationError::uninstaller_unusable(status.error(), uninstaller.string()));
  }
  if (!status) return fail_os_at(status.error(), uninstaller);
  return *status;
}

// Removes what the launcher itself put into the install folder and the application's uninstaller does not
// know of (a direct patch writes files that no installer did), as remove_files_still_as_recorded removes
// it, and then the install folder itself once it is empty.
std::expected<void, InstallationError> remove_recorded_files(const services::InstallationRecord& record) {
  const std::filesystem::path base = folder_path(record.install_location);
  if (auto removed = remove_files_still_as_recorded(base, record.verified_files); !removed) return removed;
  auto status = platform::entry_status(base);
  if (!status || status->type != platform::EntryType::directory || status->reparse_point()) return {};
  if (!base.has_parent_path() || base.filename().empty()) return {};
  auto parent = platform::open_folder_below(base.parent_path(), {}, false);
  if (!parent) return fail_os_at(parent.error(), base.parent_path());
  auto removed = platform::remove_empty_folder_at(parent->get(), base.filename().native());
  if (!removed) return fail_os_at(removed.error(), base);
  if (*removed) {
    if (auto flushed = platform::flush_file(parent->get()); !flushed) {
      return fail_os_at(flushed.error(), base.parent_path());
    }
  }
  return {};
}

// True when the record's entry program is still in the record's folder: anything but its absence, or the
// absence of a folder on its way, counts as there.
bool entry_program_present(const services::InstallationRecord& record) {
  const auto entry = entry_relative_path(record.entry_executable).value_or(record.entry_executable);
  std::error_code error;
  (void)std::filesystem::status(base::join_path(record.install_location, entry), error);
  return error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory;
}

}  // namespace

std::expected<bool, InstallationError> installation_gone(const services::InstallationRecord& record,
                                                         const platform::Registry& registry) {
  auto registration = read_inno_uninstall_entry(registry, record.inno_app_id);
  if (!registration) return std::unexpected(registration.error());
  return !*registration && !entry_program_present(record);
}

std::expected<InnoRegistration, InstallationError> check_still_installed(const services::InstallationRecord& record,
                                                                         const platform::Registry& registry) {
  auto entry = read_inno_uninstall_entry(registry, record.inno_app_id);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry || !entry_program_present(record)) return std::unexpected(InstallationError::no_valid_installation());
  return std::move(**entry);
}

std::expected<void, InstallationError> finish_removed_installation(const services::InstallationRecord& record,
                                                                   store::LocalStore& store, const FileOps& ops) {
  // While the record stays, a process ended part way leaves an uninstall that the next one finishes. A file
  // or folder of the application that cannot be removed keeps it too, for the user to mend and try again.
  if (auto own = remove_recorded_files(record); !own) return own;
  platform::test_step("uninstall-own-files-removed");
  auto removed = remove_patch_workspace(record, ops);
  platform::test_step("uninstall-work-area-removed");
  if (auto deleted = delete_installation_record(store, record.game_id); !deleted) return deleted;
  platform::test_step("uninstall-record-deleted");
  if (!removed) {
    return std::unexpected(
        InstallationError::work_area_left(std::string(kWorkAreaCleanupFailed) + removed.error().text()));
  }
  return {};
}

std::expected<void, InstallationError> uninstall_application_task(std::string_view game_id, store::LocalStore& store,
                                                                  const platform::Registry& registry,
                                                                  const std::filesystem::path& notes_folder) {
  auto loaded = load_installation_record(store, game_id);
  if (!loaded) return std::unexpected(loaded.error());
  if (!*loaded) return std::unexpected(InstallationError::no_valid_installation());
  const services::InstallationRecord record = std::move(**loaded);

  auto entry = read_inno_uninstall_entry(registry, record.inno_app_id);
  if (!entry) return std::unexpected(entry.error());
  // Gone already, its folder or entry program removed without the launcher (its registration may be left),
  // or its registration gone, which alone names an uninstaller: what the record names is removed by the
  // launcher itself, so that an uninstall always ends with the installation forgotten.
  if (!entry_program_present(record) || !*entry) return finish_removed_installation(record, store);
  const InnoRegistration& registration = **entry;
  if (!same_path(record.install_location, registration.install_location)) {
    return fail_message(std::string(kRecordFolderDiffers));
  }
  // An uninstaller deleted, emptied or replaced by hand, or one that is no program, would otherwise hold the
  // record for good.
  const auto unusable = [](const InstallationError& error) {
    return error.kind == InstallationError::Kind::uninstaller_unusable;
  };
  auto uninstaller = parse_uninstall_command(registration.install_location, registration.uninstall_command);
  if (!uninstaller) {
    if (unusable(uninstaller.error())) return finish_removed_installation(record, store);
    return std::unexpected(uninstaller.error());
  }

  const auto removed = [&]() -> std::expected<void, InstallationError> {
    auto run = run_uninstaller(*uninstaller, notes_folder, game_id);
    if (!run) {
      if (unusable(run.error())) return finish_removed_installation(record, store);
      return std::unexpected(run.error());
    }
    const int status = *run;
    platform::test_step("uninstall-uninstaller-ended");
    if (status != 0) return fail_message(std::string(kUninstallerExitCode) + std::to_string(status));
    auto after = read_inno_uninstall_entry(registry, record.inno_app_id);
    if (!after) return std::unexpected(after.error());
    if (*after) return fail_message(std::string(kStillInstalled));
    // Only an entry program proven missing (or a folder on its way) is gone: one that cannot be looked at (a
    // loop of links, a folder that may not be searched) keeps the record, named for the user to mend.
    const auto entry_path = base::join_path(
        record.install_location, entry_relative_path(record.entry_executable).value_or(record.entry_executable));
    std::error_code error;
    (void)std::filesystem::status(entry_path, error);
    if (!error) return fail_message(std::string(kStillInstalled));
    if (error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
      return fail_os_at(error, entry_path);
    }
    return finish_removed_installation(record, store);
  }();
  close_operation_note(notes_folder, game_id, removed);
  return removed;
}

std::expected<nlohmann::ordered_json, services::CommandError> uninstall_installed_game(
    const InstallationContext& context, std::string_view game_id) {
  if (auto valid = services::validate_identifier(game_id, services::kGameIdLabel); !valid) {
    return std::unexpected(valid.error());
  }
  auto mark = OperationMark::acquire(context.running_games, std::string(game_id), kRunningCannotUninstall);
  if (!mark) return std::unexpected(mark.error());
  // A switch that cannot be finished still leaves the user this way out: the uninstall goes on, removes what
  // the record names and the game's work area, and forgets the record. Only a closing launcher stops it.
  if (auto recovered = recover_interrupted_switch(*context.store, game_id, context.file_ops, context.switch_gate.get());
      !recovered && recovered.error().kind == InstallationError::Kind::launcher_closing) {
    return std::unexpected(services::error_local_operation_failed(recovered.error().text()));
  }

  auto done = uninstall_application_task(game_id, *context.store, *context.registry,
                                         operation_notes_folder(context.native.data_dir));
  // The record is gone once only the work area's clean-up failed: the pages must learn that as well.
  const bool record_gone = done || done.error().kind == InstallationError::Kind::work_area_left;
  if (record_gone && !emit_installation_state(context.events, game_id, std::nullopt)) {
    return std::unexpected(services::error_local_operation_failed(std::string(kCannotPublishInstallationState)));
  }
  if (!done) return std::unexpected(services::error_local_operation_failed(done.error().text()));
  return nullptr;
}

}  // namespace launcher::installation
