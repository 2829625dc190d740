/*
 * Moves rollback data between a RollbackMetadata value, its JSON form and the file in the rollback
 * folder. Writing goes through rollback_metadata_of, rollback_metadata_to_json and
 * serialize_rollback_metadata, then writes a temporary file and renames it over the final name.
 * Reading goes through read_rollback_metadata, parse_rollback_metadata and
 * rollback_metadata_from_json. The last of these checks each member's JSON type first and then
 * runs valid_metadata over the whole result. Every parse or rule failure yields the bare
 * kRollbackMetadataInvalid text. record_from_rollback_metadata and uninstaller_files_as_found link
 * the data to installation records and to the files on disk.
 */
#include "launcher/installation/rollback_metadata.hpp"

#include <limits>

#include "base/sha256.hpp"
#include "base/strict_json.hpp"
#include "launcher/common/path_text.hpp"
#include "launcher/installation/file_checks.hpp"
#include "launcher/installation/path_components.hpp"
#include "launcher/installation/work_area.hpp"
#include "launcher/services/answer_reading.hpp"
#include "launcher/services/command_error.hpp"
#include "platform/entry_status.hpp"
#include "platform/regular_file.hpp"
#include "platform/file.hpp"

namespace launcher::installation {
namespace {

using Json = nlohmann::ordered_json;

// Shared failure for every parse and validation rule, so a refusal never names the member that
// broke it.
std::unexpected<InstallationError> invalid() { return fail_message(std::string(kRollbackMetadataInvalid)); }

// False when the key is absent, is not a string, or its text holds a NUL. On a NUL, out has
// already been overwritten, but callers then discard the whole value.
bool read_text(const Json& object, const char* key, std::string& out) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return false;
  out = found->get<std::string>();
  return !holds_nul(out);
}

// Non-empty and free of both slash kinds: "{Game One}" passes, while "a/b" and "a\b" fail.
bool valid_app_id(std::string_view app_id) {
  return !app_id.empty() && app_id.find_first_of("\\/") == std::string_view::npos;
}

// Rules beyond the JSON types, run once every member is read. The same file rules apply to the
// main list and to the uninstaller's list.
bool valid_metadata(const RollbackMetadata& m) {
  if (!services::validate_identifier(m.game_id, services::kGameIdLabel) ||
      !services::validate_identifier(m.release_id, services::kReleaseIdLabel) || m.installed_version.empty() ||
      m.install_location.empty() || !valid_app_id(m.inno_app_id)) {
    return false;
  }
  // The entry program must give a non-empty relative path; a failed or empty result refuses the
  // data.
  const auto entry = entry_relative_path(m.entry_executable);
  if (!entry || entry->empty()) return false;
  // applicationVersion may be empty but must not hold a NUL.
  if (holds_nul(m.files.application_version)) return false;
  const auto valid_file = [](const ManifestFile& file) {
    return is_safe_relative_path(file.relative_path) && !holds_nul(file.relative_path) &&
           file.size <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
           base::is_sha256_hex(file.sha256);
  };
  for (const auto& file : m.files.files) {
    if (!valid_file(file)) return false;
  }
  // An absent uninstaller list is checked as an empty one, so it always passes.
  for (const auto& file : m.uninstaller_files.value_or(std::vector<ManifestFile>{})) {
    if (!valid_file(file)) return false;
  }
  return true;
}

constexpr const char* kUninstallerFilesKey = "uninstallerFiles";

}  // namespace

RollbackMetadata rollback_metadata_of(const services::InstallationRecord& record, FilesManifest files,
                                      std::optional<std::vector<ManifestFile>> uninstaller_files) {
  return {record.game_id,          record.release_id,  record.installed_version, record.install_location,
          record.entry_executable, record.inno_app_id, record.verified_at,       std::move(files),
          std::move(uninstaller_files)};
}

std::expected<std::vector<ManifestFile>, InstallationError> uninstaller_files_as_found(
    const std::filesystem::path& install_folder, std::span<const std::filesystem::path> support) {
  // The root is made canonical so that its component count lines up with the canonical support
  // paths; a failure is reported at install_folder.
  auto root = platform::canonical_path(install_folder);
  if (!root) return fail_os_at(root.error(), install_folder);
  // Number of leading components to strip from each support path. This assumes every support path
  // lies inside the root.
  const auto outer = path_components(root->native()).size();
  std::vector<ManifestFile> found;
  for (const auto& path : support) {
    const auto inner = path_components(path.native());
    std::string relative;
    // Joins the components past the root with "/". For example, root /apps/game and path
    // /apps/game/sub/unins000.exe give "sub/unins000.exe".
    for (std::size_t i = outer; i < inner.size(); ++i) relative.append(relative.empty() ? "" : "/").append(inner[i]);
    auto opened = platform::RegularFile::open(path);
    if (!opened) return fail_os_at(opened.error(), path);
    base::Sha256 state;
    // The byte count that feed_sha256 returns becomes the size, so the size and the digest come
    // from the same read.
    auto read = opened->feed_sha256(state);
    if (!read) return fail_os_at(read.error(), path);
    found.push_back({std::move(relative), *read, state.finish_hex()});
  }
  return found;
}

// verified_at comes from the caller, not from metadata.verified_at, and uninstaller_files are not
// carried into the record.
services::InstallationRecord record_from_rollback_metadata(const RollbackMetadata& metadata, std::int64_t verified_at) {
  services::InstallationRecord record;
  record.game_id = metadata.game_id;
  record.release_id = metadata.release_id;
  record.installed_version = metadata.installed_version;
  record.install_location = metadata.install_location;
  record.entry_executable = metadata.entry_executable;
  record.inno_app_id = metadata.inno_app_id;
  record.verified_at = verified_at;
  record.verified_files = files_manifest_entry_to_verified_file(metadata.files.files);
  return record;
}

nlohmann::ordered_json rollback_metadata_to_json(const RollbackMetadata& m) {
  Json json{{"gameId", m.game_id},
            {"releaseId", m.release_id},
            {"installedVersion", m.installed_version},
            {"installLocation", m.install_location},
            {"entryExecutable", m.entry_executable},
            {"innoAppId", m.inno_app_id},
            {"verifiedAt", m.verified_at},
            {"files", files_manifest_to_json(m.files)}};
  // Only when known, so that data of an earlier launcher are written back as they were read.
  if (m.uninstaller_files) {
    // Reuses the manifest serialiser for the entry format and keeps only its "files" array; the 0
    // and the empty version are thrown away.
    json[kUninstallerFilesKey] = files_manifest_to_json(FilesManifest{0, {}, *m.uninstaller_files})["files"];
  }
  return json;
}

std::expected<std::string, InstallationError> serialize_rollback_metadata(const RollbackMetadata& m) {
  try {
    return rollback_metadata_to_json(m).dump();
  } catch (const std::exception& error) {
    return fail_message(error.what());
  }
}

std::expected<RollbackMetadata, InstallationError> rollback_metadata_from_json(const Json& json) {
  if (!json.is_object()) return invalid();
  RollbackMetadata m;
  if (!read_text(json, "gameId", m.game_id) || !read_text(json, "releaseId", m.release_id) ||
      !read_text(json, "installedVersion", m.installed_version) ||
      !read_text(json, "installLocation", m.install_location) ||
      !read_text(json, "entryExecutable", m.entry_executable) || !read_text(json, "innoAppId", m.inno_app_id)) {
    return invalid();
  }
  // Must be a signed 64-bit integer: a text "1" or the value 2^63 is refused.
  const auto verified_at = services::answer_reading::required_signed(json, "verifiedAt");
  if (!verified_at) return invalid();
  m.verified_at = *verified_at;
  const auto files = json.find("files");
  if (files == json.end()) return invalid();
  auto manifest = files_manifest_from_json(*files);
  if (!manifest) return invalid();
  m.files = std::move(*manifest);
  if (const auto uninstaller = json.find(kUninstallerFilesKey); uninstaller != json.end()) {
    // Read as the file list of a files.json object, whose entry rules they share.
    auto listed = files_manifest_from_json(Json{{"schemaVersion", 1u}, {"applicationVersion", ""}, {"files", *uninstaller}});
    // Any failure of the wrapped list refuses the whole data, for example an object instead of an
    // array or an entry without a size.
    if (!listed) return invalid();
    m.uninstaller_files = std::move(listed->files);
  }
  // Checked last, so a value is returned only once every member has been read and every rule
  // holds.
  if (!valid_metadata(m)) return invalid();
  return m;
}

std::expected<RollbackMetadata, InstallationError> parse_rollback_metadata(std::string_view text) {
  auto json = base::parse_strict_json(text);
  if (!json) return invalid();
  return rollback_metadata_from_json(*json);
}

std::expected<RollbackMetadata, InstallationError> read_rollback_metadata(const std::filesystem::path& path) {
  // The name is the launcher's own, in its work area: a link there is refused, never followed.
  auto file = platform::RegularFile::open(path, platform::Links::refuse);
  if (!file) return fail_os_at(file.error(), path);
  const auto past_bound = [&] { return fail_message(common::at_path(kRollbackMetadataInvalid, path)); };
  // Refused on the reported size before anything is read. The read itself is also bounded, and its
  // file_too_large result gets the same refusal.
  if (file->size() > kMaxRollbackMetadataBytes) return past_bound();
  auto text = file->read(kMaxRollbackMetadataBytes);
  if (!text && text.error() == std::errc::file_too_large) return past_bound();
  if (!text) return fail_os_at(text.error(), path);
  return parse_rollback_metadata(*text);
}

std::expected<void, InstallationError> write_rollback_metadata(const std::filesystem::path& folder,
                                                               const services::InstallationRecord& record,
                                                               const FilesManifest& files, const FileOps& ops) {
  return write_rollback_metadata(folder, rollback_metadata_of(record, files), ops);
}

std::expected<void, InstallationError> write_rollback_metadata(const std::filesystem::path& folder,
                                                               const RollbackMetadata& metadata, const FileOps& ops) {
  auto text = serialize_rollback_metadata(metadata);
  if (!text) return std::unexpected(text.error());
  // Both names lie in the same folder, so the rename stays within one file system.
  const auto temporary = folder / kRollbackMetadataTemporaryName;
  const auto path = folder / kRollbackMetadataName;
  auto written = ops.write_file(temporary, *text);
  if (!written) {
    // A stray temporary file would fail every later check of the folder's files.
    (void)ops.remove_file(temporary);
    return fail_os_at(written.error(), temporary);
  }
  // A failed rename leaves the earlier file untouched; the temporary file is still removed.
  if (auto moved = ops.rename_replacing(temporary, path); !moved) {
    (void)ops.remove_file(temporary);
    return fail_rename(moved.error(), temporary, path);
  }
  return {};
}

}  // namespace launcher::installation
