#include "launcher/installation/rollback.hpp"

#include <set>

#include "base/files.hpp"
#include "base/sha256.hpp"
#include "launcher/installation/direct_patch.hpp"
#include "launcher/installation/file_checks.hpp"
#include "launcher/installation/installation_record.hpp"
#include "launcher/installation/installation_view.hpp"
#include "launcher/installation/operation_mark.hpp"
#include "launcher/installation/rollback_metadata.hpp"
#include "launcher/installation/switch_intent.hpp"
#include "launcher/installation/path_components.hpp"
#include "launcher/installation/switch_recovery.hpp"
#include "launcher/installation/uninstall.hpp"
#include "launcher/installation/update.hpp"
#include "launcher/installation/work_area.hpp"
#include "launcher/services/platform_requests.hpp"
#include "platform/entry_status.hpp"
#include "platform/regular_file.hpp"
#include "platform/file.hpp"
#include "platform/test_steps.hpp"

namespace launcher::installation {
namespace {

namespace fs = std::filesystem;
using Error = InstallationError;

struct Folders {
  fs::path install, staging, rollback;
};

// The version in place as it leaves, as its rollback data will describe it, and the number of files in the
// install folder when it was read.
struct Leaving {
  FilesManifest files;
  std::vector<ManifestFile> uninstaller;
  std::uint64_t file_count = 0;
};

// The version in place as it leaves: each file of the record's list with the size and SHA-256 it has now (an
// application may rewrite a file it ships, such as its settings); a listed file that is missing keeps the
// record's entry, so that going back to this version is refused rather than recorded whole with a shorter
// list. The uninstaller's files: the update gave this version copies of those of the version coming back
// (`kept_uninstaller`), and no application rewrites them, so they are noted as those (one missing or
// changed here is refused on the way back); any other of `support` as found. Beside them nothing may be
// there: a file the record does not name (a user's save, a log) would leave the user's reach with the
// version, so it refuses the rollback (kFileCountMismatch) before anything is hashed, as the update's exact
// check of the install folder refuses the update.
std::expected<Leaving, Error> leaving_version_as_found(const fs::path& install,
                                                       const services::InstallationRecord& record,
                                                       std::span<const fs::path> support,
                                                       std::span<const ManifestFile> kept_uninstaller) {
  auto count = count_files_rejecting_reparse_points(install);
  if (!count) return std::unexpected(count.error());
  auto root = platform::canonical_path(install);
  if (!root) return fail_os_at(root.error(), install);
  std::set<std::string_view> listed;
  for (const auto& file : record.verified_files) listed.insert(file.relative_path);
  std::set<std::string_view> kept_names;
  for (const auto& file : kept_uninstaller) kept_names.insert(file.relative_path);
  std::vector<fs::path> others;
  const auto outer = path_components(root->native()).size();
  for (const auto& file : support) {
    const auto inner = path_components(file.native());
    std::string relative;
    for (std::size_t i = outer; i < inner.size(); ++i) relative.append(relative.empty() ? "" : "/").append(inner[i]);
    if (listed.contains(relative)) return fail_message(std::string(kSupportFilesInvalid));
    if (!kept_names.contains(relative)) others.push_back(file);
  }
  std::vector<bool> present;
  std::uint64_t found_files = 0;
  for (const auto& file : record.verified_files) {
    auto status = platform::entry_status(base::join_path(install, file.relative_path));
    if (!status && status.error() != std::errc::no_such_file_or_directory &&
        status.error() != std::errc::not_a_directory) {
      return fail_os_at(status.error(), base::join_path(install, file.relative_path));
    }
    if (status && status->type != platform::EntryType::regular) return fail_message(std::string(kUnsupportedFileType));
    present.push_back(status.has_value());
    if (status) ++found_files;
  }
  if (*count != found_files + support.size()) return fail_message(std::string(kFileCountMismatch));
  Leaving leaving{{1, record.installed_version, {}}, {}, *count};
  for (std::size_t i = 0; i < record.verified_files.size(); ++i) {
    const auto& file = record.verified_files[i];
    if (!present[i]) {
      leaving.files.files.push_back({file.relative_path, static_cast<std::uint64_t>(file.size), file.sha256});
      continue;
    }
    const auto path = base::join_path(install, file.relative_path);
    auto opened = platform::RegularFile::open(path);
    if (!opened) return fail_os_at(opened.error(), path);
    base::Sha256 state;
    auto read = opened->feed_sha256(state);
    if (!read) return fail_os_at(read.error(), path);
    leaving.files.files.push_back({file.relative_path, *read, state.finish_hex()});
  }
  auto uninstaller = uninstaller_files_as_found(install, others);
  if (!uninstaller) return std::unexpected(uninstaller.error());
  leaving.uninstaller.assign(kept_uninstaller.begin(), kept_uninstaller.end());
  leaving.uninstaller.insert(leaving.uninstaller.end(), uninstaller->begin(), uninstaller->end());
  return leaving;
}

// The uninstaller's files of the version kept for the rollback, as they must be found there: as its rollback
// data noted them, or, in data of an earlier launcher that noted none, as the copies the update gave the
// version in place (`support`, collected while the uninstaller in place is usable) are now.
std::expected<std::vector<ManifestFile>, Error> kept_uninstaller_files(
    const RollbackMetadata& metadata, const fs::path& install,
    const std::expected<std::vector<fs::path>, Error>& support) {
  if (metadata.uninstaller_files) return *metadata.uninstaller_files;
  if (!support) return std::unexpected(support.error());
  return uninstaller_files_as_found(install, *support);
}

// The uninstaller's files in place when the registered uninstaller itself cannot be collected (deleted by
// hand, or no plain file): those of the kept copy's names that are plain files there, canonical.
std::expected<std::vector<fs::path>, Error> uninstaller_files_left(const fs::path& install,
                                                                   std::span<const ManifestFile> kept) {
  std::vector<fs::path> left;
  for (const auto& file : kept) {
    const fs::path path = base::join_path(install, file.relative_path);
    auto status = platform::entry_status(path);
    if (!status || status->type != platform::EntryType::regular) continue;
    auto resolved = platform::canonical_path(path);
    if (!resolved) return fail_os_at(resolved.error(), path);
    left.push_back(std::move(*resolved));
  }
  return left;
}

// Rollback data exactly as they were read, verifiedAt included.
std::expected<void, Error> rewrite_metadata(const fs::path& folder, const RollbackMetadata& metadata, const FileOps& ops) {
  return write_rollback_metadata(folder, metadata, ops);
}

// I holds the restored version, S the version being left, R is absent: back to A in I and P in R.
std::expected<void, Error> restore_after_rollback_switch(const Folders& f, const RollbackMetadata& metadata,
                                                         bool staging_has_metadata, const FileOps& ops) {
  std::error_code error;
  if (fs::exists(f.rollback, error)) return fail_message(std::string(kRollbackFolderUnexpected));
  if (auto moved = ops.rename_no_replace(f.install, f.rollback); !moved) {
    return fail_rename(moved.error(), f.install, f.rollback);
  }
  const auto status = platform::entry_status(f.rollback / kRollbackMetadataName);
  if (!status || status->type != platform::EntryType::regular) {
    if (auto written = rewrite_metadata(f.rollback, metadata, ops); !written) return written;
  }
  if (staging_has_metadata) {
    if (auto removed = delete_file_if_present(f.staging, kRollbackMetadataName, ops); !removed) return removed;
  }
  if (auto removed = delete_file_if_present(f.staging, kRollbackMetadataTemporaryName, ops); !removed) return removed;
  if (auto moved = ops.rename_no_replace(f.staging, f.install); !moved) {
    return fail_rename(moved.error(), f.staging, f.install);
  }
  return {};
}

// I holds the restored version, R the version being left with its new rollback data, S is absent.
std::expected<void, Error> restore_after_rollback_save(const Folders& f, const RollbackMetadata& metadata,
                                                       const FileOps& ops) {
  if (auto moved = ops.rename_no_replace(f.install, f.staging); !moved) {
    return fail_rename(moved.error(), f.install, f.staging);
  }
  if (auto moved = ops.rename_no_replace(f.rollback, f.install); !moved) {
    return fail_rename(moved.error(), f.rollback, f.install);
  }
  const auto data = f.install / kRollbackMetadataName;
  if (auto removed = ops.remove_file(data); !removed) return fail_os_at(removed.error(), data);
  if (auto written = rewrite_metadata(f.staging, metadata, ops); !written) return written;
  if (auto moved = ops.rename_no_replace(f.staging, f.rollback); !moved) {
    return fail_rename(moved.error(), f.staging, f.rollback);
  }
  return {};
}

std::string two(std::string_view prefix, const std::string& first, const std::string& second) {
  return std::string(prefix) + first + "; " + second;
}

// The swap, under a note written before the first rename and removed once the record names the version in
// place (recover_interrupted_switch finishes or undoes what a process ended part way left).
std::expected<void, Error> swap_back(const RollbackJob& job, const Folders& f, const services::InstallationRecord& record,
                                     const Leaving& leaving, const RollbackMetadata& metadata, const fs::path& area) {
  const FileOps& ops = job.ops;
  // The version kept for the rollback was once an install folder that some installer wrote without a flush,
  // maybe moments ago; it must be on disk before the note lets it count. Files already on disk write
  // nothing; their flushes cost the device's cache flushes alone.
  fs::path reached;
  if (auto flushed = ops.flush_tree(f.rollback, &reached); !flushed) return fail_os_at(flushed.error(), reached);
  // Reading both versions takes seconds per GiB: a file the user put into the install folder meanwhile must
  // not leave with the version.
  auto count = count_files_rejecting_reparse_points(f.install);
  if (!count) return std::unexpected(count.error());
  if (*count != leaving.file_count) return fail_message(std::string(kFileCountMismatch));
  auto phase = SwitchPhase::begin(job.switch_gate);
  if (!phase) return std::unexpected(Error::launcher_closing());
  const SwitchIntent intent{SwitchKind::rollback, rollback_metadata_of(record, leaving.files, leaving.uninstaller),
                            metadata, services::proof_seconds(job.now()).value_or(0)};
  if (auto noted = write_switch_intent(area, intent, ops); !noted) return std::unexpected(noted.error());
  platform::test_step("rollback-intent-written");
  // The current version is back in place with its record: the note has nothing left to finish. A note that
  // cannot be removed stays for the recovery, which finds the current version in place, and its error joins
  // the failure.
  const auto restored = [&](std::unexpected<Error> failure) -> std::unexpected<Error> {
    if (auto removed = remove_switch_intent(area, ops); !removed) {
      return fail_message(failure.error().text() + "; " + removed.error().text());
    }
    return failure;
  };
  const auto after_restore = [&](std::expected<void, Error> back, std::string_view unrestored,
                                 std::string_view restored_prefix, const std::string& failure) {
    if (!back) return fail_message(two(unrestored, failure, back.error().text()));
    return restored(fail_message(std::string(restored_prefix) + failure));
  };

  // A change that took place but may not be on disk ends the switch where it stands, as a crash would: the
  // note stays for the recovery.
  if (auto moved = ops.rename_no_replace(f.install, f.staging); !moved) {
    auto failure = fail_rename(moved.error(), f.install, f.staging);
    return change_unflushed(moved.error()) ? failure : restored(std::move(failure));
  }
  platform::test_step("rollback-current-parked");
  if (auto moved = ops.rename_no_replace(f.rollback, f.install); !moved) {
    const std::string first = rename_error(moved.error(), f.rollback, f.install).text();
    if (auto back = ops.rename_no_replace(f.staging, f.install); !back) {
      return fail_message(
          two(kRollbackSwitchFailedUnrestored, first, rename_error(back.error(), f.staging, f.install).text()));
    }
    return restored(fail_message(std::string(kRollbackSwitchFailed) + first));
  }
  platform::test_step("rollback-old-in-place");
  const auto arrived_data = f.install / kRollbackMetadataName;
  if (auto removed = ops.remove_file(arrived_data); !removed) {
    return after_restore(restore_after_rollback_switch(f, metadata, false, ops), kRollbackCleanupFailedUnrestored,
                         kRollbackCleanupFailed, Error::os_at(removed.error(), arrived_data.string()).text());
  }
  platform::test_step("rollback-old-metadata-removed");
  if (auto written = write_rollback_metadata(f.staging, intent.leaving, ops); !written) {
    if (written.error().kind == Error::Kind::os && change_unflushed(written.error().code)) return written;
    return after_restore(restore_after_rollback_switch(f, metadata, false, ops), kCurrentMetadataNotSavedUnrestored,
                         kCurrentMetadataNotSaved, written.error().text());
  }
  platform::test_step("rollback-current-metadata-written");
  if (auto moved = ops.rename_no_replace(f.staging, f.rollback); !moved) {
    return after_restore(restore_after_rollback_switch(f, metadata, true, ops), kCurrentFolderNotSavedUnrestored,
                         kCurrentFolderNotSaved, rename_error(moved.error(), f.staging, f.rollback).text());
  }
  platform::test_step("rollback-current-in-rollback");
  // The record comes from the note, which names what the switch moved.
  auto saved = save_installation_record(*job.store, arriving_record(intent));
  if (saved) {
    platform::test_step("rollback-record-saved");
    // The old version is in place and recorded; a note that stays would have a later recovery settle the
    // switch once more, against files the application may have changed by then.
    if (auto removed = remove_switch_intent(area, ops); !removed) return removed;
    return {};
  }
  // Putting the current version back is itself a switch, the other way; a note that still described the
  // first one would finish that one after a crash.
  const SwitchIntent back_again{SwitchKind::rollback, metadata, intent.leaving, record.verified_at};
  if (auto noted = write_switch_intent(area, back_again, ops); !noted) {
    return fail_message(two(kRollbackRecordNotSavedUnrestored, saved.error().text(), noted.error().text()));
  }
  if (auto back = restore_after_rollback_save(f, metadata, ops); !back) {
    return fail_message(two(kRollbackRecordNotSavedUnrestored, saved.error().text(), back.error().text()));
  }
  return restored(std::unexpected(saved.error()));
}

}  // namespace

std::expected<void, InstallationError> rollback_application_task(const RollbackJob& job) {
  auto loaded = load_installation_record(*job.store, job.game_id);
  if (!loaded) return std::unexpected(loaded.error());
  if (!*loaded) return std::unexpected(Error::no_valid_installation());
  const services::InstallationRecord record = std::move(**loaded);
  if (record.verified_files.empty()) return fail_message(std::string(kNoRollbackFileList));
  // An application removed without the launcher (or by an uninstall cut short) has nothing to roll back:
  // putting a version back would leave it unregistered, and the record naming it could never be uninstalled.
  auto registration = check_still_installed(record, *job.registry);
  if (!registration) return std::unexpected(registration.error());
  if (!same_path(record.install_location, registration->install_location)) {
    return fail_message(std::string(kRecordFolderDiffers));
  }

  auto area = ensure_patch_workspace(record.install_location, job.game_id, job.ops);
  if (!area) return std::unexpected(area.error());
  const Folders f{folder_path(record.install_location), *area / kStagingFolderName, *area / kRollbackFolderName};
  if (auto clean = reject_managed_reparse_points(f.install); !clean) return clean;
  // An installation never patched, or one whose rollback data are gone, has nothing to roll back to.
  const auto nothing_kept = [] { return fail_message(std::string(kNoRollbackFileList)); };
  if (auto kept = platform::entry_status(f.rollback); !kept && kept.error() == std::errc::no_such_file_or_directory) {
    return nothing_kept();
  }
  if (auto clean = reject_links_in_work_area(f.rollback); !clean) return clean;
  auto metadata = read_rollback_metadata(f.rollback / kRollbackMetadataName);
  if (!metadata) {
    const Error& error = metadata.error();
    if (error.kind == Error::Kind::os && error.code == std::errc::no_such_file_or_directory) return nothing_kept();
    return std::unexpected(error);
  }
  // Rollback data of the version the record names would put a version in place that the record does not name.
  if (metadata->game_id != job.game_id || metadata->install_location != record.install_location ||
      (metadata->installed_version == record.installed_version && metadata->release_id == record.release_id)) {
    return fail_message(std::string(kRollbackMetadataMismatch));
  }
  // Both versions are checked before anything moves, so that a recovery never demands more of them than this:
  // the kept one against its rollback data (a copy emptied by a power cut is never recorded as verified),
  // the one in place as found.
  if (auto kept = verify_listed_files(f.rollback, metadata->files); !kept) return kept;
  // The uninstaller's files come back with the kept version: every later uninstall depends on them. With the
  // uninstaller in place deleted by hand or no plain file, the rollback goes ahead when the kept copy
  // carries whole ones as its data noted them; it is refused when nothing proves them, never with the raw
  // error of the missing file.
  auto support = collect_inno_support_files(*registration, record);
  const bool uninstaller_unusable = !support && (support.error().kind == Error::Kind::os ||
                                                 support.error().kind == Error::Kind::uninstaller_unusable);
  if (!support && !uninstaller_unusable) return std::unexpected(support.error());
  auto kept_uninstaller = kept_uninstaller_files(*metadata, f.install, support);
  if (!kept_uninstaller && !uninstaller_unusable) return std::unexpected(kept_uninstaller.error());
  if (!kept_uninstaller || kept_uninstaller->empty()) return fail_message(std::string(kFileCountMismatch));
  if (auto kept = verify_listed_files(f.rollback, {1, {}, *kept_uninstaller}); !kept) return kept;
  auto in_place = support ? std::move(support) : uninstaller_files_left(f.install, *kept_uninstaller);
  if (!in_place) return std::unexpected(in_place.error());
  auto leaving = leaving_version_as_found(f.install, record, *in_place, *kept_uninstaller);
  if (!leaving) return std::unexpected(leaving.error());
  if (auto cleared = remove_managed_directory(f.staging, job.ops); !cleared) return cleared;
  return swap_back(job, f, record, *leaving, *metadata, *area);
}

std::expected<nlohmann::ordered_json, services::CommandError> rollback_installed_update(
    const InstallationContext& context, std::string_view game_id) {
  if (auto valid = services::validate_identifier(game_id, services::kGameIdLabel); !valid) {
    return std::unexpected(valid.error());
  }
  auto mark = OperationMark::acquire(context.running_games, std::string(game_id), kRunningCannotRollback);
  if (!mark) return std::unexpected(mark.error());
  if (auto recovered = recover_interrupted_switch(*context.store, game_id, context.file_ops, context.switch_gate.get());
      !recovered) {
    return std::unexpected(services::error_local_operation_failed(recovered.error().text()));
  }

  RollbackJob job{std::string(game_id), context.store.get(), context.file_ops, context.switch_gate.get(),
                  context.proofs.now, context.registry.get()};
  if (auto done = rollback_application_task(job); !done) {
    return std::unexpected(services::error_local_operation_failed(done.error().text()));
  }
  auto loaded = load_installation_record(*context.store, game_id);
  if (!loaded) return std::unexpected(services::error_local_state_unavailable());
  if (!*loaded) return std::unexpected(services::error_local_operation_failed(std::string(kRollbackNotSaved)));
  const auto view = build_installation_view(**loaded);
  if (!emit_installation_state(context.events, game_id, view)) {
    return std::unexpected(services::error_local_operation_failed(std::string(kCannotPublishRollbackState)));
  }
  return serialize_installation_view(view);
}

}  // namespace launcher::installation
