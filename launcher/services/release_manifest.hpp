// A game's current release as the platform describes it (GET /v1/games/{gameId}/resources), and the lookup of
// one downloadable file in it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/services/command_error.hpp"
#include "launcher/services/platform_requests.hpp"

namespace launcher::services {

inline constexpr std::string_view kReleaseChanged = "资源版本已变更，请刷新后重试。";
inline constexpr std::string_view kReleaseFileMissing = "下载资源不存在。";

// One downloadable file. Values are as the platform sent them; their consumers check what they need (a
// negative size among them).
struct ResourceArtifact {
  std::string resource_id;
  std::optional<std::string> type;
  std::string relative_path;
  std::int64_t size = 0;
  std::string sha256;
  std::optional<std::uint64_t> piece_size;  // none: the default piece size
  std::vector<std::string> pieces;          // SHA-256 of each piece, in order; may be empty

  bool operator==(const ResourceArtifact&) const = default;
};

struct ReleaseInstallation {
  std::string installer_type;
  std::string inno_app_id;
  std::string entry_executable;

  bool operator==(const ReleaseInstallation&) const = default;
};

// A direct patch; the fields from `relative_path` on describe the patch file itself.
struct ResourcePatch {
  std::string resource_id;
  std::string format;
  std::string tool_version;
  std::string from_version;
  std::string to_version;
  std::string base_files_sha256;
  ResourceArtifact base_files;
  std::string relative_path;
  std::int64_t size = 0;
  std::string sha256;
  std::optional<std::uint64_t> piece_size;
  std::vector<std::string> pieces;

  bool operator==(const ResourcePatch&) const = default;
};

struct ResourceManifest {
  std::string application_version;
  ReleaseInstallation installation;
  ResourceArtifact installed_files;
  std::vector<ResourceArtifact> resources;
  std::vector<ResourcePatch> patches;
};

struct ResourceManifestResponse {
  std::string release_id;
  ResourceManifest release;
};

// Reads an answer under the reading rules (exactly one JSON object; duplicate keys, numbers of another kind and
// trailing text refused). The error is a short English reason, for tests and diagnostics.
std::expected<ResourceManifestResponse, std::string> read_resource_manifest_response(std::string_view body);

// The device-signed GET of the game's release description, read as above; an answer that does not read gives
// DOWNLOAD_AUTHORITY_FAILED "资源服务响应无效。". `game_id` has been validated by the caller.
std::expected<ResourceManifestResponse, CommandError> fetch_resource_manifest(const AuthorityAccess& access,
                                                                              std::string_view game_id);

// The file `resource_id` of release `release_id`: kReleaseChanged when the answer names another release; then
// the first of `resources` with that id; else the first patch whose own id (as a file of type "patch") or whose
// `base_files` id matches, the patch's own id winning; else `installed_files`; else kReleaseFileMissing. Ids are
// compared as exact texts. A file whose digest is not 64 lower-case hexadecimal digits cannot be downloaded and
// gives the service's invalid-answer message.
std::expected<ResourceArtifact, CommandError> select_release_artifact(const ResourceManifestResponse& answer,
                                                                      std::string_view release_id,
                                                                      std::string_view resource_id);

// fetch_resource_manifest, then select_release_artifact.
std::expected<ResourceArtifact, CommandError> find_release_artifact(const AuthorityAccess& access, std::string_view game_id,
                                                                    std::string_view release_id,
                                                                    std::string_view resource_id);

}  // namespace launcher::services
