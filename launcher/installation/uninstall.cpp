#include "launcher/installation/uninstall.hpp"

#include "base/files.hpp"
#include "launcher/installation/inno_registration.hpp"
#include "launcher/installation/installation_record.hpp"
#include "launcher/installation/installation_view.hpp"
#include "launcher/installation/operation_mark.hpp"
#include "launcher/installation/operation_notes.hpp"
#include "launcher/installation/path_components.hpp"
#include "launcher/installation/process_run.hpp"
#include "launcher/installation/switch_recovery.hpp"
#include "launcher/installation/work_area.hpp"
#include "platform/entry_status.hpp"
#include "platform/test_steps.hpp"

namespace launcher::installation {
namespace {

std::expected<int, InstallationError> run_uninstaller(const std::filesystem::path& uninstaller) {
  // The file checked is the file started.
  auto file = platform::RegularFile::open(uninstaller);
  if (!file) return std::unexpected(InstallationError::os(file.error()));
  auto status = run_to_end(file->descriptor(), {uninstaller.native(), "/VERYSILENT", "/NORESTART"});
  if (!status) return std::unexpected(InstallationError::os(status.error()));
  return *status;
}

}  // namespace

bool installation_gone(const services::InstallationRecord& record, const platform::Registry& registry) {
  auto registration = read_inno_uninstall_entry(registry, record.inno_app_id);
  if (!registration || *registration) return false;
  const auto entry = entry_relative_path(record.entry_executable).value_or(record.entry_executable);
  return !base::path_exists(base::join_path(record.install_location, entry));
}

std::expected<void, InstallationError> finish_removed_installation(const services::InstallationRecord& record,
                                                                   store::LocalStore& store) {
  auto removed = remove_patch_workspace(record);
  platform::test_step("uninstall-work-area-removed");
  if (auto deleted = delete_installation_record(store, record.game_id); !deleted) return deleted;
  platform::test_step("uninstall-record-deleted");
  if (!removed) return fail_message(std::string(kWorkAreaCleanupFailed) + removed.error().text());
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
  if (!*entry) {
    // Gone already: what is left to do is the launcher's own part.
    if (installation_gone(record, registry)) return finish_removed_installation(record, store);
    return std::unexpected(InstallationError::no_valid_installation());
  }
  const InnoRegistration& registration = **entry;
  if (!same_path(record.install_location, registration.install_location)) {
    return fail_message(std::string(kRecordFolderDiffers));
  }
  auto uninstaller = parse_uninstall_command(registration.install_location, registration.uninstall_command);
  if (!uninstaller) return std::unexpected(uninstaller.error());

  if (auto noted = note_uninstall(notes_folder, game_id); !noted) return noted;
  const auto removed = [&]() -> std::expected<void, InstallationError> {
    auto status = run_uninstaller(*uninstaller);
    if (!status) return std::unexpected(status.error());
    platform::test_step("uninstall-uninstaller-ended");
    if (*status != 0) return fail_message(std::string(kUninstallerExitCode) + std::to_string(*status));
    auto after = read_inno_uninstall_entry(registry, record.inno_app_id);
    if (!after) return std::unexpected(after.error());
    if (*after) return fail_message(std::string(kStillInstalled));
    const auto entry_path = entry_relative_path(record.entry_executable).value_or(record.entry_executable);
    if (base::path_exists(base::join_path(record.install_location, entry_path))) {
      return fail_message(std::string(kStillInstalled));
    }
    return finish_removed_installation(record, store);
  }();
  drop_operation_note(notes_folder, game_id);
  return removed;
}

std::expected<nlohmann::ordered_json, services::CommandError> uninstall_installed_game(
    const InstallationContext& context, std::string_view game_id) {
  if (auto valid = services::validate_identifier(game_id, services::kGameIdLabel); !valid) {
    return std::unexpected(valid.error());
  }
  auto mark = OperationMark::acquire(context.running_games, std::string(game_id), kRunningCannotUninstall);
  if (!mark) return std::unexpected(mark.error());
  // A switch that cannot be finished does not stop the uninstall, which removes the work area anyway.
  (void)recover_interrupted_switch(*context.store, game_id, context.file_ops, context.switch_gate.get());

  auto done = uninstall_application_task(game_id, *context.store, *context.registry,
                                         operation_notes_folder(context.native.data_dir));
  // The record is gone once only the work area's clean-up failed: the pages must learn that as well.
  const bool record_gone = done || done.error().text().starts_with(kWorkAreaCleanupFailed);
  if (record_gone && !emit_installation_state(context.events, game_id, std::nullopt)) {
    return std::unexpected(services::error_local_operation_failed(std::string(kCannotPublishInstallationState)));
  }
  if (!done) return std::unexpected(services::error_local_operation_failed(done.error().text()));
  return nullptr;
}

}  // namespace launcher::installation
