/*
 * Builds and sends the launcher's device-signed requests to the platform authority, and turns
 * their answers into results or error texts. Both device_signed_get and request_signed_url take
 * the proof time from access.proofs and sign a proof text over method and path, never over the
 * base address. They attach the bearer, timestamp and signature headers through signed_headers and
 * send with access.http. A clock before 1970 or a failed signature stops either one before
 * anything is sent. device_signed_get maps failures to a CommandError using one service's
 * messages, while request_signed_url returns plain texts.
 */
#include "launcher/services/platform_requests.hpp"

#include <nlohmann/json.hpp>

#include "base/strict_json.hpp"
#include "launcher/services/device_key.hpp"

namespace launcher::services {
namespace {

constexpr int kSignedUrlTtlSeconds = 30;

bool is_success(int status) { return status >= 200 && status <= 299; }

// An empty sign function falls back to sign_device_payload.
std::expected<std::string, std::string> sign_with(const DeviceProofSource& proofs, std::string_view text) {
  return proofs.sign ? proofs.sign(text) : sign_device_payload(text);
}

// The headers of a device-signed request: the bearer token and the proof.
std::vector<HttpHeader> signed_headers(const AuthorityAccess& access, std::int64_t seconds, std::string signature) {
  return {{"Authorization", "Bearer " + access.access_token},
          {"X-Device-Timestamp", std::to_string(seconds)},
          {"X-Device-Signature", std::move(signature)}};
}

}  // namespace

std::optional<std::string> refusal_text(const std::string& body) {
  // The reader would stop at a NUL byte and take the text before it for the whole body.
  if (body.find('\0') != std::string::npos) return std::nullopt;
  // Parsing without exceptions turns malformed text into a discarded value, which is not an
  // object, so the result is nullopt.
  const auto value = nlohmann::json::parse(body, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  const auto detail = value.find("detail");
  // A detail that is present but not a string ends the search without trying message, so
  // {"detail":404,"message":"m"} gives nullopt.
  if (detail != value.end()) return detail->is_string() ? std::optional(detail->get<std::string>()) : std::nullopt;
  const auto message = value.find("message");
  if (message != value.end() && message->is_string()) return message->get<std::string>();
  return std::nullopt;
}

std::optional<std::int64_t> proof_seconds(std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  // A negative count means a clock before 1970. For the remaining times duration_cast truncates,
  // so a clock 1.9 s after the epoch gives 1.
  if (since_epoch.count() < 0) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

std::string request_proof_text(std::string_view device_id, std::string_view method, std::string_view path,
                               std::int64_t seconds) {
  std::string text = "request\n";
  // For device-1, GET and /v1/games/game-1/resources at 1700000000 s, the text is
  // "request\ndevice-1\nGET\n/v1/games/game-1/resources\n1700000000".
  text.append(device_id).append("\n").append(method).append("\n").append(path).append("\n");
  return text + std::to_string(seconds);
}

std::expected<std::string, CommandError> device_signed_get(const AuthorityAccess& access, std::string_view path,
                                                           const ServiceMessages& messages) {
  const auto seconds = proof_seconds(access.proofs.now());
  if (!seconds) return std::unexpected(error_local_operation_failed(std::string(kClockInvalid)));
  // Only `path` is signed, although the URL also carries whatever path base_url has.
  auto signature = sign_with(access.proofs, request_proof_text(access.device_id, "GET", path, *seconds));
  if (!signature) return std::unexpected(error_local_operation_failed(std::string(kProofFailed)));

  HttpRequest request;
  request.url = access.base_url + std::string(path);
  request.headers = signed_headers(access, *seconds, std::move(*signature));
  auto answer = access.http->send(request);
  if (!answer) {
    const auto& failure = answer.error();
    // A failure at the send stage means no answer arrived, which is reported as cannot_connect.
    if (failure.stage == HttpFailure::Stage::kSend) {
      return std::unexpected(error_download_authority_failed(std::string(messages.cannot_connect)));
    }
    // A refusal whose body cannot be read counts as one with an empty body.
    if (!is_success(failure.status)) return std::unexpected(error_download_authority_failed(std::string(messages.refused)));
    // A 2xx status whose body cannot be read is reported as invalid.
    return std::unexpected(error_download_authority_failed(std::string(messages.invalid)));
  }
  if (!is_success(answer->status)) {
    std::optional<std::string> text;
    // Only services with refusal_text_from_body look at the body; the others always use their
    // refused text.
    if (messages.refusal_text_from_body) text = refusal_text(answer->body);
    return std::unexpected(error_download_authority_failed(text.value_or(std::string(messages.refused))));
  }
  // The body is returned unparsed, and the caller reads it.
  return std::move(answer->body);
}

std::string signed_url_request_body(const SignedUrlTarget& target) {
  // ordered_json keeps insertion order, so the fields go out as gameId, the owner id, the resource
  // id, purpose, then ttlSeconds.
  nlohmann::ordered_json body;
  body["gameId"] = target.game_id;
  if (target.content) {
    body["contentId"] = target.owner_id;
    body["assetId"] = target.resource_id;
    body["purpose"] = "content-download";
  } else {
    body["releaseId"] = target.owner_id;
    body["resourceId"] = target.resource_id;
    body["purpose"] = "resource-download";
  }
  body["ttlSeconds"] = kSignedUrlTtlSeconds;
  // The output is compact, and replace swaps invalid UTF-8 in the ids for a replacement character
  // instead of throwing.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<std::string, std::string> request_signed_url(const AuthorityAccess& access, const SignedUrlTarget& target) {
  static constexpr std::string_view kPath = "/v1/fss/sign";
  HttpRequest request;
  request.method = "POST";
  request.url = access.base_url + std::string(kPath);
  request.body = signed_url_request_body(target);
  const auto seconds = proof_seconds(access.proofs.now());
  if (!seconds) return std::unexpected("the system clock is set before 1970");
  auto signature = sign_with(access.proofs, request_proof_text(access.device_id, "POST", kPath, *seconds));
  if (!signature) return std::unexpected(signature.error());
  request.headers = signed_headers(access, *seconds, std::move(*signature));
  request.headers.push_back({"Content-Type", "application/json"});

  auto answer = access.http->send(request);
  if (!answer) {
    const auto& failure = answer.error();
    // A body-stage failure with a non-2xx status still reports that status; any other failure
    // gives the HTTP client's own message.
    if (failure.stage == HttpFailure::Stage::kBody && !is_success(failure.status)) {
      return std::unexpected("Authority returned " + status_text(failure.status));
    }
    return std::unexpected(failure.message);
  }
  if (!is_success(answer->status)) return std::unexpected("Authority returned " + status_text(answer->status));

  // The tests show the strict reader rejecting duplicate keys and trailing content before the
  // field checks below run.
  auto parsed = base::parse_strict_json(answer->body);
  if (!parsed) return std::unexpected(parsed.error().message);
  if (!parsed->is_object()) return std::unexpected("invalid type: expected an object with the field `signedUrl`");
  const auto url = parsed->find("signedUrl");
  if (url == parsed->end()) return std::unexpected("missing field `signedUrl`");
  if (!url->is_string()) return std::unexpected("invalid type: field `signedUrl` must be a string");
  // Other fields in the answer are ignored.
  return url->get<std::string>();
}

}  // namespace launcher::services
