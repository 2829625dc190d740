// Fetching a release's files.json from the platform: a device-signed request for a short-lived address of
// the file, then the file itself, proven by its size and SHA-256 and read as a files manifest.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "launcher/installation/files_manifest.hpp"
#include "launcher/services/command_error.hpp"
#include "launcher/services/installation_records.hpp"
#include "launcher/services/platform_requests.hpp"
#include "launcher/services/release_manifest.hpp"

namespace launcher::installation {

// The signing service's answer, and the text of a refusal, are read up to this many bytes.
inline constexpr std::size_t kMaxSignAnswerBytes = 64 << 10;

inline constexpr std::string_view kFilesManifestSizeInvalid = "安装文件清单大小无效。";
inline constexpr std::string_view kFilesManifestCannotSign = "无法获取安装文件清单授权。";
inline constexpr std::string_view kFilesManifestSignRefused = "安装文件清单授权被拒绝。";
inline constexpr std::string_view kFilesManifestSignInvalid = "安装文件清单授权响应无效。";
inline constexpr std::string_view kFilesManifestCannotDownload = "无法下载安装文件清单。";
inline constexpr std::string_view kFilesManifestDownloadFailed = "下载安装文件清单失败。";
inline constexpr std::string_view kFilesManifestReadFailed = "读取安装文件清单失败。";
inline constexpr std::string_view kFilesManifestBytesInvalid = "files.json 大小或 SHA-256 无效";
inline constexpr std::string_view kFilesManifestDigestMismatch = "files.json SHA-256 不匹配";

// The verified files of release `release_id` of `game_id`, from its files.json `installed_files`:
// - its size must be 1 to kMaxFilesManifestBytes (else kFilesManifestSizeInvalid, nothing sent);
// - POST /v1/fss/sign with a device proof (a clock before 1970 or a failed signature: LOCAL_OPERATION_FAILED
//   with services::kClockInvalid or kProofFailed); no answer: kFilesManifestCannotSign; a refusal: its
//   refusal_text() or kFilesManifestSignRefused (also for a body past kMaxSignAnswerBytes); a 2xx answer that
//   cannot be read, is longer than kMaxSignAnswerBytes or lacks a string signedUrl: kFilesManifestSignInvalid;
// - GET of that address without the bearer token or proof: no answer kFilesManifestCannotDownload, a status
//   outside 2xx kFilesManifestDownloadFailed, a body that fails to arrive kFilesManifestReadFailed;
// - the body must be exactly the declared size with a 64-hex-digit declared digest (a longer body is cut off
//   at once: kFilesManifestBytesInvalid), hash to it (kFilesManifestDigestMismatch), parse as files.json and
//   pass validate_files_manifest with `application_version` (their texts).
// Every failure but the two of the proof is DOWNLOAD_AUTHORITY_FAILED.
std::expected<std::vector<services::VerifiedFile>, services::CommandError> fetch_files_manifest(
    const services::AuthorityAccess& access, std::string_view game_id, std::string_view release_id,
    const services::ResourceArtifact& installed_files, std::string_view application_version);

}  // namespace launcher::installation
