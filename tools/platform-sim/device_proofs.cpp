/*
 * Checks the simulator's signed-in requests. A bearer token is looked up in the shared session
 * table and must be neither revoked nor expired. A device request must also carry a timestamp
 * within 300 s of the simulator's clock and an ECDSA P-256 signature over a text built from the
 * device id, method, path with query and that timestamp. The device key text holds base64url x and
 * y coordinates, which are turned into an OpenSSL key. A refusal is answered with 401 and the
 * caller gets nullopt, so handlers can simply return.
 */
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstdlib>
#include <memory>

#include "base/base64.hpp"
#include "tools/platform-sim/sim_state.hpp"

namespace platform_sim {
namespace {

// How far a proof's time may lie from the simulator's clock.
constexpr std::int64_t kProofWindowSeconds = 300;

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Only the form "p256:<x>.<y>" is read, with each coordinate decoding to exactly 32 bytes; any
// other text or any OpenSSL failure returns the null `none`.
KeyPtr public_key_from_text(std::string_view text) {
  KeyPtr none(nullptr, EVP_PKEY_free);
  if (!text.starts_with("p256:")) return none;
  text.remove_prefix(5);
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) return none;
  const auto x = base::base64url_decode(text.substr(0, dot));
  const auto y = base::base64url_decode(text.substr(dot + 1));
  if (!x || !y || x->size() != 32 || y->size() != 32) return none;
  // The 0x04 prefix marks an uncompressed point: 65 bytes of prefix, x and y.
  std::string point = "\x04" + *x + *y;

  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
  OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(build.get()), OSSL_PARAM_free);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr),
                                                                      EVP_PKEY_CTX_free);
  EVP_PKEY* key = nullptr;
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return none;
  }
  return KeyPtr(key, EVP_PKEY_free);
}

// At most 18 digits keeps `atoll` inside the int64 range; no sign is accepted, so negative times
// are refused.
bool all_digits(std::string_view text) {
  return !text.empty() && text.size() <= 18 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

bool valid_device_public_key(std::string_view text) { return public_key_from_text(text) != nullptr; }

bool proof_time_fresh(PlatformSim::State& state, std::int64_t seconds) {
  // The absolute difference accepts clocks ahead or behind: with now = 1000, time 1300 passes and
  // 1301 is refused.
  return std::llabs(seconds - state.now()) <= kProofWindowSeconds;
}

bool verify_device_signature(std::string_view public_key, std::string_view text, std::string_view signature) {
  const auto key = public_key_from_text(public_key);
  const auto raw = base::base64url_decode(signature);
  // The raw signature must be 32 bytes of r followed by 32 bytes of s.
  if (!key || !raw || raw->size() != 64) return false;
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), ECDSA_SIG_free);
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw->data());
  // `set0` hands both BIGNUMs to `sig`, so they are freed along with it.
  ECDSA_SIG_set0(sig.get(), BN_bin2bn(bytes, 32, nullptr), BN_bin2bn(bytes + 32, 32, nullptr));
  unsigned char* der = nullptr;
  // With `der` null, OpenSSL allocates the DER buffer; it is freed below with `OPENSSL_free` once
  // verification is done.
  const int der_length = i2d_ECDSA_SIG(sig.get(), &der);
  if (der_length <= 0) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  const bool ok = EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
                  EVP_DigestVerify(context.get(), der, static_cast<std::size_t>(der_length),
                                   reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
  OPENSSL_free(der);
  return ok;
}

std::optional<Session> check_bearer(PlatformSim::State& state, const httplib::Request& request,
                                    httplib::Response& response) {
  const std::string authorization = request.get_header_value("Authorization");
  std::optional<Session> session;
  if (authorization.starts_with("Bearer ")) {
    // The lock is held only for the lookup; the session is copied out so the later checks run
    // without the mutex.
    std::lock_guard lock(state.mutex);
    if (const auto found = state.sessions.find(authorization.substr(7)); found != state.sessions.end()) {
      session = found->second;
    }
  }
  if (!session) {
    answer_refusal(state, request, response, 401, "访问令牌无效。");
    return std::nullopt;
  }
  if (session->revoked) {
    answer_refusal(state, request, response, 401, "该账号已在其他设备登录，当前会话已失效。", "SESSION_INVALID");
    return std::nullopt;
  }
  // An `expires_at` of 0 means the session never expires.
  if (session->expires_at != 0 && state.now() >= session->expires_at) {
    answer_refusal(state, request, response, 401, "访问令牌已过期。", "TOKEN_EXPIRED");
    return std::nullopt;
  }
  return session;
}

std::optional<Session> check_device_request(PlatformSim::State& state, const httplib::Request& request,
                                            httplib::Response& response, std::string_view signed_path) {
  auto session = check_bearer(state, request, response);
  if (!session) return std::nullopt;
  const std::string timestamp = request.get_header_value("X-Device-Timestamp");
  if (!all_digits(timestamp) || !proof_time_fresh(state, std::atoll(timestamp.c_str()))) {
    answer_refusal(state, request, response, 401, "设备安全证明缺失或已过期。");
    return std::nullopt;
  }
  // The proof covers the path with its query exactly as sent.
  const auto question = request.target.find('?');
  // The query keeps its leading '?', while the path comes from the caller rather than from the
  // request target.
  const std::string query = question == std::string::npos ? "" : request.target.substr(question);
  // For example: "request\ndev-1\nGET\n/v1/items?page=2\n1700000000", with the timestamp header
  // text exactly as sent.
  const std::string text = "request\n" + session->device_id + "\n" + request.method + "\n" + std::string(signed_path) +
                           query + "\n" + timestamp;
  if (!verify_device_signature(session->device_public_key, text, request.get_header_value("X-Device-Signature"))) {
    answer_refusal(state, request, response, 401, "设备安全证明无效。");
    return std::nullopt;
  }
  return session;
}

}  // namespace platform_sim
