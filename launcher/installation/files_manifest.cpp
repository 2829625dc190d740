/*
 * Reads, writes, checks and loads files.json manifests. parse_files_manifest parses the text
 * strictly and hands the JSON to files_manifest_from_json, which checks only shape and member
 * types. validate_files_manifest then applies the content rules to the result. read_files_manifest
 * chains these after proving the file's bytes hash to the expected digest.
 * files_manifest_entry_to_verified_file turns checked entries into services::VerifiedFile records;
 * every shape or type failure yields the single kFilesManifestFormatInvalid message.
 */
#include "launcher/installation/files_manifest.hpp"

#include <cstdint>
#include <limits>
#include <set>

#include "base/sha256.hpp"
#include "base/strict_json.hpp"
#include "launcher/installation/file_checks.hpp"
#include "platform/entry_status.hpp"
#include "platform/regular_file.hpp"

namespace launcher::installation {
namespace {

using Json = nlohmann::ordered_json;

// Pointer into `object` for member `key`, or nullptr when it is absent; the pointer lives only as
// long as `object`.
const Json* member(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Fails when the member is missing or not a string; `out` is written only on success.
bool read_string(const Json& object, const char* key, std::string& out) {
  const Json* value = member(object, key);
  if (!value || !value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

// Accepts only JSON unsigned integers, so -1, 1.0 and "1" all fail here; `out` is written before
// the range test, so a false return may leave it holding the too-large value.
bool read_unsigned(const Json& object, const char* key, std::uint64_t max, std::uint64_t& out) {
  const Json* value = member(object, key);
  if (!value || !value->is_number_unsigned()) return false;
  out = value->get<std::uint64_t>();
  return out <= max;
}

}  // namespace

// Text that parse_strict_json refuses gives the format message, never the parser's own detail; the
// tests show a byte-order mark, trailing text and duplicate members among these.
std::expected<FilesManifest, InstallationError> parse_files_manifest(std::string_view text) {
  auto json = base::parse_strict_json(text);
  if (!json) return fail_message(std::string(kFilesManifestFormatInvalid));
  return files_manifest_from_json(*json);
}

// ordered_json keeps insertion order, so members come out as schemaVersion, applicationVersion,
// files, and each entry as relativePath, size, sha256.
Json files_manifest_to_json(const FilesManifest& manifest) {
  Json files = Json::array();
  for (const auto& file : manifest.files) {
    files.push_back(Json{{"relativePath", file.relative_path}, {"size", file.size}, {"sha256", file.sha256}});
  }
  return Json{{"schemaVersion", manifest.schema_version},
              {"applicationVersion", manifest.application_version},
              {"files", std::move(files)}};
}

std::expected<FilesManifest, InstallationError> files_manifest_from_json(const Json& root) {
  const auto invalid = [] { return fail_message(std::string(kFilesManifestFormatInvalid)); };
  const Json* json = &root;
  if (!json->is_object()) return invalid();
  FilesManifest manifest;
  std::uint64_t schema = 0;
  // schemaVersion is capped at the uint32 maximum so the narrowing cast below is exact; 4294967296
  // fails here as a format error, not a content one.
  if (!read_unsigned(*json, "schemaVersion", std::numeric_limits<std::uint32_t>::max(), schema) ||
      !read_string(*json, "applicationVersion", manifest.application_version))
    return invalid();
  manifest.schema_version = static_cast<std::uint32_t>(schema);
  const Json* files = member(*json, "files");
  if (!files || !files->is_array()) return invalid();
  manifest.files.reserve(files->size());
  for (const auto& item : *files) {
    ManifestFile file;
    // A single non-object item or a missing or mistyped member fails the whole manifest; no
    // partial list is returned.
    if (!item.is_object() || !read_string(item, "relativePath", file.relative_path) ||
        !read_unsigned(item, "size", std::numeric_limits<std::uint64_t>::max(), file.size) ||
        !read_string(item, "sha256", file.sha256))
      return invalid();
    manifest.files.push_back(std::move(file));
  }
  return manifest;
}

std::expected<void, InstallationError> validate_files_manifest(const FilesManifest& manifest,
                                                               std::string_view expected_application_version) {
  // The whole-manifest rules come before any entry is looked at, so an empty file list gives the
  // content message, not the entry one.
  if (manifest.schema_version != 1 || manifest.application_version != expected_application_version ||
      manifest.files.empty())
    return fail_message(std::string(kFilesManifestContentInvalid));
  std::set<std::string_view> seen;
  for (const auto& file : manifest.files) {
    // Entries are checked in list order and the first bad one decides. The size cap is the int64
    // maximum because the later conversion to VerifiedFile casts to int64: 9223372036854775808 is
    // refused. `seen` holds views into manifest.files, so duplicates match byte for byte.
    if (!is_safe_relative_path(file.relative_path) ||
        file.size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
        !base::is_sha256_hex(file.sha256) || !seen.insert(file.relative_path).second)
      return fail_message(std::string(kFilesManifestEntryInvalid));
  }
  return {};
}

std::expected<FilesManifest, InstallationError> read_files_manifest(const std::filesystem::path& path,
                                                                    std::string_view expected_sha256,
                                                                    std::string_view expected_application_version) {
  // One read serves both the digest and the parse, so the text parsed is the text proven.
  auto file = platform::RegularFile::open(path);
  // A missing or unopenable file gives its OS error before the expected digest is even checked.
  if (!file) return fail_os_at(file.error(), path);
  if (!base::is_sha256_hex(expected_sha256)) return fail_message(std::string(kFileSha256Invalid));
  // The read is bounded by kMaxFilesManifestBytes (16 << 20, i.e. 16777216 bytes).
  auto text = file->read(kMaxFilesManifestBytes);
  if (!text) return fail_os_at(text.error(), path);
  // The digest is taken over exactly the bytes parsed next, so a file changed after reading cannot
  // slip through.
  if (base::sha256_hex(*text) != expected_sha256) return fail_message(std::string(kFileSha256Mismatch));
  auto manifest = parse_files_manifest(*text);
  if (!manifest) return manifest;
  if (auto valid = validate_files_manifest(*manifest, expected_application_version); !valid)
    return std::unexpected(valid.error());
  return manifest;
}

// The int64 cast is exact only for sizes validate_files_manifest accepted, so pass only validated
// files.
std::vector<services::VerifiedFile> files_manifest_entry_to_verified_file(std::span<const ManifestFile> files) {
  std::vector<services::VerifiedFile> verified;
  verified.reserve(files.size());
  for (const auto& file : files)
    verified.push_back({file.relative_path, static_cast<std::int64_t>(file.size), file.sha256});
  return verified;
}

}  // namespace launcher::installation
