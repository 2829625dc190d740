/*
 * Parses the platform's content description for a game and turns one chosen asset into a
 * ResourceArtifact to download. read_content_response parses the body strictly and reads each
 * asset through read_asset. select_content_asset then checks the content id, finds the asset and
 * validates its size and digest. fetch_content_manifest chains a device-signed GET with these two
 * steps. Parse failures carry a short reason string, while selection and fetch failures become
 * CommandError values built by error_download_authority_failed.
 */
#include "launcher/services/content_manifest.hpp"

#include <algorithm>
#include <limits>

#include "base/error.hpp"
#include "base/strict_json.hpp"
#include "launcher/services/answer_reading.hpp"

namespace launcher::services {
namespace {

using answer_reading::Json;
namespace read = answer_reading;

// Stops at the first missing or mistyped field, in the order read here. Keys it does not read,
// such as sortOrder in the tests, do not make the asset fail.
std::expected<ContentAsset, std::string> read_asset(const Json& value) {
  TRY(read::object_value(value, "an asset"));
  ContentAsset asset;
  TRY_ASSIGN(asset.asset_id, read::required_text(value, "assetId"));
  TRY_ASSIGN(asset.type, read::required_text(value, "type"));
  TRY_ASSIGN(asset.size, read::required_whole(value, "size"));
  TRY_ASSIGN(asset.sha256, read::required_text(value, "sha256"));
  TRY_ASSIGN(asset.mime_type, read::required_text(value, "mimeType"));
  return asset;
}

// Accepts exactly 64 hex digits of either case; 63 or 65 characters, or a single 'g', fail.
bool is_hex_digest(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

}  // namespace

std::expected<ContentResponse, std::string> read_content_response(std::string_view body) {
  auto parsed = base::parse_strict_json(body);
  // A body the strict parser refuses is returned with the parser's own message as the reason.
  if (!parsed) return std::unexpected(parsed.error().message);
  const Json& value = *parsed;
  TRY(read::object_value(value, "the answer"));
  ContentResponse answer;
  TRY_ASSIGN(answer.content_id, read::required_text(value, "contentId"));
  // A missing or null assets list fails, as the tests check. One bad asset fails the whole answer;
  // it is not skipped.
  TRY_ASSIGN(const Json* assets, read::list(value, "assets", false));
  for (const auto& item : *assets) {
    TRY_ASSIGN(auto asset, read_asset(item));
    answer.assets.push_back(std::move(asset));
  }
  return answer;
}

std::expected<ResourceArtifact, CommandError> select_content_asset(const ContentResponse& answer,
                                                                   std::string_view content_id,
                                                                   std::string_view asset_id) {
  // Checked before any asset is looked at, so an answer for another content version is refused
  // even if it holds the asset.
  if (answer.content_id != content_id) return std::unexpected(error_download_authority_failed(std::string(kContentChanged)));
  // find_if stops at the first match, so among duplicate ids the earliest asset wins.
  const auto found = std::find_if(answer.assets.begin(), answer.assets.end(),
                                  [&](const ContentAsset& asset) { return asset.asset_id == asset_id; });
  if (found == answer.assets.end()) return std::unexpected(error_download_authority_failed(std::string(kContentAssetMissing)));
  // The upper bound keeps the later cast to int64 from overflowing: 9223372036854775807 passes,
  // while 9223372036854775808 is refused.
  if (found->size == 0 || found->size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
      !is_hex_digest(found->sha256)) {
    return std::unexpected(error_download_authority_failed(std::string(kContentAssetInvalid)));
  }
  // Examples: 'application/pdf' gives 'pdf' and 'a/b/c' gives 'c'. 'pdf' has no slash and is used
  // whole. 'video/' gives an empty extension, so the file is named 'asset.'.
  const auto slash = found->mime_type.rfind('/');
  const std::string extension = slash == std::string::npos ? found->mime_type : found->mime_type.substr(slash + 1);
  // Either case names the same digest; a task row holds it in lower case.
  std::string digest = found->sha256;
  // Only A to F need mapping, since is_hex_digest has already refused any other letter; digits
  // pass unchanged.
  std::ranges::transform(digest, digest.begin(), [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; });
  return ResourceArtifact{found->asset_id, found->type, "asset." + extension, static_cast<std::int64_t>(found->size),
                          std::move(digest), std::nullopt, {}};
}

std::expected<ResourceArtifact, CommandError> fetch_content_manifest(const AuthorityAccess& access, std::string_view game_id,
                                                                     std::string_view content_id,
                                                                     std::string_view asset_id) {
  const std::string path = "/v1/games/" + std::string(game_id) + "/content";
  auto body = device_signed_get(access, path, kContentService);
  // Failures of the signed GET pass through unchanged.
  if (!body) return std::unexpected(body.error());
  auto answer = read_content_response(*body);
  // The parser's reason is dropped here; any unreadable answer becomes the content service's
  // invalid-answer error.
  if (!answer) return std::unexpected(error_download_authority_failed(std::string(kContentService.invalid)));
  return select_content_asset(*answer, content_id, asset_id);
}

}  // namespace launcher::services
