/*
 * Updates an installed Inno Setup game by applying a direct patch instead of reinstalling the full
 * package. apply_installed_update first validates its inputs and holds the game's operation mark.
 * It then recovers any interrupted switch, loads the record and fetches the release manifest. Next
 * it picks the installer resource and the one patch from the installed version to the release
 * version, and requires three verified downloads: the patch, the base file list and the target
 * file list. It checks that the registration is still present, collects the uninstaller's support
 * files, and hands everything to apply_direct_patch_task as a DirectPatchJob. Failures that a full
 * package could get past are returned as full-package-required errors, and the rest as local
 * failures.
 */
#include "launcher/installation/update.hpp"

#include <algorithm>

#include "launcher/common/path_text.hpp"
#include "launcher/download_engine/task_store.hpp"
#include "launcher/installation/direct_patch.hpp"
#include "launcher/installation/inno_registration.hpp"
#include "launcher/installation/installation_record.hpp"
#include "launcher/installation/install.hpp"
#include "launcher/installation/installation_view.hpp"
#include "launcher/installation/operation_mark.hpp"
#include "launcher/installation/path_components.hpp"
#include "launcher/installation/switch_recovery.hpp"
#include "launcher/installation/uninstall.hpp"
#include "platform/entry_status.hpp"
#include "platform/regular_file.hpp"

namespace launcher::installation {
namespace {

namespace fs = std::filesystem;
using services::CommandError;

// Wraps a message as a local-operation-failed error for the early returns of
// apply_installed_update.
std::unexpected<CommandError> local_failure(std::string_view message) {
  return std::unexpected(services::error_local_operation_failed(std::string(message)));
}
// Tells the caller to fall back to the full package; used where the patch route is closed but a
// reinstall could still work.
std::unexpected<CommandError> full_package(std::string message) {
  return std::unexpected(services::error_update_full_package_required(std::move(message)));
}

}  // namespace

// A patch qualifies only when it is under 60% of the full package: full 1000, patch 599 gives 5990
// < 6000 and qualifies, patch 600 gives 6000 < 6000 and does not. A negative patch size never
// qualifies, and a negative full size always does.
bool patch_qualifies(std::int64_t patch_size, std::int64_t full_size) {
  if (patch_size < 0) return false;
  if (full_size < 0) return true;
  __extension__ using Wide = __int128;  // both products fit: the sizes are below 2^63
  return static_cast<Wide>(patch_size) * 10 < static_cast<Wide>(full_size) * 6;
}

// Returns the first patch matching resource id, from-version and to-version exactly, or nullptr.
// The pointer refers into the span's storage and is valid only while that storage lives.
const services::ResourcePatch* find_direct_patch(std::span<const services::ResourcePatch> patches,
                                                 std::string_view patch_resource_id, std::string_view installed_version,
                                                 std::string_view application_version) {
  for (const auto& patch : patches) {
    if (patch.resource_id == patch_resource_id && patch.from_version == installed_version &&
        patch.to_version == application_version) {
      return &patch;
    }
  }
  return nullptr;
}

// Finds the user's download task for this game, release and resource, skipping content tasks, and
// returns its destination path once verified. Only the first matching task is judged, and a later
// duplicate is never consulted. A store listing failure reports unavailable local state, and no
// match reports not downloaded.
std::expected<fs::path, CommandError> require_verified_download(const InstallationContext& context,
                                                                std::string_view user_id, std::string_view game_id,
                                                                std::string_view release_id,
                                                                const services::ResourceArtifact& artifact) {
  auto tasks = download_engine::list_download_tasks(*context.store, user_id);
  if (!tasks) return std::unexpected(services::error_local_state_unavailable());
  for (const auto& task : *tasks) {
    if (task.game_id != game_id || task.release_id != release_id || task.resource_id != artifact.resource_id ||
        task.is_content()) {
      continue;
    }
    const auto not_verified = [](std::string message) {
      return std::unexpected(services::error_update_download_required(std::move(message)));
    };
    // A task that is unfinished, has the wrong size or hash, or has paths that fail the engine's
    // check is reported as unverified without naming any path.
    if (task.state != "completed" || task.total_bytes != artifact.size || task.expected_sha256 != artifact.sha256 ||
        !download_engine::check_download_task_paths(context.runtime, task)) {
      return not_verified(std::string(kUpdateFileNotVerified));
    }
    // A file deleted after its download is simply not there; anything else at its name (a folder, a FIFO, a
    // link to one, a name that cannot be looked at) is named, so that the user can move it out of the way.
    std::error_code error;
    // fs::status follows links, so a link to a regular file passes, and the error_code overload
    // keeps an unreadable name from throwing.
    const auto type = fs::status(task.destination_path, error).type();
    if (type == fs::file_type::not_found) return not_verified(std::string(kUpdateFileNotVerified));
    if (type != fs::file_type::regular) {
      return not_verified(common::at_path(kUpdateFileNotVerified, task.destination_path));
    }
    return fs::path(task.destination_path);
  }
  return std::unexpected(services::error_update_download_required(std::string(kUpdateFileNotDownloaded)));
}

// Returns the uninstaller named by the registration, followed by its .dat and .msg siblings where
// they exist (unins000.exe gives unins000.dat and unins000.msg). It first checks that the record
// and the registration point at the same canonical folder.
std::expected<std::vector<fs::path>, InstallationError> collect_inno_support_files(
    const InnoRegistration& registration, const services::InstallationRecord& record) {
  // A name holding NUL is refused as unusable before it reaches canonical_path.
  if (holds_nul(record.install_location)) {
    return fail_os_at(platform::FileRefusal::unusable_name, record.install_location);
  }
  auto folder = platform::canonical_path(record.install_location);
  if (!folder) return fail_os_at(folder.error(), record.install_location);
  if (holds_nul(registration.install_location)) {
    return fail_os_at(platform::FileRefusal::unusable_name, registration.install_location);
  }
  auto registered = platform::canonical_path(registration.install_location);
  if (!registered) return fail_os_at(registered.error(), registration.install_location);
  // A registration whose folder resolves elsewhere than the record's is unrecoverable here.
  if (!same_path(folder->native(), registered->native())) {
    return std::unexpected(InstallationError::unrecoverable(std::string(kRecordFolderDiffers)));
  }
  auto uninstaller = parse_uninstall_command(registration.install_location, registration.uninstall_command);
  if (!uninstaller) return std::unexpected(uninstaller.error());

  std::vector<fs::path> files{*uninstaller};
  for (const char* extension : {".dat", ".msg"}) {
    fs::path candidate = *uninstaller;
    candidate.replace_extension(extension);
    const auto invalid = [&] {
      return std::unexpected(InstallationError::unrecoverable(std::string(kSupportFileInvalid) + candidate.string()));
    };
    auto status = platform::entry_status(candidate);
    if (!status) {
      // An absent sibling is normal and is simply left out, while any other lookup failure is
      // reported with its path.
      if (status.error() == std::errc::no_such_file_or_directory) continue;
      return fail_os_at(status.error(), candidate);
    }
    // A folder, FIFO, link or other non-plain entry at a sibling's name makes the support set
    // invalid rather than being followed.
    if (status->type != platform::EntryType::regular || status->reparse_point()) return invalid();
    auto resolved = platform::canonical_path(candidate);
    if (!resolved) return fail_os_at(resolved.error(), candidate);
    // The resolved sibling must sit directly in the install folder, so a name that canonicalizes
    // elsewhere is refused.
    if (!same_path(resolved->parent_path().native(), folder->native())) return invalid();
    files.push_back(std::move(*resolved));
  }
  return files;
}

std::expected<nlohmann::ordered_json, CommandError> apply_installed_update(const InstallationContext& context,
                                                                           const UpdateArgs& args) {
  // The device id is checked on its own, and the other identifiers are checked together with the
  // authority inputs below.
  if (auto valid = services::validate_identifier(args.device_id, services::kDeviceIdLabel); !valid) {
    return std::unexpected(valid.error());
  }
  auto base_url = services::validate_authority_inputs(args.authority_base_url, args.access_token,
                                                      {{args.user_id, services::kUserIdLabel},
                                                       {args.game_id, services::kGameIdLabel},
                                                       {args.patch_resource_id, services::kPatchResourceIdLabel}});
  if (!base_url) return std::unexpected(base_url.error());
  // Busy from here until the task has ended: a second update, a rollback, an uninstall or a launch of the
  // game is refused meanwhile.
  auto mark = OperationMark::acquire(context.running_games, args.game_id, kRunningCannotUpdate);
  if (!mark) return std::unexpected(mark.error());
  // Runs before the record is loaded, so the load sees whatever state the recovery leaves in the
  // store.
  if (auto recovered = recover_interrupted_switch(*context.store, args.game_id, context.file_ops,
                                                  context.switch_gate.get());
      !recovered) {
    return local_failure(recovered.error().text());
  }

  store::LocalStore& store = *context.store;
  auto loaded = load_installation_record(store, args.game_id);
  if (!loaded) return std::unexpected(services::error_local_state_unavailable());
  // An error from the load means the store could not be read, while an empty result means the game
  // is not installed.
  if (!*loaded) return local_failure(kNotInstalled);
  const services::InstallationRecord record = std::move(**loaded);

  const services::AuthorityAccess access{context.runtime.http.get(), *base_url, args.access_token, args.device_id,
                                         context.proofs};
  auto answer = services::fetch_resource_manifest(access, args.game_id);
  if (!answer) return std::unexpected(answer.error());
  const services::ResourceManifest& release = answer->release;
  // Only Inno Setup releases are patched, and a release whose version equals the installed one has
  // nothing to apply.
  if (release.installation.installer_type != "inno-setup" || release.application_version == record.installed_version) {
    return local_failure(kNoUpdateToApply);
  }
  const services::ResourceArtifact* installer = nullptr;
  // The first installer resource supplies the full size used in the patch-size comparison.
  for (const auto& resource : release.resources) {
    if (resource.type == "installer") {
      installer = &resource;
      break;
    }
  }
  if (installer == nullptr) {
    return std::unexpected(services::error_download_authority_failed(std::string(kNoInstallerInRelease)));
  }
  const auto* patch =
      find_direct_patch(release.patches, args.patch_resource_id, record.installed_version, release.application_version);
  // The record keeps its entry program through a patch: a release that moved it needs the full package,
  // or every later launch would be refused.
  if (patch == nullptr ||
      with_slashes(release.installation.entry_executable) != with_slashes(record.entry_executable)) {
    return full_package(std::string(kNoDirectPatch));
  }
  if (!patch_qualifies(patch->size, installer->size)) return full_package(std::string(kPatchTooLarge));

  // The patch is recast as an artifact so that the same download verification applies to it.
  services::ResourceArtifact patch_file;
  patch_file.resource_id = patch->resource_id;
  patch_file.size = patch->size;
  patch_file.sha256 = patch->sha256;
  // All three downloads must belong to the release just fetched, each as its own completed,
  // hash-matching task.
  auto patch_path = require_verified_download(context, args.user_id, args.game_id, answer->release_id, patch_file);
  if (!patch_path) return std::unexpected(patch_path.error());
  auto base_path = require_verified_download(context, args.user_id, args.game_id, answer->release_id, patch->base_files);
  if (!base_path) return std::unexpected(base_path.error());
  auto target_path =
      require_verified_download(context, args.user_id, args.game_id, answer->release_id, release.installed_files);
  if (!target_path) return std::unexpected(target_path.error());
  if (patch->size < 0) return local_failure(kPatchSizeInvalid);
  // A negative full size passes patch_qualifies but is stopped here, before job.full_size converts
  // it to unsigned.
  if (installer->size < 0) return local_failure(kPackageSizeInvalid);

  // An application removed without the launcher is not patched into a version that nothing registers.
  auto installed = check_still_installed(record, *context.registry);
  // Registration and support-file problems become full-package errors, since a reinstall can
  // re-register the application.
  if (!installed) return full_package(installed.error().text());
  auto support = collect_inno_support_files(*installed, record);
  if (!support) return full_package(support.error().text());

  DirectPatchJob job;
  job.game_id = args.game_id;
  job.release_id = answer->release_id;
  job.target_version = release.application_version;
  job.base_version = patch->from_version;
  job.patch_format = patch->format;
  job.tool_version = patch->tool_version;
  job.patch_file = *patch_path;
  job.patch_sha256 = patch->sha256;
  job.base_files_file = *base_path;
  job.base_files_sha256 = patch->base_files_sha256;
  job.target_files_file = *target_path;
  job.target_files_sha256 = release.installed_files.sha256;
  job.tool_path = context.runtime.patch_tool_path;
  job.tool_size = context.runtime.patch_tool_size;
  job.tool_sha256 = context.runtime.patch_tool_sha256;
  job.support_files = std::move(*support);
  // Both sizes are known to be non-negative by the checks above.
  job.patch_size = static_cast<std::uint64_t>(patch->size);
  job.full_size = static_cast<std::uint64_t>(installer->size);
  job.store = &store;
  job.ops = context.file_ops;
  job.switch_gate = context.switch_gate.get();
  // The job's clock is the one the authority proofs use.
  job.now = context.proofs.now;

  auto outcome = apply_direct_patch_task(job);
  // An error means the task itself failed, while a task that ran but did not apply the patch sends
  // the caller to the full package.
  if (!outcome) return local_failure(outcome.error().text());
  if (!outcome->applied) return full_package(outcome->message.value_or(std::string(kPatchNotApplied)));

  // The record is reloaded because the task rewrote it. A missing record afterwards means the
  // update was not saved.
  auto updated = load_installation_record(store, args.game_id);
  if (!updated) return std::unexpected(services::error_local_state_unavailable());
  if (!*updated) return local_failure(kUpdateNotSaved);
  const auto view = build_installation_view(**updated);
  // The new state is published to listeners first, and the same view is then returned serialized.
  if (!emit_installation_state(context.events, args.game_id, view)) return local_failure(kCannotPublishUpdateState);
  return serialize_installation_view(view);
}

}  // namespace launcher::installation
