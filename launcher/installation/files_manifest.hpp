// files.json: the list of files that an application release installs, with their sizes and SHA-256.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/installation/installation_error.hpp"
#include "launcher/services/installation_records.hpp"

namespace launcher::installation {

// The longest files.json the launcher fetches or reads back.
inline constexpr std::size_t kMaxFilesManifestBytes = 16 << 20;

inline constexpr std::string_view kFilesManifestFormatInvalid = "files.json 格式无效";
inline constexpr std::string_view kFilesManifestContentInvalid = "files.json 版本或内容无效";
inline constexpr std::string_view kFilesManifestEntryInvalid = "files.json 文件项无效";

struct ManifestFile {
  std::string relative_path;  // "relativePath"
  std::uint64_t size = 0;     // "size"
  std::string sha256;         // "sha256"

  bool operator==(const ManifestFile&) const = default;
};

struct FilesManifest {
  std::uint32_t schema_version = 0;  // "schemaVersion"
  std::string application_version;   // "applicationVersion"
  std::vector<ManifestFile> files;    // "files"

  bool operator==(const FilesManifest&) const = default;
};

// One JSON object of the files.json form, with only white space around it: each of the three members
// (and of the three members of every file) present exactly once and of its type (unsigned integers for
// schemaVersion and size, strings, an array of objects); other members are ignored. Anything else fails
// with kFilesManifestFormatInvalid.
std::expected<FilesManifest, InstallationError> parse_files_manifest(std::string_view text);

// The same reading of a value already parsed (the files.json object inside other JSON).
std::expected<FilesManifest, InstallationError> files_manifest_from_json(const nlohmann::ordered_json& json);

// The manifest as its JSON object: schemaVersion, applicationVersion, files (relativePath, size, sha256).
nlohmann::ordered_json files_manifest_to_json(const FilesManifest& manifest);

// The content rules: schemaVersion 1, the application version equal byte for byte and at least one file,
// else kFilesManifestContentInvalid; then, in list order, a safe relative path seen for the first time
// (case-sensitive), a size of at most 2^63 - 1 and 64 lower-case hex digits, else
// kFilesManifestEntryInvalid.
std::expected<void, InstallationError> validate_files_manifest(const FilesManifest& manifest,
                                                               std::string_view expected_application_version);

// Reads files.json from disk: a file that cannot be opened gives its OS error; then its SHA-256 must be
// `expected_sha256` (the messages of verify_file_size_and_sha256), and the same bytes are parsed and
// validated as above.
std::expected<FilesManifest, InstallationError> read_files_manifest(const std::filesystem::path& path,
                                                                    std::string_view expected_sha256,
                                                                    std::string_view expected_application_version);

// The files of a validated manifest as verified files, in their order.
std::vector<services::VerifiedFile> files_manifest_entry_to_verified_file(std::span<const ManifestFile> files);

}  // namespace launcher::installation
