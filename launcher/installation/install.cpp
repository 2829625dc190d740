#include "launcher/installation/install.hpp"

#include <set>

#include "base/files.hpp"
#include "base/text.hpp"
#include "launcher/download_engine/download_task.hpp"
#include "launcher/download_engine/task_store.hpp"
#include "launcher/installation/file_checks.hpp"
#include "launcher/installation/files_manifest_request.hpp"
#include "launcher/installation/inno_registration.hpp"
#include "launcher/installation/installation_record.hpp"
#include "launcher/installation/installation_view.hpp"
#include "launcher/installation/operation_mark.hpp"
#include "launcher/installation/operation_notes.hpp"
#include "launcher/installation/path_components.hpp"
#include "launcher/installation/process_run.hpp"
#include "launcher/installation/recorded_files.hpp"
#include "launcher/installation/switch_recovery.hpp"
#include "launcher/installation/work_area.hpp"
#include "launcher/settings/device_settings.hpp"
#include "launcher/settings/managed_folders.hpp"
#include "platform/entry_status.hpp"
#include "platform/regular_file.hpp"
#include "platform/file.hpp"
#include "platform/test_steps.hpp"

namespace launcher::installation {
namespace {

using services::CommandError;

std::unexpected<CommandError> local_failure(std::string_view message) {
  return std::unexpected(services::error_local_operation_failed(std::string(message)));
}

bool is_white_space_only(std::string_view text) { return base::trim_unicode_white_space(text).empty(); }

// The longest prefix of digits and at most two ".", less trailing "."; none when `text` starts otherwise.
std::optional<std::string_view> numeric_core(std::string_view text) {
  if (text.empty() || !((text[0] >= '0' && text[0] <= '9') || text[0] == '.')) return std::nullopt;
  std::size_t end = 0;
  int dots = 0;
  for (; end < text.size(); ++end) {
    const char c = text[end];
    if (c == '.') {
      if (++dots > 2) break;
    } else if (c < '0' || c > '9') {
      break;
    }
  }
  std::string_view core = text.substr(0, end);
  while (core.ends_with('.')) core.remove_suffix(1);
  return core;
}

std::string_view version_text(std::string_view text) {
  text = base::trim_unicode_white_space(text);
  while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  return text;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// The checks of the task before the installer runs; gives the installer opened and proved, ready to start.
std::expected<platform::RegularFile, InstallationError> prepare_install(const InstallJob& job) {
  if (!entry_relative_path(job.entry_executable)) return fail_message(std::string(kEntryNotRelative));
  // The record keeps each path in its one normal form; a list that could not be recorded fails before
  // anything is installed rather than after.
  for (const auto& file : job.verified_files) {
    if (!is_normalized_relative_path(file.relative_path)) {
      return std::unexpected(InstallationError::database(
          {SQLITE_MISUSE, std::string(kInvalidParameterPrefix) + std::string(kVerifiedPathNotNormalized)}));
    }
  }
  auto installer = open_verified_file(job.installer, job.installer_size, job.installer_sha256);
  if (!installer) return installer;
  // Only the owner may run it, and nobody else may read it meanwhile.
  if (auto mode = platform::set_file_mode(installer->descriptor(), 0700); !mode) {
    return fail_os_at(mode.error(), job.installer);
  }
  return installer;
}

// Removes the work area that an earlier installation of the game left beside `folder`, when its marker
// names the game; a creation's leftover holding only such a marker goes too. Anything else is left alone; a
// work area that cannot be looked at is an error naming it, since it may hold the game's kept version.
// Without rollback data, `known` proves a file of the version kept the launcher's by its bytes.
std::expected<void, InstallationError> remove_work_area_beside(const std::string& folder, std::string_view game_id,
                                                               std::vector<services::VerifiedFile> known) {
  auto area = patch_workspace_path(folder, game_id);
  if (!area) return {};
  (void)remove_pending_work_area(*area, game_id);
  auto present = work_area_present(*area);
  if (!present) return std::unexpected(present.error());
  if (!*present || !check_workspace_marker(*area, game_id)) return {};
  services::InstallationRecord earlier;
  earlier.game_id = std::string(game_id);
  earlier.install_location = folder;
  earlier.verified_files = std::move(known);
  return remove_patch_workspace(earlier);
}

// The work areas of earlier installations of the game: beside the new install folder, and beside the
// recorded one when the game moves to another folder. A version kept there is most often one the new
// installation or the recorded one shares files with: those prove it as the uninstall's record does.
std::expected<void, InstallationError> remove_earlier_work_areas(const InstallJob& job, store::LocalStore& store) {
  auto loaded = load_installation_record(store, job.game_id);
  const services::InstallationRecord* recorded = loaded && *loaded ? &**loaded : nullptr;
  std::vector<services::VerifiedFile> known = job.verified_files;
  if (recorded) known.insert(known.end(), recorded->verified_files.begin(), recorded->verified_files.end());
  if (auto cleared = remove_work_area_beside(job.install_folder.native(), job.game_id, known); !cleared) return cleared;
  if (!recorded) return {};
  return remove_work_area_beside(recorded->install_location, job.game_id, std::move(known));
}

// The registration the installer left, checked against the job.
std::expected<InnoRegistration, InstallationError> check_registration(const InstallJob& job,
                                                                      const platform::Registry& registry,
                                                                      const std::filesystem::path& resolved_folder) {
  auto entry = read_inno_uninstall_entry(registry, job.inno_app_id);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return std::unexpected(InstallationError::no_valid_installation());
  InnoRegistration registration = std::move(**entry);
  if (holds_nul(registration.install_location)) {
    return fail_os_at(platform::FileRefusal::unusable_name, registration.install_location);
  }
  // A folder spelt with "." or ".." parts would put the work area (beside the folder as spelt) elsewhere.
  if (has_dot_components(registration.install_location)) return fail_message(std::string(kInstallFolderMismatch));
  auto location = platform::canonical_path(registration.install_location);
  if (!location) return fail_os_at(location.error(), registration.install_location);
  if (!same_path(location->native(), resolved_folder.native())) return fail_message(std::string(kInstallFolderMismatch));
  if (!versions_match(job.application_version, registration.display_version)) {
    return fail_message("安装版本不匹配：期望 " + job.application_version + "，实际 " + registration.display_version);
  }
  const auto entry_path = base::join_path(registration.install_location, *entry_relative_path(job.entry_executable));
  // Only an entry program proven missing, or no file, is missing: one that cannot be looked at is named.
  std::error_code error;
  const auto entry_kind = std::filesystem::status(entry_path, error);
  if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
    return fail_os_at(error, entry_path);
  }
  if (!std::filesystem::is_regular_file(entry_kind)) return fail_message(std::string(kEntryMissing));
  if (auto uninstaller = parse_uninstall_command(registration.install_location, registration.uninstall_command);
      !uninstaller) {
    return std::unexpected(uninstaller.error());
  }
  return registration;
}

}  // namespace

// Whether `error`, of the registration's or the files' checks, proves that the installer did not leave the
// job's release: an answer of the checks themselves (a registration gone or not the job's, an uninstaller
// missing or no file, a file of another size or content), and of the OS errors only a path proven missing
// (the folder above it was searched: ENOENT, ENOTDIR) and the file door's own refusals, which tell what is at
// a name, not how a file system fared: a listed file that is no regular file (FileRefusal::not_regular_file)
// and a path that holds a NUL (FileRefusal::unusable_name). Anything else (a folder, file or registration
// that cannot be read, an I/O error, an EINVAL, which is a file system's or a kernel's answer and says nothing
// of the installation, no memory or descriptors left, a kind added later) proves nothing.
bool proves_mismatch(const InstallationError& error) {
  switch (error.kind) {
    case InstallationError::Kind::message:
    case InstallationError::Kind::unrecoverable:
    case InstallationError::Kind::no_valid_installation:
    case InstallationError::Kind::uninstaller_unusable:
      return true;
    case InstallationError::Kind::os:
      return error.code == std::errc::no_such_file_or_directory || error.code == std::errc::not_a_directory ||
             error.code == platform::FileRefusal::not_regular_file ||
             error.code == platform::FileRefusal::unusable_name;
    default:
      return false;
  }
}

namespace {

std::unexpected<InstallationCheckFailure> judged(InstallationError error) {
  const bool mismatch = proves_mismatch(error);
  return std::unexpected(InstallationCheckFailure{std::move(error), mismatch});
}

std::unexpected<InstallationCheckFailure> unproven(InstallationError error) {
  return std::unexpected(InstallationCheckFailure{std::move(error), false});
}

// The files of the version recorded in the checked folder that the job's list does not name. A full install
// replaces that version whole, but its installer removes only what it knows of (not a file a direct patch
// added): left, such a file would stay unlisted for good, and every later patch would refuse the folder.
std::expected<void, InstallationError> remove_replaced_files(const InstallJob& job, const CheckedInstallation& checked,
                                                             store::LocalStore& store) {
  auto recorded = load_installation_record(store, job.game_id);
  if (!recorded) return std::unexpected(recorded.error());
  if (!*recorded) return {};
  auto recorded_folder = platform::canonical_path((*recorded)->install_location);
  if (!recorded_folder || !same_path(recorded_folder->native(), checked.resolved_folder.native())) return {};
  std::set<std::string_view> listed;
  for (const auto& file : job.verified_files) listed.insert(file.relative_path);
  std::vector<services::VerifiedFile> replaced;
  for (const auto& file : (*recorded)->verified_files) {
    if (!listed.contains(file.relative_path)) replaced.push_back(file);
  }
  return remove_files_still_as_recorded(checked.resolved_folder, replaced, job.ops);
}

}  // namespace

bool versions_match(std::string_view expected, std::string_view actual) {
  expected = version_text(expected);
  actual = version_text(actual);
  if (equal_ignoring_ascii_case(expected, actual)) return true;
  const auto a = numeric_core(expected);
  const auto b = numeric_core(actual);
  return a && b && *a == *b;
}

std::expected<CheckedInstallation, InstallationCheckFailure> check_registered_installation(
    const InstallJob& job, const platform::Registry& registry) {
  auto resolved = platform::canonical_path(job.install_folder);
  if (!resolved) {
    // The folder may be on a drive that is not mounted now; only a registration gone tells that the
    // installer did not leave the release there.
    auto registration = read_inno_uninstall_entry(registry, job.inno_app_id);
    if (registration && !*registration) return judged(InstallationError::no_valid_installation());
    return unproven(InstallationError::os_at(resolved.error(), job.install_folder.string()));
  }
  // The install refuses such a folder before its installer runs. Here nothing is looked at, read, flushed or
  // removed across one (a mount can hide whole files, a link show another folder's), and one the user made is
  // no sign that the installer failed.
  if (auto clean = reject_managed_reparse_points(job.install_folder); !clean) return unproven(std::move(clean.error()));
  auto registration = check_registration(job, registry, *resolved);
  if (!registration) return judged(std::move(registration.error()));
  // With no exit code to go by, only the files tell whether the installer finished: one that failed part way,
  // or whose writes a power cut lost, can leave a whole registration over empty or missing files.
  FilesManifest listed{1, job.application_version, {}};
  for (const auto& file : job.verified_files) {
    if (file.size < 0) return judged(InstallationError::message(std::string(kFileSizeMismatch)));
    listed.files.push_back({file.relative_path, static_cast<std::uint64_t>(file.size), file.sha256});
  }
  if (auto whole = verify_listed_files(*resolved, listed); !whole) return judged(std::move(whole.error()));
  return CheckedInstallation{registration->install_location, std::move(*resolved)};
}

std::expected<void, InstallationError> record_checked_installation(const InstallJob& job,
                                                                   const CheckedInstallation& checked,
                                                                   store::LocalStore& store) {
  if (auto removed = remove_replaced_files(job, checked, store); !removed) return removed;
  // The installer is not ours and need not have flushed what it wrote: a record saved before its files are
  // on disk could name the version over empty files after a power cut. The folder's parent holds its entry.
  std::filesystem::path reached;
  if (auto flushed = job.ops.flush_tree(checked.resolved_folder, &reached); !flushed) {
    return fail_os_at(flushed.error(), reached);
  }
  if (auto flushed = job.ops.flush_folder(checked.resolved_folder.parent_path()); !flushed) {
    return fail_os_at(flushed.error(), checked.resolved_folder.parent_path());
  }
  services::InstallationRecord record;
  record.game_id = job.game_id;
  record.release_id = job.release_id;
  record.installed_version = job.application_version;
  record.install_location = checked.install_location;
  record.entry_executable = job.entry_executable;
  record.inno_app_id = job.inno_app_id;
  record.verified_at = services::proof_seconds(job.now()).value_or(0);
  record.verified_files = job.verified_files;
  return save_installation_record(store, record);
}

// The installer writes its uninstaller and the uninstaller's data under fixed names in the install folder, or
// where the application's registration names the uninstaller. Anything there but a regular file (a folder,
// which an uninstall that could not run the uninstaller leaves, and nothing proves the launcher's; a FIFO,
// which the installer would block on for good; a socket, a device or a link) would fail or hold the installer with
// nothing named: the refusal names it, so the user can move it away. A registration gone proves nothing of
// those names, as an uninstall that ran no uninstaller leaves them. A registration that cannot be read is
// refused the same way, by its place, before the installer runs.
std::expected<void, InstallationError> reject_unusable_uninstaller_name(const InstallJob& job,
                                                                        const platform::Registry& registry) {
  auto registration = read_inno_uninstall_entry(registry, job.inno_app_id);
  if (!registration) return std::unexpected(registration.error());
  if (*registration) {
    if (const auto named = uninstaller_named((*registration)->uninstall_command)) {
      const std::filesystem::path uninstaller = std::filesystem::path(*named).lexically_normal();
      if (uninstaller.parent_path() / "" == job.install_folder.lexically_normal() / "") {
        if (auto usable = check_uninstaller_entry(uninstaller); !usable) return usable;
      }
    }
  }
  for (const std::string_view name : kUninstallerNames) {
    if (auto usable = check_uninstaller_entry(job.install_folder / name); !usable) return usable;
  }
  return {};
}

std::expected<void, InstallationError> install_application_task(const InstallJob& job, store::LocalStore& store,
                                                                const platform::Registry& registry) {
  auto installer = prepare_install(job);
  if (!installer) return std::unexpected(installer.error());

  const std::string folder = job.install_folder.native();
  std::error_code error;
  if (!job.install_folder.is_absolute() || holds_nul(folder) || !std::filesystem::is_directory(job.install_folder, error)) {
    return fail_message(std::string(kInstallFolderInvalid));
  }
  if (auto clean = reject_managed_reparse_points(job.install_folder); !clean) return clean;
  if (auto free = reject_unusable_uninstaller_name(job, registry); !free) return free;
  auto resolved = platform::canonical_path(job.install_folder);
  if (!resolved) return fail_os_at(resolved.error(), job.install_folder);
  if (auto cleared = remove_earlier_work_areas(job, store); !cleared) return cleared;
  platform::test_step("install-work-area-removed");

  NotedProgram program = program_to_start(
      {job.installer.native(), "/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/SP-", "/DIR=" + folder});
  if (auto noted = note_install(job, program); !noted) return noted;
  auto installed = [&]() -> std::expected<void, InstallationError> {
    // Once the installer runs, the note names its process; should that fail, a restart finds the process by
    // the arguments noted before.
    auto status = run_to_end(installer->descriptor(), program.argv, [&](pid_t pid) {
      platform::test_step("install-installer-started");
      program.process = platform::process_identity(pid);
      if (program.process) (void)note_install(job, program);
    });
    if (!status) return fail_os_at(status.error(), job.installer);
    platform::test_step("install-installer-ended");
    if (*status != 0) return fail_message(std::string(kInstallerExitCode) + std::to_string(*status));
    auto registration = check_registration(job, registry, *resolved);
    if (!registration) return std::unexpected(registration.error());
    return record_checked_installation(job, {registration->install_location, *resolved}, store);
  }();
  close_operation_note(job.notes_folder, job.game_id, installed);
  return installed;
}

std::expected<nlohmann::ordered_json, CommandError> install_downloaded_package(const InstallationContext& context,
                                                                               const InstallArgs& args) {
  if (auto valid = services::validate_identifier(args.device_id, services::kDeviceIdLabel); !valid) {
    return std::unexpected(valid.error());
  }
  auto base_url = services::validate_authority_inputs(args.authority_base_url, args.access_token,
                                                      {{args.user_id, services::kUserIdLabel},
                                                       {args.game_id, services::kGameIdLabel},
                                                       {args.task_id, services::kTaskIdLabel}});
  if (!base_url) return std::unexpected(base_url.error());
  auto mark = OperationMark::acquire(context.running_games, args.game_id, kRunningCannotInstall);
  if (!mark) return std::unexpected(mark.error());
  // The work area of a switch that could not be finished may hold the only whole version: the install,
  // which removes that work area, does not go on.
  if (auto recovered = recover_interrupted_switch(*context.store, args.game_id, context.file_ops,
                                                  context.switch_gate.get());
      !recovered) {
    return local_failure(recovered.error().text());
  }

  store::LocalStore& store = *context.store;
  auto loaded = download_engine::load_download_task(store, args.task_id, args.user_id);
  if (!loaded) return std::unexpected(services::error_local_state_unavailable());
  if (!*loaded) return std::unexpected(services::error_download_task_not_found());
  const download_engine::DownloadTask task = std::move(**loaded);
  if (task.game_id != args.game_id || task.state != "completed") return local_failure(kTaskNotInstallable);
  if (!download_engine::check_download_task_paths(context.runtime, task)) return local_failure(kInstallTaskPathsInvalid);

  const services::AuthorityAccess access{context.runtime.http.get(), *base_url, args.access_token, args.device_id,
                                         context.proofs};
  auto answer = services::fetch_resource_manifest(access, args.game_id);
  if (!answer) return std::unexpected(answer.error());
  const services::ResourceManifest& release = answer->release;
  if (answer->release_id != task.release_id || release.installation.installer_type != "inno-setup") {
    return local_failure(kReleaseOrInstallerTypeInvalid);
  }
  const services::ResourceArtifact* installer = nullptr;
  for (const auto& resource : release.resources) {
    if (resource.resource_id == task.resource_id) {
      installer = &resource;
      break;
    }
  }
  if (installer == nullptr) return local_failure(kPackageNotInRelease);
  if (installer->type != "installer" || installer->size != task.total_bytes ||
      installer->sha256 != task.expected_sha256) {
    return local_failure(kPackageDiffersFromRelease);
  }

  auto files = fetch_files_manifest(access, args.game_id, answer->release_id, release.installed_files,
                                    release.application_version);
  if (!files) return std::unexpected(files.error());

  auto settings = settings::load_device_settings(context.native.settings_path, context.native.data_dir);
  if (!settings) return local_failure(settings.error());
  const std::string target = args.target_install_directory && !is_white_space_only(*args.target_install_directory)
                                 ? *args.target_install_directory
                                 : settings->install_directory;
  if (holds_nul(target)) return local_failure(kInstallFolderInvalid);
  const std::filesystem::path install_folder = base::join_path(target, args.game_id);
  if (installer->size < 0) return local_failure(kPackageSizeInvalid);
  const auto size = static_cast<std::uint64_t>(installer->size);
  // A folder made for this install goes again if the install fails and leaves it empty: a plain folder
  // removal, so that nothing anyone put in it meanwhile goes with it. One that was there before stays.
  auto before = platform::entry_status(install_folder);
  const bool made_here = !before && before.error() == std::errc::no_such_file_or_directory;
  const auto fail_tidily = [&](std::string_view message) {
    // A folder that is not empty, or cannot be removed, stays; it is no failure of the install's own.
    if (made_here) (void)platform::remove_empty_folder(install_folder);
    return local_failure(message);
  };
  if (auto writable = settings::validate_writable_directory(install_folder, size); !writable) {
    return fail_tidily(writable.error());
  }

  InstallJob job{
      .game_id = args.game_id,
      .release_id = task.release_id,
      .application_version = release.application_version,
      .inno_app_id = release.installation.inno_app_id,
      .entry_executable = release.installation.entry_executable,
      .installer = task.destination_path,
      .installer_size = size,
      .installer_sha256 = task.expected_sha256,
      .install_folder = install_folder,
      .verified_files = std::move(*files),
      .now = context.proofs.now,
      .notes_folder = operation_notes_folder(context.native.data_dir),
      .ops = context.file_ops,
  };
  if (auto installed = install_application_task(job, store, *context.registry); !installed) {
    return fail_tidily(installed.error().text());
  }

  auto record = load_installation_record(store, args.game_id);
  if (!record) return std::unexpected(services::error_local_state_unavailable());
  if (!*record) return local_failure(kInstallationNotSaved);
  const InstallationView view = build_installation_view(**record);
  if (!emit_installation_state(context.events, args.game_id, view)) return local_failure(kCannotPublishInstallationState);
  return serialize_installation_view(view);
}

}  // namespace launcher::installation
