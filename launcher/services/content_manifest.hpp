// A game's learning content as the platform describes it (GET /v1/games/{gameId}/content), and the asset to
// download from it, as a file like any release file.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/services/release_manifest.hpp"

namespace launcher::services {

inline constexpr std::string_view kContentChanged = "内容版本已变更，请刷新后重试。";
inline constexpr std::string_view kContentAssetMissing = "内容资产不存在。";
inline constexpr std::string_view kContentAssetInvalid = "内容资产元数据无效。";

struct ContentAsset {
  std::string asset_id;
  std::string type;
  std::uint64_t size = 0;
  std::string sha256;
  std::string mime_type;
};

struct ContentResponse {
  std::string content_id;
  std::vector<ContentAsset> assets;
};

// Reads an answer under the reading rules of the release description; the error is a short English reason.
std::expected<ContentResponse, std::string> read_content_response(std::string_view body);

// The asset `asset_id` of content version `content_id` as a file: kContentChanged when the answer names another
// version, kContentAssetMissing when no asset has the id (the first of equal ids counts), kContentAssetInvalid
// when its size is 0 or 2^63 and above or its digest is not 64 hexadecimal digits (either case; the file carries
// it in lower case). The file is named "asset." + the part of the media type after its last "/", and has no piece size and no piece hashes.
std::expected<ResourceArtifact, CommandError> select_content_asset(const ContentResponse& answer,
                                                                   std::string_view content_id,
                                                                   std::string_view asset_id);

// The device-signed GET of the game's content description (its refusals always give "内容服务拒绝了下载请求。",
// an answer that does not read "内容服务响应无效。"), then select_content_asset.
std::expected<ResourceArtifact, CommandError> fetch_content_manifest(const AuthorityAccess& access, std::string_view game_id,
                                                                     std::string_view content_id,
                                                                     std::string_view asset_id);

}  // namespace launcher::services
