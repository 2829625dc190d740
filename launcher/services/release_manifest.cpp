/*
 * Reads the platform's release answer into a ResourceManifestResponse and picks one downloadable
 * file out of it. read_resource_manifest_response parses the body strictly, then read_manifest
 * walks the release object. It hands each file description to read_artifact and each patch to
 * read_patch, which reuses read_artifact for the patch's base files; the first member that fails
 * stops the reading with its reason. fetch_resource_manifest makes the signed request and turns
 * any reading failure into one invalid-answer error. select_release_artifact checks the release
 * id, searches with lookup_artifact and refuses a digest that is not lower-case hex, and
 * find_release_artifact chains the fetch and the selection.
 */
#include "launcher/services/release_manifest.hpp"

#include "base/error.hpp"
#include "base/sha256.hpp"
#include "base/strict_json.hpp"
#include "launcher/services/answer_reading.hpp"

namespace launcher::services {
namespace {

using answer_reading::Json;
namespace read = answer_reading;

// Reads one file description; `what` only names the value in the not-an-object error. resourceId,
// relativePath, size and sha256 must be present. An absent or null type or pieceSize reads as
// nullopt, and an absent pieces list reads as an empty vector, while a null or mixed list is
// refused. size is a signed 64-bit integer, so a negative size passes here, and sha256 may be any
// text at this stage.
std::expected<ResourceArtifact, std::string> read_artifact(const Json& value, std::string_view what) {
  TRY(read::object_value(value, what));
  ResourceArtifact artifact;
  TRY_ASSIGN(artifact.resource_id, read::required_text(value, "resourceId"));
  TRY_ASSIGN(artifact.type, read::optional_text(value, "type"));
  TRY_ASSIGN(artifact.relative_path, read::required_text(value, "relativePath"));
  TRY_ASSIGN(artifact.size, read::required_signed(value, "size"));
  TRY_ASSIGN(artifact.sha256, read::required_text(value, "sha256"));
  // Accepts the whole unsigned 64-bit range, up to 18446744073709551615 as the tests check.
  TRY_ASSIGN(artifact.piece_size, read::optional_whole(value, "pieceSize"));
  TRY_ASSIGN(artifact.pieces, read::optional_text_list(value, "pieces"));
  return artifact;
}

// Reads one patch: its version members, its own file fields, and a nested baseFiles description
// read by read_artifact. baseFilesSha256 is kept as the text that came.
std::expected<ResourcePatch, std::string> read_patch(const Json& value) {
  TRY(read::object_value(value, "a patch"));
  ResourcePatch patch;
  TRY_ASSIGN(patch.resource_id, read::required_text(value, "resourceId"));
  TRY_ASSIGN(patch.format, read::required_text(value, "format"));
  TRY_ASSIGN(patch.tool_version, read::required_text(value, "toolVersion"));
  TRY_ASSIGN(patch.from_version, read::required_text(value, "fromVersion"));
  TRY_ASSIGN(patch.to_version, read::required_text(value, "toVersion"));
  TRY_ASSIGN(patch.base_files_sha256, read::required_text(value, "baseFilesSha256"));
  // The member must exist here; read_artifact then checks that it is an object.
  TRY_ASSIGN(const Json* base_files, read::required(value, "baseFiles"));
  TRY_ASSIGN(patch.base_files, read_artifact(*base_files, "`baseFiles`"));
  TRY_ASSIGN(patch.relative_path, read::required_text(value, "relativePath"));
  TRY_ASSIGN(patch.size, read::required_signed(value, "size"));
  TRY_ASSIGN(patch.sha256, read::required_text(value, "sha256"));
  TRY_ASSIGN(patch.piece_size, read::optional_whole(value, "pieceSize"));
  TRY_ASSIGN(patch.pieces, read::optional_text_list(value, "pieces"));
  return patch;
}

// Reads the release members in a fixed order and ignores unknown ones, such as the tests' "title".
// resources and patches must both be present arrays but may be empty, and one bad element fails
// the whole release.
std::expected<ResourceManifest, std::string> read_manifest(const Json& value) {
  TRY(read::object_value(value, "`release`"));
  ResourceManifest manifest;
  TRY_ASSIGN(manifest.application_version, read::required_text(value, "applicationVersion"));
  TRY_ASSIGN(const Json* installation, read::required(value, "installation"));
  TRY(read::object_value(*installation, "`installation`"));
  TRY_ASSIGN(manifest.installation.installer_type, read::required_text(*installation, "installerType"));
  TRY_ASSIGN(manifest.installation.inno_app_id, read::required_text(*installation, "innoAppId"));
  TRY_ASSIGN(manifest.installation.entry_executable, read::required_text(*installation, "entryExecutable"));
  TRY_ASSIGN(const Json* installed_files, read::required(value, "installedFiles"));
  TRY_ASSIGN(manifest.installed_files, read_artifact(*installed_files, "`installedFiles`"));
  TRY_ASSIGN(const Json* resources, read::list(value, "resources", false));
  // Elements keep the answer's order, which lookup_artifact relies on when ids repeat.
  for (const auto& item : *resources) {
    TRY_ASSIGN(auto artifact, read_artifact(item, "a resource"));
    manifest.resources.push_back(std::move(artifact));
  }
  TRY_ASSIGN(const Json* patches, read::list(value, "patches", false));
  for (const auto& item : *patches) {
    TRY_ASSIGN(auto patch, read_patch(item));
    manifest.patches.push_back(std::move(patch));
  }
  return manifest;
}

// Presents a patch's own file as a file of type "patch", so downloading a patch uses the same
// fields as any other file. The version and base-file members are left out.
ResourceArtifact patch_as_artifact(const ResourcePatch& patch) {
  return ResourceArtifact{patch.resource_id, "patch",          patch.relative_path, patch.size,
                          patch.sha256,      patch.piece_size, patch.pieces};
}

// Returns a copy of the first match in this order: resources, then for each patch its own id
// before its base_files id, then installed_files. For example, with patches [A on base B, B], id B
// yields A's base files, because A is scanned first. Ids compare exactly, so "SETUP" does not find
// "setup".
std::expected<ResourceArtifact, CommandError> lookup_artifact(const ResourceManifest& release,
                                                              std::string_view resource_id) {
  for (const auto& artifact : release.resources) {
    if (artifact.resource_id == resource_id) return artifact;
  }
  for (const auto& patch : release.patches) {
    if (patch.resource_id == resource_id) return patch_as_artifact(patch);
    if (patch.base_files.resource_id == resource_id) return patch.base_files;
  }
  if (release.installed_files.resource_id == resource_id) return release.installed_files;
  // No file of the release carries the id.
  return std::unexpected(error_download_authority_failed(std::string(kReleaseFileMissing)));
}

}  // namespace

// A parse failure returns the strict parser's message. The top level must then be an object
// holding releaseId text and a release object; other top-level members, such as schemaVersion, are
// ignored.
std::expected<ResourceManifestResponse, std::string> read_resource_manifest_response(std::string_view body) {
  auto parsed = base::parse_strict_json(body);
  if (!parsed) return std::unexpected(parsed.error().message);
  const Json& value = *parsed;
  TRY(read::object_value(value, "the answer"));
  ResourceManifestResponse answer;
  TRY_ASSIGN(answer.release_id, read::required_text(value, "releaseId"));
  TRY_ASSIGN(const Json* release, read::required(value, "release"));
  TRY_ASSIGN(answer.release, read_manifest(*release));
  return answer;
}

std::expected<ResourceManifestResponse, CommandError> fetch_resource_manifest(const AuthorityAccess& access,
                                                                              std::string_view game_id) {
  // game_id goes into the path as given, so "g1" requests /v1/games/g1/resources.
  const std::string path = "/v1/games/" + std::string(game_id) + "/resources";
  auto body = device_signed_get(access, path, kResourceService);
  // Request and signing errors pass through unchanged.
  if (!body) return std::unexpected(body.error());
  auto answer = read_resource_manifest_response(*body);
  // The reading's reason is dropped; the caller only sees the service's invalid-answer message.
  if (!answer) return std::unexpected(error_download_authority_failed(std::string(kResourceService.invalid)));
  return std::move(*answer);
}

std::expected<ResourceArtifact, CommandError> select_release_artifact(const ResourceManifestResponse& answer,
                                                                      std::string_view release_id,
                                                                      std::string_view resource_id) {
  // The release id is checked first, so a changed release reports kReleaseChanged even when the id
  // would also be missing.
  if (answer.release_id != release_id) return std::unexpected(error_download_authority_failed(std::string(kReleaseChanged)));
  TRY_ASSIGN(ResourceArtifact found, lookup_artifact(answer.release, resource_id));
  // A download stores the digest as it came, and a task row holds only lower-case digests.
  if (!base::is_sha256_hex(found.sha256)) {
    // This applies only to the file asked for; the other files of the same answer can still be
    // selected.
    return std::unexpected(error_download_authority_failed(std::string(kResourceService.invalid)));
  }
  return found;
}

std::expected<ResourceArtifact, CommandError> find_release_artifact(const AuthorityAccess& access, std::string_view game_id,
                                                                    std::string_view release_id,
                                                                    std::string_view resource_id) {
  // Each call makes a fresh request; no answer is kept between calls.
  auto answer = fetch_resource_manifest(access, game_id);
  if (!answer) return std::unexpected(answer.error());
  return select_release_artifact(*answer, release_id, resource_id);
}

}  // namespace launcher::services
