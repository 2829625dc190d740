// The rollback data file ".launcher-rollback.json": which installation the version in the rollback folder
// belonged to, and its files. Written by the patch update and the rollback, read by the rollback.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/installation/file_ops.hpp"
#include "launcher/installation/files_manifest.hpp"
#include "launcher/installation/installation_error.hpp"
#include "launcher/services/installation_records.hpp"

namespace launcher::installation {

inline constexpr std::string_view kRollbackMetadataTemporaryName = ".launcher-rollback.json.tmp";
inline constexpr std::string_view kRollbackMetadataInvalid = "回滚元数据无效";
// The folder it lies in can be written by the user; a larger file is refused before it is read.
inline constexpr std::uint64_t kMaxRollbackMetadataBytes = 64u << 20;

struct RollbackMetadata {
  std::string game_id;            // "gameId"
  std::string release_id;         // "releaseId"
  std::string installed_version;  // "installedVersion"
  std::string install_location;   // "installLocation"
  std::string entry_executable;   // "entryExecutable"
  std::string inno_app_id;        // "innoAppId"
  std::int64_t verified_at = 0;   // "verifiedAt"
  FilesManifest files;            // "files"
  // "uninstallerFiles": the uninstaller's files kept beside the listed ones (relativePath, size, sha256), as
  // they were when the version was kept. Data of earlier launchers have none (nothing).
  std::optional<std::vector<ManifestFile>> uninstaller_files;

  bool operator==(const RollbackMetadata&) const = default;
};

// The rollback data of the version that `record` describes, with `files` as its file list and, when known,
// its uninstaller's files.
RollbackMetadata rollback_metadata_of(const services::InstallationRecord& record, FilesManifest files,
                                      std::optional<std::vector<ManifestFile>> uninstaller_files = std::nullopt);

// The uninstaller's files `support` (canonical paths inside the canonical folder of `install_folder`, as
// collect_inno_support_files gives them), each with its path relative to the folder and the size and SHA-256
// it has now. OS errors are passed on, naming the path.
std::expected<std::vector<ManifestFile>, InstallationError> uninstaller_files_as_found(
    const std::filesystem::path& install_folder, std::span<const std::filesystem::path> support);

// The record that the metadata describe, with its files as verified files and `verified_at`.
services::InstallationRecord record_from_rollback_metadata(const RollbackMetadata& metadata, std::int64_t verified_at);

// The file's text: one JSON object without white space, members in the order of RollbackMetadata. Fails
// with the serialiser's text (a text that is not UTF-8).
std::expected<std::string, InstallationError> serialize_rollback_metadata(const RollbackMetadata& metadata);

// Reads rollback data, which come from a folder the user can write: one JSON object holding each of the
// eight members once with its type (verifiedAt a signed 64-bit integer, files a files.json object), and
// uninstallerFiles when present (an array of files as in files.json); others are ignored. Refused with kRollbackMetadataInvalid also when an id fails validate_identifier, the version
// is empty, the entry program is not a relative path inside the folder, the AppId is empty or holds "\" or
// "/", a text holds NUL, or a file has an unsafe path, a size above 2^63 - 1 or a digest that is not 64
// lower-case hex digits (an uninstaller's file as well). Everything that write_rollback_metadata writes for a
// saved record is accepted.
std::expected<RollbackMetadata, InstallationError> parse_rollback_metadata(std::string_view text);

// The same two for the rollback data as one JSON value inside other JSON (a switch's note); the reading
// fails with kRollbackMetadataInvalid as above.
nlohmann::ordered_json rollback_metadata_to_json(const RollbackMetadata& metadata);
std::expected<RollbackMetadata, InstallationError> rollback_metadata_from_json(const nlohmann::ordered_json& json);

// Opens the file at `path` (a regular file, not through a link at the name; else its OS error or the file
// door's refusal, naming the path) and parses it as above; a file larger than kMaxRollbackMetadataBytes is
// kRollbackMetadataInvalid + "：" + its path, read no further than the limit.
std::expected<RollbackMetadata, InstallationError> read_rollback_metadata(const std::filesystem::path& path);

// Writes the rollback data of `record` with `files` into `folder`: first as kRollbackMetadataTemporaryName
// (flushed), then renamed over kRollbackMetadataName, so an earlier file stays whole until it is replaced.
// On any failure the temporary file is removed again (an OS error of its own with the path it met, or the
// serialiser's text).
std::expected<void, InstallationError> write_rollback_metadata(const std::filesystem::path& folder,
                                                               const services::InstallationRecord& record,
                                                               const FilesManifest& files, const FileOps& ops = {});
// The same for rollback data as they are, uninstallerFiles included.
std::expected<void, InstallationError> write_rollback_metadata(const std::filesystem::path& folder,
                                                               const RollbackMetadata& metadata,
                                                               const FileOps& ops = {});

}  // namespace launcher::installation
