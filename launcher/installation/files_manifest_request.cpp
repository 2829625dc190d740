/*
 * Fetches and proves a release's files.json in two HTTP exchanges. request_address signs a POST to
 * /v1/fss/sign with a device proof over method, path and time, and extracts the signedUrl string
 * from the answer. fetch_files_manifest checks the declared size, obtains that address, fetches it
 * with a body limit equal to the declared size, then checks the length and SHA-256 and parses and
 * validates the bytes. Proof failures become local-operation errors; every other failure goes
 * through authority_failed.
 */
#include "launcher/installation/files_manifest_request.hpp"

#include "base/sha256.hpp"
#include "base/strict_json.hpp"
#include "launcher/installation/files_manifest.hpp"
#include "launcher/services/device_key.hpp"

namespace launcher::installation {
namespace {

using services::CommandError;
using services::HttpFailure;

// 200 to 299 inclusive; 199 and 300 both fail.
bool is_success(int status) { return status >= 200 && status <= 299; }

std::unexpected<CommandError> authority_failed(std::string_view message) {
  return std::unexpected(services::error_download_authority_failed(std::string(message)));
}

// The signed address of the files.json, or the failure in the words of this request.
std::expected<std::string, CommandError> request_address(const services::AuthorityAccess& access,
                                                         const services::SignedUrlTarget& target) {
  static constexpr std::string_view kPath = "/v1/fss/sign";
  // proof_seconds fails on a clock it cannot express, which is reported as kClockInvalid before
  // anything is sent.
  const auto seconds = services::proof_seconds(access.proofs.now());
  if (!seconds) return std::unexpected(services::error_local_operation_failed(std::string(services::kClockInvalid)));
  // The same seconds go into X-Device-Timestamp, so the receiver can rebuild this proof text and
  // check the signature against it.
  const std::string proof = services::request_proof_text(access.device_id, "POST", kPath, *seconds);
  // An injected `sign` in access.proofs takes precedence; otherwise the device key signs.
  auto signature = access.proofs.sign ? access.proofs.sign(proof) : services::sign_device_payload(proof);
  if (!signature) return std::unexpected(services::error_local_operation_failed(std::string(services::kProofFailed)));

  services::HttpRequest request;
  request.method = "POST";
  request.url = access.base_url + std::string(kPath);
  request.body = services::signed_url_request_body(target);
  request.headers = {{"Authorization", "Bearer " + access.access_token},
                     {"X-Device-Timestamp", std::to_string(*seconds)},
                     {"X-Device-Signature", std::move(*signature)},
                     {"Content-Type", "application/json"}};
  request.max_body_bytes = kMaxSignAnswerBytes;
  auto answer = access.http->send(request);
  // A failure at the send stage means no answer arrived. Otherwise the status decides: inside 2xx
  // the body could not be read or ran past kMaxSignAnswerBytes (an invalid answer); outside 2xx it
  // is a refusal.
  if (!answer) {
    const HttpFailure& failure = answer.error();
    if (failure.stage == HttpFailure::Stage::kSend) return authority_failed(kFilesManifestCannotSign);
    return authority_failed(is_success(failure.status) ? kFilesManifestSignInvalid : kFilesManifestSignRefused);
  }
  if (!is_success(answer->status)) {
    // The server's own refusal text is preferred; without one, the generic refusal message is
    // used.
    const auto text = services::refusal_text(answer->body);
    return authority_failed(text ? std::string_view(*text) : kFilesManifestSignRefused);
  }
  auto parsed = base::parse_strict_json(answer->body);
  if (!parsed || !parsed->is_object()) return authority_failed(kFilesManifestSignInvalid);
  const auto url = parsed->find("signedUrl");
  if (url == parsed->end() || !url->is_string()) return authority_failed(kFilesManifestSignInvalid);
  return url->get<std::string>();
}

}  // namespace

std::expected<std::vector<services::VerifiedFile>, CommandError> fetch_files_manifest(
    const services::AuthorityAccess& access, std::string_view game_id, std::string_view release_id,
    const services::ResourceArtifact& installed_files, std::string_view application_version) {
  // Checked before any request: a size of 0, or more than 16777216 bytes, sends nothing.
  if (installed_files.size < 1 || installed_files.size > static_cast<std::int64_t>(kMaxFilesManifestBytes)) {
    return authority_failed(kFilesManifestSizeInvalid);
  }
  // The size is at least 1 here, so the unsigned copy keeps its value.
  const auto size = static_cast<std::uint64_t>(installed_files.size);

  auto address = request_address(
      access, {std::string(game_id), std::string(release_id), installed_files.resource_id, false});
  if (!address) return std::unexpected(address.error());

  // Only the address and the body limit are set, so neither the bearer token nor the device proof
  // goes with the signed address.
  services::HttpRequest request;
  request.url = std::move(*address);
  // The limit is the declared size, so a longer body is cut off at once; declared 1000 with 1001
  // sent comes back as too_long and becomes kFilesManifestBytesInvalid.
  request.max_body_bytes = static_cast<std::size_t>(size);
  auto answer = access.http->send(request);
  if (!answer) {
    const HttpFailure& failure = answer.error();
    if (failure.stage == HttpFailure::Stage::kSend) return authority_failed(kFilesManifestCannotDownload);
    // A failed status is a download failure; inside 2xx, an overlong body is a bytes error and
    // anything else is a read failure.
    if (!is_success(failure.status)) return authority_failed(kFilesManifestDownloadFailed);
    return authority_failed(failure.too_long ? kFilesManifestBytesInvalid : kFilesManifestReadFailed);
  }
  if (!is_success(answer->status)) return authority_failed(kFilesManifestDownloadFailed);

  const std::string& bytes = answer->body;
  // A short body also fails here; the declared digest's form is checked only now, after the
  // download.
  if (bytes.size() != size || !base::is_sha256_hex(installed_files.sha256)) {
    return authority_failed(kFilesManifestBytesInvalid);
  }
  if (base::sha256_hex(bytes) != installed_files.sha256) return authority_failed(kFilesManifestDigestMismatch);
  auto manifest = parse_files_manifest(bytes);
  // Parse and validation errors keep their own text, wrapped as an authority failure.
  if (!manifest) return authority_failed(manifest.error().text());
  if (auto valid = validate_files_manifest(*manifest, application_version); !valid) {
    return authority_failed(valid.error().text());
  }
  return files_manifest_entry_to_verified_file(manifest->files);
}

}  // namespace launcher::installation
