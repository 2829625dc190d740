#include "launcher/installation/work_area.hpp"

#include <functional>
#include <map>
#include <optional>
#include <set>

#include "base/files.hpp"
#include "base/sha256.hpp"
#include "launcher/common/path_text.hpp"
#include "launcher/installation/direct_patch.hpp"
#include "launcher/installation/file_checks.hpp"
#include "launcher/installation/inno_registration.hpp"
#include "launcher/installation/path_components.hpp"
#include "launcher/installation/rollback_metadata.hpp"
#include "launcher/installation/switch_intent.hpp"
#include "platform/entry_status.hpp"
#include "platform/regular_file.hpp"
#include "platform/file.hpp"
#include "platform/test_steps.hpp"

namespace launcher::installation {
namespace {

std::unexpected<InstallationError> fail_unrecoverable(std::string_view text) {
  return std::unexpected(InstallationError::unrecoverable(std::string(text)));
}

bool is_work_area_game_id(std::string_view game_id) {
  if (game_id.empty()) return false;
  for (const char c : game_id) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '_' || c == '.' || c == ':';
    if (!allowed) return false;
  }
  return true;
}

std::filesystem::path pending_path(const std::filesystem::path& work_area) {
  std::filesystem::path pending = work_area;
  pending += ".tmp";
  return pending;
}

// An empty plain folder at the work area's path is what a removal cut short between its marker and its
// folder once left: it is removed (a plain folder removal, so nothing that appears meanwhile goes), and
// blocks nothing. True when it was there and is gone.
std::expected<bool, InstallationError> remove_emptied_work_area(const std::filesystem::path& work_area,
                                                                const FileOps& ops) {
  auto status = platform::entry_status(work_area);
  if (!status || status->type != platform::EntryType::directory || status->reparse_point()) return false;
  std::error_code error;
  if (!std::filesystem::is_empty(work_area, error) || error) return false;
  auto removed = ops.remove_empty_folder(work_area);
  if (removed) return true;
  if (removed.error() == std::errc::directory_not_empty || removed.error() == std::errc::file_exists) return false;
  return fail_os_at(removed.error(), work_area);
}

// True for a file of an Inno uninstaller: "unins" + digits + ".exe", ".dat" or ".msg", in any ASCII case.
bool is_uninstaller_file(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string extension(name.substr(dot));
  for (char& c : extension) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (extension != ".exe" && extension != ".dat" && extension != ".msg") return false;
  return is_inno_uninstaller_name(std::string(name.substr(0, dot)) + ".exe");
}

bool plain_folder(const std::filesystem::path& path) {
  auto status = platform::entry_status(path);
  return status && status->type == platform::EntryType::directory && !status->reparse_point();
}

// A "/"-separated path in one form, whatever separators and "." parts it was written with.
std::string normal_relative(std::string_view path) {
  std::string relative;
  for (const auto part : path_components(path)) relative.append(relative.empty() ? "" : "/").append(part);
  return relative;
}

// What proves a file below a rollback folder the launcher's own: the folder's rollback data, which name the
// files of the version kept (and the uninstaller's beside them); without data that read, only a file that
// the record lists with the very size and SHA-256 it has, or one of the uninstaller's files at the top that
// has the size and SHA-256 of the file of its name in the install folder (an update keeps the version with
// the uninstaller it leaves in place, and copies that to the version it puts there).
struct KeptProof {
  const FilesManifest* listed = nullptr;  // the files the rollback data list
  std::span<const services::VerifiedFile> recorded;
  const std::filesystem::path* install = nullptr;  // where the uninstaller's files in place are
};

// A file proven the launcher's by its bytes, and the very file that was hashed.
struct HashedFile {
  std::string relative;
  platform::FileIdentity identity;
};

// What the walk of a rollback folder found: the entries that nothing proves the launcher's, with their paths
// relative to the folder, "/"-separated, and the files proven by their bytes.
struct KeptEntries {
  std::vector<std::string> unproven;
  std::vector<HashedFile> hashed;
};

// The identity of the file at `path` when it has `size` bytes of SHA-256 `sha256`.
std::optional<platform::FileIdentity> hashed_as(const std::filesystem::path& path, std::uint64_t size,
                                                std::string_view sha256) {
  auto file = open_verified_file(path, size, sha256);
  if (!file) return std::nullopt;
  auto identity = platform::identity_of(file->descriptor());
  if (!identity) return std::nullopt;
  return *identity;
}

// The identity of the uninstaller's file `kept` when the file of its name in `install` is a plain file of
// the same bytes.
std::optional<platform::FileIdentity> same_as_in_place(const std::filesystem::path& kept,
                                                       const std::filesystem::path& install) {
  const std::filesystem::path in_place = install / kept.filename();
  auto status = platform::entry_status(in_place);
  if (!status || status->type != platform::EntryType::regular || status->reparse_point()) return std::nullopt;
  auto file = platform::RegularFile::open(in_place);
  if (!file) return std::nullopt;
  base::Sha256 state;
  auto read = file->feed_sha256(state);
  if (!read) return std::nullopt;
  return hashed_as(kept, *read, state.finish_hex());
}

// The entries below the rollback folder `rollback` as `proof` proves them. The rollback data's own names are
// the launcher's either way. The folder holds no link (checked by the caller), and none is followed.
std::expected<KeptEntries, InstallationError> kept_entries(const std::filesystem::path& rollback,
                                                           const KeptProof& proof) {
  std::set<std::string> named{std::string(kRollbackMetadataName), std::string(kRollbackMetadataTemporaryName)};
  std::multimap<std::string, const services::VerifiedFile*> recorded;
  if (proof.listed != nullptr) {
    for (const auto& file : proof.listed->files) named.insert(normal_relative(file.relative_path));
  } else {
    for (const auto& file : proof.recorded) recorded.emplace(normal_relative(file.relative_path), &file);
  }
  KeptEntries found;
  // True when the entry is the launcher's; a file proven by its bytes is noted with its identity.
  const auto proven = [&](const std::string& relative, const std::filesystem::path& path,
                          const platform::EntryStatus& status) {
    if (named.contains(relative)) return true;
    if (proof.listed != nullptr) return is_uninstaller_file(path.filename().native());
    if (status.type != platform::EntryType::regular) return false;
    std::optional<platform::FileIdentity> identity;
    const auto [first, last] = recorded.equal_range(relative);
    for (auto listed = first; listed != last && !identity; ++listed) {
      identity = hashed_as(path, static_cast<std::uint64_t>(listed->second->size), listed->second->sha256);
    }
    if (!identity && proof.install != nullptr && relative == path.filename().native() &&
        is_uninstaller_file(relative)) {
      identity = same_as_in_place(path, *proof.install);
    }
    if (identity) found.hashed.push_back({relative, *identity});
    return identity.has_value();
  };
  std::function<std::expected<void, InstallationError>(const std::filesystem::path&, const std::string&)> walk =
      [&](const std::filesystem::path& folder, const std::string& prefix) -> std::expected<void, InstallationError> {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      const std::string name = entry.path().filename();
      const std::string relative = prefix.empty() ? name : prefix + "/" + name;
      auto status = platform::entry_status(entry.path());
      if (!status) return fail_os_at(status.error(), entry.path());
      if (status->type == platform::EntryType::directory && !status->reparse_point()) {
        if (auto walked = walk(entry.path(), relative); !walked) return walked;
      } else if (!proven(relative, entry.path(), *status)) {
        found.unproven.push_back(relative);
      }
    }
    if (error) return fail_os_at(error, folder);
    return {};
  };
  if (auto walked = walk(rollback, ""); !walked) return std::unexpected(walked.error());
  return found;
}

// Deletes the file proven by its bytes below `rollback` while its name still names the file hashed: false
// when something else has taken its place meanwhile (hashing a large file takes seconds), or nothing has.
std::expected<bool, InstallationError> remove_hashed_file(const std::filesystem::path& rollback, const HashedFile& file,
                                                          const FileOps& ops) {
  std::vector<std::string> parts;
  for (const auto part : path_components(file.relative)) parts.emplace_back(part);
  const std::string name = parts.back();
  parts.pop_back();
  const std::filesystem::path path = base::join_path(rollback, file.relative);
  auto holder = platform::open_folder_below(rollback, parts, false);
  if (!holder) return fail_os_at(holder.error(), path.parent_path());
  auto removed = ops.remove_proven_file(holder->get(), name, file.identity, path);
  if (!removed) return fail_os_at(removed.error(), path);
  return *removed;
}

// The rollback data of the plain folder `rollback`, and the name they were read under: a discard that has
// begun keeps them under the temporary name until the rest is gone. Nothing when none read.
std::optional<std::pair<RollbackMetadata, std::string_view>> kept_version_data(const std::filesystem::path& rollback) {
  if (!plain_folder(rollback)) return std::nullopt;
  for (const std::string_view name : {kRollbackMetadataName, kRollbackMetadataTemporaryName}) {
    if (auto metadata = read_rollback_metadata(rollback / name)) return std::pair{std::move(*metadata), name};
  }
  return std::nullopt;
}

// The name beside a taken place under which an entry is given back: "<name>.returned", "<name>.returned-2"...
std::string returned_name(std::string_view name, int attempt) {
  std::string text(name);
  text += ".returned";
  if (attempt > 1) {
    text += '-';
    text += std::to_string(attempt);
  }
  return text;
}

constexpr int kReturnedNameAttempts = 100;

// Moves the entry `from` into `install_folder` at `relative`, making the install folder and the folders on
// the way when missing. Where a place is taken, on the way (by anything but a plain folder) or at the end (by
// anything), the entry goes beside it under the first free returned_name: nothing is replaced, and nothing
// stays behind to hold up the rest. A link on the way is never followed.
std::expected<void, InstallationError> give_back(const std::filesystem::path& from,
                                                 const std::filesystem::path& install_folder,
                                                 std::string_view relative, const FileOps& ops) {
  const auto usable = [&](const std::filesystem::path& folder) -> std::expected<bool, InstallationError> {
    auto made = ops.create_folder(folder);
    if (made) return true;
    if (made.error() != std::errc::file_exists) return fail_os_at(made.error(), folder);
    return plain_folder(folder);
  };
  const auto taken = [](const std::filesystem::path& place) {
    return fail_os_at(std::make_error_code(std::errc::file_exists), place);
  };
  auto root = usable(install_folder);
  if (!root) return std::unexpected(root.error());
  if (!*root) return taken(install_folder);
  const auto components = path_components(relative);
  std::filesystem::path current = install_folder;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const bool last = i + 1 == components.size();
    for (int attempt = 0;; ++attempt) {
      if (attempt > kReturnedNameAttempts) return taken(current / std::string(components[i]));
      const std::filesystem::path place =
          current / (attempt == 0 ? std::string(components[i]) : returned_name(components[i], attempt));
      if (last) {
        auto moved = ops.rename_no_replace(from, place);
        if (moved) return {};
        if (moved.error() != std::errc::file_exists) return fail_rename(moved.error(), from, place);
        continue;
      }
      auto folder = usable(place);
      if (!folder) return std::unexpected(folder.error());
      if (*folder) {
        current = place;
        break;
      }
    }
  }
  return {};
}

// Removes the plain folder `rollback`, whose every entry is the launcher's: rollback data read under their
// own name first take the temporary one, which a rollback never reads, and go last, so that a removal cut
// short offers no rollback yet still proves what is left the launcher's.
std::expected<void, InstallationError> remove_kept_version(const std::filesystem::path& rollback,
                                                           std::optional<std::string_view> data_name,
                                                           const FileOps& ops) {
  if (data_name == kRollbackMetadataName) {
    const auto data = rollback / kRollbackMetadataName;
    const auto temporary = rollback / kRollbackMetadataTemporaryName;
    if (auto moved = ops.rename_replacing(data, temporary); !moved) return fail_rename(moved.error(), data, temporary);
  }
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(rollback, error)) {
    if (data_name && entry.path().filename() == kRollbackMetadataTemporaryName) continue;
    auto removed = plain_folder(entry.path()) ? ops.remove_tree(entry.path()) : ops.remove_file(entry.path());
    if (!removed) return fail_os_at(removed.error(), entry.path());
  }
  if (error) return fail_os_at(error, rollback);
  if (auto removed = delete_file_if_present(rollback, kRollbackMetadataTemporaryName, ops); !removed) return removed;
  if (auto removed = ops.remove_empty_folder(rollback); !removed) return fail_os_at(removed.error(), rollback);
  return {};
}

// The bytes of the marker file at `path`, at most as many as `expected`. Opened as a regular file only: a
// FIFO or a device in its place is refused, never read. One byte more than that tells a longer file apart
// without reading all of it: past its bound, it is kWorkAreaOwnerMismatch naming its path (unrecoverable).
std::expected<std::string, InstallationError> read_marker(const std::filesystem::path& path,
                                                          std::string_view expected) {
  auto file = platform::RegularFile::open(path, platform::Links::refuse);
  if (!file) return fail_os_at(file.error(), path);
  auto bytes = platform::read_at_most(file->descriptor(), expected.size() + 1);
  if (!bytes) return fail_os_at(bytes.error(), path);
  if (bytes->size() > expected.size()) return fail_unrecoverable(common::at_path(kWorkAreaOwnerMismatch, path));
  return std::move(*bytes);
}

// The entries the launcher makes at the top of a work area; anything else there is someone else's.
bool work_area_entry(std::string_view name) {
  return name == kWorkAreaMarkerName || name == kBaseFolderName || name == kStagingFolderName ||
         name == kRollbackFolderName || name == kFailedFolderName || name == kSwitchIntentName ||
         name == std::string(kSwitchIntentName) + std::string(kNoteTemporarySuffix);
}

}  // namespace

std::string work_area_marker_text(std::string_view game_id) {
  std::string text = "launcher-update-v1\n";
  text.append(game_id).append("\n");
  return text;
}

std::expected<std::filesystem::path, InstallationError> patch_workspace_path(std::string_view install_folder,
                                                                             std::string_view game_id) {
  const auto components = path_components(install_folder);
  const bool absolute = install_folder.starts_with('/');
  if (components.empty() || (!absolute && components.size() < 2) || holds_nul(install_folder)) {
    return fail_message(std::string(kInstallFolderWithoutParent));
  }
  if (!is_work_area_game_id(game_id)) return fail_message(std::string(kWorkAreaGameIdInvalid));
  std::string parent = absolute ? "/" : "";
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    parent.append(components[i]);
    if (i + 2 < components.size()) parent += '/';
  }
  const std::string name = std::string(kWorkAreaPrefix) + base::sha256_hex(game_id).substr(0, 24);
  return base::join_path(parent, name);
}

std::expected<void, InstallationError> check_workspace_marker(const std::filesystem::path& work_area,
                                                              std::string_view game_id) {
  auto own = platform::entry_status(work_area);
  if (!own) return fail_os_at(own.error(), work_area);
  if (own->type != platform::EntryType::directory || own->reparse_point()) {
    return fail_unrecoverable(std::string(kWorkAreaTypeUnsafe) + "：" + work_area.string());
  }
  const auto marker_path = work_area / kWorkAreaMarkerName;
  auto marker = platform::entry_status(marker_path);
  if (!marker) return fail_os_at(marker.error(), marker_path);
  if (marker->type == platform::EntryType::directory || marker->reparse_point()) {
    return fail_unrecoverable(std::string(kWorkAreaMarkerInvalid) + "：" + marker_path.string());
  }
  const std::string expected = work_area_marker_text(game_id);
  auto bytes = read_marker(marker_path, expected);
  if (!bytes) return std::unexpected(bytes.error());
  if (*bytes != expected) return fail_unrecoverable(kWorkAreaOwnerMismatch);
  return {};
}

std::expected<void, InstallationError> reject_links_in_work_area(const std::filesystem::path& path) {
  return in_work_area(reject_managed_reparse_points(path));
}

std::expected<void, InstallationError> in_work_area(std::expected<void, InstallationError> result) {
  if (!result && result.error().kind == InstallationError::Kind::reparse_point) {
    return fail_unrecoverable(result.error().detail);
  }
  return result;
}

std::expected<std::filesystem::path, InstallationError> ensure_patch_workspace(std::string_view install_folder,
                                                                               std::string_view game_id,
                                                                               const FileOps& ops) {
  auto path = patch_workspace_path(install_folder, game_id);
  if (!path) return path;
  if (auto emptied = remove_emptied_work_area(*path, ops); !emptied) return std::unexpected(emptied.error());
  auto present = work_area_present(*path);
  if (!present) return std::unexpected(present.error());
  if (*present) {
    if (auto owned = check_workspace_marker(*path, game_id); !owned) return std::unexpected(owned.error());
    if (auto clean = reject_links_in_work_area(*path); !clean) return std::unexpected(clean.error());
    return path;
  }
  // A leftover of an interrupted creation goes first.
  const std::filesystem::path pending = pending_path(*path);
  if (auto cleared = remove_pending_work_area(*path, game_id, ops); !cleared) return std::unexpected(cleared.error());
  if (auto made = ops.create_folder(pending); !made) return fail_os_at(made.error(), pending);
  const auto undone = [&](InstallationError error) {
    (void)ops.remove_tree(pending);
    return std::unexpected(std::move(error));
  };
  const auto marker = pending / kWorkAreaMarkerName;
  if (auto written = ops.write_file(marker, work_area_marker_text(game_id)); !written) {
    return undone(InstallationError::os_at(written.error(), marker.string()));
  }
  if (auto flushed = platform::flush_folder(pending); !flushed) {
    return undone(InstallationError::os_at(flushed.error(), pending.string()));
  }
  if (auto moved = ops.rename_no_replace(pending, *path); !moved) {
    return undone(rename_error(moved.error(), pending, *path));
  }
  return path;
}

std::expected<void, InstallationError> reset_managed_path(const std::filesystem::path& path, const FileOps& ops) {
  auto status = platform::entry_status(path);
  if (!status && status.error() != std::errc::no_such_file_or_directory) return fail_os_at(status.error(), path);
  if (status) {
    if (status->reparse_point()) return fail_unrecoverable(std::string(kManagedPathReparsePoint) + path.string());
    if (status->type == platform::EntryType::directory) {
      if (auto clean = reject_links_in_work_area(path); !clean) return clean;
      if (auto removed = ops.remove_tree(path); !removed) return fail_os_at(removed.error(), path);
    } else if (auto removed = ops.remove_file(path); !removed) {
      return fail_os_at(removed.error(), path);
    }
  }
  if (auto made = ops.create_folder(path); !made) return fail_os_at(made.error(), path);
  if (auto removed = ops.remove_tree(path); !removed) return fail_os_at(removed.error(), path);
  return {};
}

std::expected<void, InstallationError> remove_managed_directory(const std::filesystem::path& path, const FileOps& ops) {
  auto status = platform::entry_status(path);
  if (!status) {
    if (status.error() == std::errc::no_such_file_or_directory) return {};
    return fail_os_at(status.error(), path);
  }
  if (status->type != platform::EntryType::directory || status->reparse_point()) {
    return fail_unrecoverable(std::string(kManagedPathTypeInvalid) + path.string());
  }
  if (auto clean = reject_links_in_work_area(path); !clean) return clean;
  if (auto removed = ops.remove_tree(path); !removed) return fail_os_at(removed.error(), path);
  return {};
}

std::expected<void, InstallationError> remove_pending_work_area(const std::filesystem::path& work_area,
                                                                std::string_view game_id, const FileOps& ops) {
  const std::filesystem::path pending = pending_path(work_area);
  auto status = platform::entry_status(pending);
  if (!status) {
    if (status.error() == std::errc::no_such_file_or_directory) return {};
    return fail_os_at(status.error(), pending);
  }
  if (status->type != platform::EntryType::directory || status->reparse_point()) {
    return fail_unrecoverable(std::string(kManagedPathTypeInvalid) + pending.string());
  }
  std::error_code error;
  bool marked = false;
  for (const auto& entry : std::filesystem::directory_iterator(pending, error)) {
    const auto own = platform::entry_status(entry.path());
    if (entry.path().filename() != kWorkAreaMarkerName || !own || own->type != platform::EntryType::regular) {
      return fail_unrecoverable(std::string(kManagedPathTypeInvalid) + entry.path().string());
    }
    // A creation cut short while it wrote the marker leaves only its beginning.
    const std::string expected = work_area_marker_text(game_id);
    auto bytes = read_marker(entry.path(), expected);
    if (!bytes) return std::unexpected(bytes.error());
    if (!expected.starts_with(*bytes)) return fail_unrecoverable(kWorkAreaOwnerMismatch);
    marked = true;
  }
  if (error) return fail_os_at(error, pending);
  if (marked) {
    const auto marker = pending / kWorkAreaMarkerName;
    if (auto removed = ops.remove_file(marker); !removed) return fail_os_at(removed.error(), marker);
  }
  if (auto removed = ops.remove_empty_folder(pending); !removed) return fail_os_at(removed.error(), pending);
  return {};
}

std::expected<void, InstallationError> delete_file_if_present(const std::filesystem::path& folder,
                                                              std::string_view name, const FileOps& ops) {
  const auto path = folder / name;
  auto removed = ops.remove_file(path);
  if (!removed && removed.error() != std::errc::no_such_file_or_directory) return fail_os_at(removed.error(), path);
  return {};
}

namespace {

// Removes the version kept in the rollback folder `rollback`, reading what proves it once. What it cannot
// prove the launcher's goes back into `give_back_to` when given, else refuses the removal.
std::expected<void, InstallationError> clear_rollback_folder(const std::filesystem::path& rollback,
                                                             std::span<const services::VerifiedFile> recorded,
                                                             const std::filesystem::path* give_back_to,
                                                             const FileOps& ops) {
  if (!plain_folder(rollback)) return remove_managed_directory(rollback, ops);
  if (auto clean = reject_links_in_work_area(rollback); !clean) return clean;
  const auto data = kept_version_data(rollback);
  auto found = kept_entries(rollback, {data ? &data->first.files : nullptr, recorded, give_back_to});
  if (!found) return std::unexpected(found.error());
  const auto unproven = [&](const std::string& relative) -> std::expected<void, InstallationError> {
    if (give_back_to == nullptr) return fail_message(std::string(kDirectoryFileCountMismatch));
    return give_back(base::join_path(rollback, relative), *give_back_to, relative, ops);
  };
  for (const auto& relative : found->unproven) {
    if (auto given = unproven(relative); !given) return given;
  }
  // What took the place of a file proven by its bytes is not that file.
  for (const auto& file : found->hashed) {
    auto removed = remove_hashed_file(rollback, file, ops);
    if (!removed) return std::unexpected(removed.error());
    if (*removed || !platform::entry_status(base::join_path(rollback, file.relative))) continue;
    if (auto given = unproven(file.relative); !given) return given;
  }
  return remove_kept_version(rollback, data ? std::optional(data->second) : std::nullopt, ops);
}

}  // namespace

std::expected<void, InstallationError> discard_rollback_folder(const std::filesystem::path& rollback,
                                                               std::span<const services::VerifiedFile> recorded,
                                                               const FileOps& ops) {
  return clear_rollback_folder(rollback, recorded, nullptr, ops);
}

std::expected<bool, InstallationError> work_area_present(const std::filesystem::path& path) {
  std::error_code error;
  (void)std::filesystem::status(path, error);
  if (!error) return true;
  if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) return false;
  return fail_os_at(error, path);
}

std::expected<void, InstallationError> remove_patch_workspace(const services::InstallationRecord& record,
                                                              const FileOps& ops) {
  auto path = patch_workspace_path(record.install_location, record.game_id);
  if (!path) return std::unexpected(path.error());
  if (auto cleared = remove_pending_work_area(*path, record.game_id, ops); !cleared) return cleared;
  auto present = work_area_present(*path);
  if (!present) return std::unexpected(present.error());
  if (!*present) return {};
  auto emptied = remove_emptied_work_area(*path, ops);
  if (!emptied) return std::unexpected(emptied.error());
  if (*emptied) return {};
  if (auto owned = check_workspace_marker(*path, record.game_id); !owned) return owned;
  if (auto clean = reject_links_in_work_area(*path); !clean) return clean;
  if (auto removed = remove_switch_intent(*path, ops); !removed) return removed;
  const std::filesystem::path install = folder_path(record.install_location);
  if (auto removed = clear_rollback_folder(*path / kRollbackFolderName, record.verified_files, &install, ops);
      !removed) {
    return removed;
  }
  platform::test_step("work-area-emptying");
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(*path, error)) {
    const std::string name = entry.path().filename();
    if (name == kWorkAreaMarkerName) continue;
    // Something put at the top of the work area by someone else goes where its owner can see it.
    if (!work_area_entry(name)) {
      if (auto given = give_back(entry.path(), install, name, ops); !given) return given;
      continue;
    }
    auto removed = plain_folder(entry.path()) ? ops.remove_tree(entry.path()) : ops.remove_file(entry.path());
    if (!removed) return fail_os_at(removed.error(), entry.path());
  }
  if (error) return fail_os_at(error, *path);
  // Only the marker is left. Under its pending name the folder is what an interrupted creation leaves, so a
  // removal cut short from here on is finished by the next operation, and none leaves a work area without
  // its marker.
  if (auto moved = ops.rename_no_replace(*path, pending_path(*path)); !moved) {
    return fail_rename(moved.error(), *path, pending_path(*path));
  }
  platform::test_step("work-area-pending");
  return remove_pending_work_area(*path, record.game_id, ops);
}

std::expected<std::vector<std::string>, InstallationError> entries_beside_version(const std::filesystem::path& folder,
                                                                                  const FilesManifest& files) {
  auto found = kept_entries(folder, {&files, {}});
  if (!found) return std::unexpected(found.error());
  return std::move(found->unproven);
}

bool rollback_data_present(const services::InstallationRecord& record) {
  auto path = patch_workspace_path(record.install_location, record.game_id);
  if (!path) return false;
  // Looked at as a rollback reads it: a link at the name, or a file past the bound, would only be refused.
  auto file = platform::RegularFile::open(*path / kRollbackFolderName / kRollbackMetadataName, platform::Links::refuse);
  return file && file->size() <= kMaxRollbackMetadataBytes;
}

}  // namespace launcher::installation
