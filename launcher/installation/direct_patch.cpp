/*
 * Runs a direct patch as one blocking task. prepare checks the installation record, the job's
 * format and versions, the patch tool, the patch, both file lists and the installed folder, and
 * check_space then compares what the update needs with the volume's free bytes. stage_new_version
 * copies the base files into the work area, has the tool write the new version into staging and
 * proves it. swap_in_new_version then renames folders under a switch note, so that an interrupted
 * run can be recovered. Each step returns std::expected, and apply_direct_patch_task sorts every
 * failure into either an unrecoverable error or a not-applied outcome.
 */
#include "launcher/installation/direct_patch.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "base/files.hpp"
#include "launcher/installation/file_checks.hpp"
#include "launcher/installation/installation_record.hpp"
#include "launcher/installation/path_components.hpp"
#include "launcher/installation/rollback_metadata.hpp"
#include "launcher/installation/switch_intent.hpp"
#include "launcher/installation/work_area.hpp"
#include "launcher/services/platform_requests.hpp"
#include "platform/entry_status.hpp"
#include "platform/regular_file.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"
#include "platform/test_steps.hpp"

namespace launcher::installation {
namespace {

namespace fs = std::filesystem;
using Error = InstallationError;

// Errors built here are marked unrecoverable. apply_direct_patch_task returns those as the error
// itself, not as a not-applied outcome, and clears nothing in the work area.
std::unexpected<Error> fail_unrecoverable(std::string text) { return std::unexpected(Error::unrecoverable(std::move(text))); }

// The work area and its four folders. base holds copies of the installed files for the tool,
// staging receives the new version, rollback keeps the replaced one, and failed takes the new
// version when it must be moved back out.
struct WorkPaths {
  fs::path area, base, staging, rollback, failed;
};

std::expected<void, Error> verify_work_folder(const fs::path& folder, std::span<const ManifestFile> files) {
  return in_work_area(verify_directory_files(folder, files));
}

// Creates every missing folder from `root` (which exists) down to the parent of root/relative.
std::expected<void, Error> make_parents(const fs::path& root, std::string_view relative, const FileOps& ops) {
  auto components = path_components(relative);
  fs::path current = root;
  // For relative "bin/data/x.pak" the loop makes root/bin and root/bin/data, and it stops before
  // the last component, which is the file itself. A folder that already exists is accepted only
  // when symlink_status shows a real directory, so a link in its place fails even when it points
  // to a directory.
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    current /= std::string(components[i]);
    auto made = ops.create_folder(current);
    if (!made && !(made.error() == std::errc::file_exists && fs::is_directory(fs::symlink_status(current)))) {
      return fail_os_at(made.error(), current);
    }
  }
  return {};
}

// Starts the proven tool file with `arguments` after its own path; waits for it.
std::expected<platform::Process, std::error_code> start_tool(const DirectPatchJob& job, const platform::RegularFile& tool,
                                                             std::vector<std::string> arguments,
                                                             platform::ChildStream output) {
  // argv[0] is the tool's path, but the program started is the descriptor already opened and
  // proven. The file whose size and SHA-256 were checked is therefore the one that runs. When the
  // output is piped, the error stream goes to null; otherwise it is inherited.
  std::vector<std::string> argv{job.tool_path.native()};
  for (auto& argument : arguments) argv.push_back(std::move(argument));
  platform::ProcessOptions options{.argv = std::move(argv),
                                   .input = platform::ChildStream::kNull,
                                   .output = output,
                                   .error = output == platform::ChildStream::kPipe ? platform::ChildStream::kNull
                                                                                   : platform::ChildStream::kInherit,
                                   .program_file = tool.descriptor()};
  return platform::Process::start_or_error(options);
}

std::expected<void, Error> check_tool_version(const DirectPatchJob& job, const platform::RegularFile& tool) {
  auto process = start_tool(job, tool, {"-v"}, platform::ChildStream::kPipe);
  if (!process) return fail_os_at(process.error(), job.tool_path);
  const int pipe = process->output().get();
  // Only the first kPatchToolVersionOutputLimit bytes are kept and searched, so the version text
  // must lie wholly inside them.
  auto output = platform::read_at_most(pipe, kPatchToolVersionOutputLimit);
  // The rest is read and dropped, so memory stays bounded and the tool still ends normally.
  for (auto rest = output; rest && !rest->empty();) rest = platform::read_at_most(pipe, kPatchToolVersionOutputLimit);
  // The read end is closed before the wait, once the output has been drained to its end.
  process->output().reset();
  const auto status = process->wait();
  if (!status) return fail_os_at(status.error(), job.tool_path);
  // A failed read, a nonzero exit and a missing version text all give the same
  // kPatchToolVersionFailed message. The check is a substring search, so "hpatchz v5.1.12" also
  // contains the wanted text.
  if (!output || *status != 0 || output->find(kPatchToolVersionText) == std::string::npos) {
    return fail_message(std::string(kPatchToolVersionFailed));
  }
  return {};
}

std::expected<void, Error> run_tool(const DirectPatchJob& job, const platform::RegularFile& tool, const WorkPaths& paths) {
  // The tool gets base, the patch file and staging, in that order. Its output is inherited, so it
  // reaches the launcher's own streams.
  auto process = start_tool(job, tool, {paths.base.native(), job.patch_file.native(), paths.staging.native()},
                            platform::ChildStream::kInherit);
  if (!process) return fail_os_at(process.error(), job.tool_path);
  const auto status = process->wait();
  if (!status) return fail_os_at(status.error(), job.tool_path);
  // The exit code is appended to kPatchToolExitCode: an exit of 3 gives that prefix followed by
  // "3".
  if (*status != 0) return fail_message(std::string(kPatchToolExitCode) + std::to_string(**status));
  return {};
}

// Forms "prefix + first; second" for a failure followed by a second one met while undoing it. For
// example: kRecordNotSavedUnrestored + "record save refused; " + the rename's error.
std::string joined(std::string_view prefix, const Error& first, const std::string& second) {
  return std::string(prefix) + first.text() + "; " + second;
}

std::string rename_text(std::error_code code, const fs::path& from, const fs::path& to) {
  return rename_error(code, from, to).text();
}

// Steps from the copies of the base files to the proven new version in staging, beside the old one.
std::expected<void, Error> stage_new_version(const fs::path& install, const WorkPaths& paths,
                                             const FilesManifest& base_list, const FilesManifest& target_list,
                                             const DirectPatchJob& job, const platform::RegularFile& tool) {
  const FileOps& ops = job.ops;
  // A base folder left by an earlier run is reset before the copies are made, so the count check
  // below sees only this run's files.
  if (auto reset = reset_managed_path(paths.base, ops); !reset) return reset;
  if (auto made = ops.create_folder(paths.base); !made) return fail_os_at(made.error(), paths.base);
  for (const auto& file : base_list.files) {
    if (auto parents = make_parents(paths.base, file.relative_path, ops); !parents) return parents;
    if (auto copied = ops.copy_file(install / file.relative_path, paths.base / file.relative_path); !copied) {
      return fail_os_at(copied.error(), install / file.relative_path);
    }
  }
  // The copies are proven against the base list before the tool reads them, so a file that changed
  // after the install check cannot feed the tool.
  if (auto proven = verify_work_folder(paths.base, base_list.files); !proven) return proven;
  if (auto reset = reset_managed_path(paths.staging, ops); !reset) return reset;
  if (auto ran = run_tool(job, tool, paths); !ran) return ran;
  // Staging is first checked against the target list alone, by exact count, which is why the
  // support files are copied only afterwards. The last check then accepts the target files plus
  // exactly those copies.
  if (auto proven = verify_work_folder(paths.staging, target_list.files); !proven) return proven;
  auto copies = copy_inno_support_files(install, paths.staging, job.support_files, ops);
  if (!copies) return std::unexpected(copies.error());
  const auto target_files = files_manifest_entry_to_verified_file(target_list.files);
  return verify_install_folder(paths.staging, target_files, *copies);
}

// The swap: the old version into rollback with its rollback data, the new one into place, the record. Its
// note, written before the first rename and removed once the record is saved (or the old version is back),
// lets a process that ends part way be finished or undone at the next start (recover_interrupted_switch).
std::expected<void, Error> swap_in_new_version(const fs::path& install, const WorkPaths& paths,
                                               const FilesManifest& base_list, const FilesManifest& target_list,
                                               const std::vector<ManifestFile>& kept_uninstaller,
                                               const services::InstallationRecord& record, const DirectPatchJob& job) {
  const FileOps& ops = job.ops;
  // Neither the patch tool nor the copies flush what they wrote; once the note is written a power cut must
  // not find the new version short or empty under a record that calls it verified. Before the phase: a
  // closing launcher need not wait for this, nothing has moved yet.
  fs::path reached;
  // flush_tree reports in `reached` the path it had got to when it failed, and the error names
  // that path.
  if (auto flushed = ops.flush_tree(paths.staging, &reached); !flushed) return fail_os_at(flushed.error(), reached);
  // A phase that cannot begin means the launcher is closing. No note has been written and nothing
  // has moved, so there is nothing to undo.
  auto phase = SwitchPhase::begin(job.switch_gate);
  if (!phase) return std::unexpected(Error::launcher_closing());
  services::InstallationRecord updated = record;
  updated.release_id = job.release_id;
  updated.installed_version = job.target_version;
  // The clock is read once: the same verified_at goes into the saved record and into the note. A
  // time that proof_seconds rejects becomes 0.
  updated.verified_at = services::proof_seconds(job.now()).value_or(0);
  // The note holds both sides. The leaving side is the old record with the base list and the
  // uninstaller files as found; the arriving side is the updated record with the target list.
  const SwitchIntent intent{SwitchKind::update, rollback_metadata_of(record, base_list, kept_uninstaller),
                            rollback_metadata_of(updated, target_list), updated.verified_at};
  if (auto noted = write_switch_intent(paths.area, intent, ops); !noted) return std::unexpected(noted.error());
  platform::test_step("update-intent-written");
  // The old version is back in place and recorded: the note has nothing left to finish. A note that cannot
  // be removed stays for the recovery, which finds the old version in place, and its error joins the failure.
  const auto restored = [&](std::unexpected<Error> failure) -> std::unexpected<Error> {
    if (auto removed = remove_switch_intent(paths.area, ops); !removed) {
      return fail_message(failure.error().text() + "; " + removed.error().text());
    }
    return failure;
  };
  // A rename that took place but may not be on disk ends the switch where it stands, as a crash would: the
  // note stays, and the recovery settles the installation from what the disk then holds.
  const auto unflushed = [](const Error& error) { return error.kind == Error::Kind::os && change_unflushed(error.code); };
  const auto left_to_recovery = [](const Error& error) {
    return fail_unrecoverable(std::string(kSwitchFailedUnrestored) + error.text());
  };

  // Step 1 parks the old version in rollback. If the rename failed and change_unflushed does not
  // flag it, nothing moved, so only the note is removed.
  if (auto moved = ops.rename_no_replace(install, paths.rollback); !moved) {
    const Error failure = rename_error(moved.error(), install, paths.rollback);
    if (change_unflushed(moved.error())) return left_to_recovery(failure);
    return restored(std::unexpected(failure));
  }
  platform::test_step("update-old-parked");
  // Step 2 writes the rollback data into the parked folder. On failure the folder is renamed back
  // to the install location before the note is removed. If that rename also fails, nothing is left
  // at the install location, and the failure is unrecoverable.
  if (auto written = write_rollback_metadata(paths.rollback, intent.leaving, ops); !written) {
    if (unflushed(written.error())) return left_to_recovery(written.error());
    if (auto back = ops.rename_no_replace(paths.rollback, install); !back) {
      return fail_unrecoverable(joined(kRollbackMetadataNotSavedUnrestored, written.error(),
                                       rename_text(back.error(), paths.rollback, install)));
    }
    return restored(fail_message(std::string(kRollbackMetadataNotSaved) + written.error().text()));
  }
  platform::test_step("update-metadata-written");
  // Step 3 makes staging the install folder. On failure the old version is moved back from
  // rollback.
  if (auto moved = ops.rename_no_replace(paths.staging, install); !moved) {
    const Error failure = rename_error(moved.error(), paths.staging, install);
    if (change_unflushed(moved.error())) return left_to_recovery(failure);
    if (auto back = ops.rename_no_replace(paths.rollback, install); !back) {
      return fail_unrecoverable(
          joined(kSwitchFailedUnrestored, failure, rename_text(back.error(), paths.rollback, install)));
    }
    // Rollback data left in the install folder would fail every later check of it: the note stays then, and
    // the recovery removes them.
    const auto data = install / kRollbackMetadataName;
    if (auto stripped = ops.remove_file(data); !stripped) {
      return fail_message(joined(kSwitchFailedRestored, failure, Error::os_at(stripped.error(), data.string()).text()));
    }
    return restored(fail_message(std::string(kSwitchFailedRestored) + failure.text()));
  }
  platform::test_step("update-new-in-place");

  // Step 4 saves the record built from the note's arriving side.
  auto saved = save_installation_record(*job.store, arriving_record(intent));
  if (saved) {
    platform::test_step("update-record-saved");
    // The new version is in place and recorded; a note that stays would have a later recovery settle the
    // switch once more, against files the application may have changed by then.
    if (auto removed = remove_switch_intent(paths.area, ops); !removed) {
      return fail_unrecoverable(removed.error().text());
    }
    return {};
  }

  // The new version is in place but the record describes the old one: put the old one back.
  const Error& save_error = saved.error();
  // This undoes a refused save. failed is cleared first, so the rename into it has no folder in
  // its way. Then the new version goes to failed and the old one comes back from rollback. Any
  // error before the old version is back is unrecoverable.
  if (auto cleared = remove_managed_directory(paths.failed, ops); !cleared) {
    return fail_unrecoverable(joined(kRecordNotSavedUnrestored, save_error, cleared.error().text()));
  }
  if (auto moved = ops.rename_no_replace(install, paths.failed); !moved) {
    return fail_unrecoverable(
        joined(kRecordNotSavedUnrestored, save_error, rename_text(moved.error(), install, paths.failed)));
  }
  if (auto moved = ops.rename_no_replace(paths.rollback, install); !moved) {
    return fail_unrecoverable(
        joined(kRecordNotSavedUnrestored, save_error, rename_text(moved.error(), paths.rollback, install)));
  }
  const auto data = install / kRollbackMetadataName;
  // The rollback data came back with the old folder. If they cannot be removed, the note stays for
  // the recovery, as in step 3.
  if (auto stripped = ops.remove_file(data); !stripped) {
    return fail_message(joined("", save_error, Error::os_at(stripped.error(), data.string()).text()));
  }
  // The new version in failed is removed only once the old one is back. If that removal fails, its
  // error is reported instead of the save's.
  if (auto cleared = remove_managed_directory(paths.failed, ops); !cleared) {
    return restored(std::unexpected(cleared.error()));
  }
  // Everything has been undone: the note is removed, and the save's own error becomes the
  // not-applied reason.
  return restored(std::unexpected(save_error));
}

std::expected<void, Error> switch_to_staged_version(const fs::path& install, const WorkPaths& paths,
                                                    const FilesManifest& base_list, const FilesManifest& target_list,
                                                    const services::InstallationRecord& record,
                                                    const DirectPatchJob& job, const platform::RegularFile& tool) {
  if (auto staged = stage_new_version(install, paths, base_list, target_list, job, tool); !staged) return staged;
  // The uninstaller's files leave with the old version; a rollback checks them as they are now.
  auto kept_uninstaller = uninstaller_files_as_found(install, job.support_files);
  if (!kept_uninstaller) return std::unexpected(kept_uninstaller.error());
  // The base copies are no longer needed once staging is proven. An earlier rollback folder is
  // discarded only now, after staging has succeeded, so any failure before this point keeps it.
  if (auto cleared = remove_managed_directory(paths.base, job.ops); !cleared) return cleared;
  if (auto cleared = discard_rollback_folder(paths.rollback, record.verified_files, job.ops); !cleared) return cleared;
  return swap_in_new_version(install, paths, base_list, target_list, *kept_uninstaller, record, job);
}

// A not-applied outcome carries the error's text as its message.
PatchOutcome not_applied(const Error& error) { return {false, error.text()}; }

// The checks before the work area is touched; gives the record, the proven tool and both lists.
struct Prepared {
  services::InstallationRecord record;
  // The tool stays open from its check to its runs, so the descriptor proven is the one started
  // each time.
  platform::RegularFile tool;
  FilesManifest base_list;
  FilesManifest target_list;
  fs::path install;
};

// The record and the job's fields are checked before any file is opened or hashed, and the
// installed folder comes last. The first failure is returned.
std::expected<Prepared, Error> prepare(const DirectPatchJob& job) {
  auto loaded = load_installation_record(*job.store, job.game_id);
  if (!loaded) return std::unexpected(loaded.error());
  // A store that holds no record for the game gives no_valid_installation, which is distinct from
  // a load that failed.
  if (!*loaded) return std::unexpected(Error::no_valid_installation());
  services::InstallationRecord record = std::move(**loaded);
  if (job.patch_format != kPatchFormat || job.tool_version != kPatchToolVersion) {
    return fail_message(std::string(kPatchFormatUnsupported));
  }
  // A job whose base and target versions are equal is refused even when the base matches the
  // record.
  if (record.installed_version != job.base_version || job.base_version == job.target_version) {
    return fail_message(std::string(kPatchBaseMismatch));
  }
  if (!patch_within_sixty_percent(job.patch_size, job.full_size)) return fail_message(std::string(kPatchTooLargeForTask));
  auto tool = open_verified_file(job.tool_path, job.tool_size, job.tool_sha256);
  if (!tool) return std::unexpected(tool.error());
  if (auto version = check_tool_version(job, *tool); !version) return std::unexpected(version.error());
  if (auto patch = verify_file_size_and_sha256(job.patch_file, job.patch_size, job.patch_sha256); !patch) {
    return std::unexpected(patch.error());
  }
  auto base_list = read_files_manifest(job.base_files_file, job.base_files_sha256, job.base_version);
  if (!base_list) return std::unexpected(base_list.error());
  auto target_list = read_files_manifest(job.target_files_file, job.target_files_sha256, job.target_version);
  if (!target_list) return std::unexpected(target_list.error());

  std::error_code error;
  // The location must be absolute, hold no NUL and name a directory. The error_code overload of
  // is_directory returns false on failure instead of throwing.
  if (!record.install_location.starts_with('/') || holds_nul(record.install_location) ||
      !fs::is_directory(record.install_location, error)) {
    return fail_message(std::string(kInstalledFolderInvalid));
  }
  // The path is rebuilt in folder_path's form, so every later rename and comparison uses one
  // spelling of it.
  fs::path install = folder_path(record.install_location);
  if (auto clean = reject_managed_reparse_points(install); !clean) return std::unexpected(clean.error());
  const auto base_files = files_manifest_entry_to_verified_file(base_list->files);
  // The installed folder must hold exactly the base files plus the support files before anything
  // in the work area is made.
  if (auto intact = verify_install_folder(install, base_files, job.support_files); !intact) {
    return std::unexpected(intact.error());
  }
  return Prepared{std::move(record), std::move(*tool), std::move(*base_list), std::move(*target_list),
                  std::move(install)};
}

std::expected<void, Error> check_space(const DirectPatchJob& job, const Prepared& prepared) {
  // The space needed is target + patch + base. For example, a 300-byte target list, a 50-byte
  // patch and a 200-byte base list need 550: 549 available fails and 550 passes. Each sum and each
  // addition is checked for overflow.
  const auto target = sum_manifest_sizes(prepared.target_list.files);
  if (!target) return fail_message(std::string(kManifestSizeOverflow));
  const auto base = sum_manifest_sizes(prepared.base_list.files);
  std::uint64_t required = 0;
  if (!base || __builtin_add_overflow(*target, job.patch_size, &required) ||
      __builtin_add_overflow(required, *base, &required)) {
    return fail_message(std::string(kUpdateSpaceOverflow));
  }
  // Space is asked for on the volume of the install folder's parent. A path that has no distinct
  // parent, one that is empty or equals the path itself, is refused.
  const fs::path parent = prepared.install.parent_path();
  if (parent.empty() || parent == prepared.install) return fail_message(std::string(kInstallFolderWithoutParent));
  auto available = job.available_space(parent);
  if (!available) return fail_os_at(available.error(), parent);
  if (*available < required) return fail_message(std::string(kNotEnoughSpace));
  return {};
}

}  // namespace

std::expected<std::uint64_t, std::error_code> DirectPatchJob::available_disk_space(const fs::path& folder) {
  auto space = platform::free_space(folder);
  if (!space) return std::unexpected(space.error());
  return space->available_bytes;
}

fs::path folder_path(std::string_view install_location) {
  // A leading slash is kept, and the components are joined with single slashes. For example,
  // "/opt/game/" becomes "/opt/game".
  std::string path = install_location.starts_with('/') ? "/" : "";
  const auto components = path_components(install_location);
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) path += '/';
    path.append(components[i]);
  }
  return path;
}

bool patch_within_sixty_percent(std::uint64_t patch_size, std::uint64_t full_size) {
  if (full_size == 0) return false;
  std::uint64_t patch_tenfold = 0;
  if (__builtin_mul_overflow(patch_size, 10, &patch_tenfold)) return false;
  std::uint64_t limit = 0;
  if (__builtin_mul_overflow(full_size, 6, &limit)) limit = std::numeric_limits<std::uint64_t>::max();
  // Compares patch × 10 with full × 6 so the test stays in integers. A patch of 599 with a full
  // size of 1000 gives 5990 < 6000 and passes; a patch of 600 gives 6000 and fails.
  return patch_tenfold < limit;
}

std::optional<std::uint64_t> sum_manifest_sizes(std::span<const ManifestFile> files) {
  std::uint64_t total = 0;
  for (const auto& file : files) {
    // __builtin_add_overflow returns true when the sum wraps, and that ends the sum with nothing.
    if (__builtin_add_overflow(total, file.size, &total)) return std::nullopt;
  }
  return total;
}

std::expected<void, Error> verify_directory_files(const fs::path& folder, std::span<const ManifestFile> files) {
  // The count comes first: a folder with one extra file fails here even when every listed file is
  // intact.
  auto count = count_files_rejecting_reparse_points(folder);
  if (!count) return std::unexpected(count.error());
  if (*count != files.size()) return fail_message(std::string(kDirectoryFileCountMismatch));
  return verify_each_file(folder, files);
}

std::expected<std::vector<fs::path>, Error> copy_inno_support_files(const fs::path& install_folder,
                                                                    const fs::path& staging,
                                                                    std::span<const fs::path> support_files,
                                                                    const FileOps& ops) {
  // The install folder and each support file are both canonicalised before they are compared, so
  // links and ".." resolve to their real places.
  auto root = platform::canonical_path(install_folder);
  if (!root) return fail_os_at(root.error(), install_folder);
  std::vector<fs::path> copies;
  std::set<std::string> seen;
  for (const auto& file : support_files) {
    auto resolved = platform::canonical_path(file);
    if (!resolved) return fail_os_at(resolved.error(), file);
    // A support file must lie strictly below the root; the root itself is refused.
    if (!path_within(root->native(), resolved->native()) || same_path(root->native(), resolved->native())) {
      return fail_unrecoverable(std::string(kSupportFileOutside));
    }
    const auto inside = path_components(resolved->native());
    // The relative path is the resolved path's components after the root's. Root /opt/game and
    // file /opt/game/unins000.dat give "unins000.dat".
    const auto prefix = path_components(root->native()).size();
    std::string relative;
    for (std::size_t i = prefix; i < inside.size(); ++i) {
      if (!relative.empty()) relative += '/';
      relative.append(inside[i]);
    }
    relative = with_slashes(std::move(relative));
    // seen rejects a second support file that maps to the same relative path.
    if (!is_safe_relative_path(relative) || !seen.insert(relative).second) {
      return fail_unrecoverable(std::string(kSupportFilePathInvalid));
    }
    const fs::path staged = staging / relative;
    std::error_code error;
    // This is checked before any parent is made or any byte copied, so a file the patch produced
    // is not overwritten. It ends as a not-applied failure.
    if (fs::exists(staged, error)) return fail_message(std::string(kSupportFileConflict));
    if (auto parents = make_parents(staging, relative, ops); !parents) return std::unexpected(parents.error());
    if (auto copied = ops.copy_file(*resolved, staged); !copied) return fail_os_at(copied.error(), *resolved);
    copies.push_back(staged);
  }
  return copies;
}

std::expected<PatchOutcome, Error> apply_direct_patch_task(const DirectPatchJob& job) {
  // settle turns every failure except an unrecoverable one into a not-applied outcome.
  const auto settle = [](const Error& error) -> std::expected<PatchOutcome, Error> {
    if (error.kind == Error::Kind::unrecoverable) return std::unexpected(error);
    return not_applied(error);
  };
  // Failures up to check_space return before this run makes base, staging or failed.
  auto prepared = prepare(job);
  if (!prepared) return settle(prepared.error());
  auto area = ensure_patch_workspace(prepared->record.install_location, job.game_id, job.ops);
  if (!area) return settle(area.error());
  const WorkPaths paths{*area, *area / kBaseFolderName, *area / kStagingFolderName, *area / kRollbackFolderName,
                        *area / kFailedFolderName};
  if (auto space = check_space(job, *prepared); !space) return settle(space.error());

  auto switched = switch_to_staged_version(prepared->install, paths, prepared->base_list, prepared->target_list,
                                           prepared->record, job, prepared->tool);
  if (switched) return PatchOutcome{true, std::nullopt};
  if (switched.error().kind == Error::Kind::unrecoverable) return std::unexpected(switched.error());
  // After a switch failure that is not unrecoverable, base, staging and failed are removed and
  // rollback stays. A failed removal is passed through settle, so one of kind unrecoverable still
  // surfaces as the error.
  for (const auto& folder : {paths.base, paths.staging, paths.failed}) {
    if (auto cleared = remove_managed_directory(folder, job.ops); !cleared) return settle(cleared.error());
  }
  return not_applied(switched.error());
}

}  // namespace launcher::installation
