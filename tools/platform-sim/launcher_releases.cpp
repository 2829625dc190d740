/*
 * Builds and signs the update manifest of the launcher itself. `launcher_manifest_fields` turns a
 * LauncherRelease into ordered fields. `sign_launcher_manifest` signs a payload text, which is the
 * fields' JSON dump unless one is given, with an RSA key and SHA-256, and places the base64
 * payload and signature beside the fields. `add_launcher_release` fills in size and hash from the
 * installer bytes, serves the installer at the artifact path and returns the signed manifest.
 * Failures come back as text in `std::expected`.
 */
#include "tools/platform-sim/launcher_releases.hpp"

#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "base/base64.hpp"
#include "base/sha256.hpp"

namespace platform_sim {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The decoder accepts only a PEM RSA key pair; on failure the key is freed and null is returned,
// and the OpenSSL error queue is cleared so later calls do not see stale errors.
Pkey read_private_key(std::string_view pem) {
  EVP_PKEY* key = nullptr;
  OSSL_DECODER_CTX* decoder =
      OSSL_DECODER_CTX_new_for_pkey(&key, "PEM", nullptr, "RSA", EVP_PKEY_KEYPAIR, nullptr, nullptr);
  if (decoder == nullptr) return nullptr;
  auto* data = reinterpret_cast<const unsigned char*>(pem.data());
  std::size_t length = pem.size();
  if (OSSL_DECODER_from_data(decoder, &data, &length) != 1) {
    EVP_PKEY_free(key);
    key = nullptr;
  }
  OSSL_DECODER_CTX_free(decoder);
  ERR_clear_error();
  return Pkey(key);
}

// The first `EVP_DigestSign` call with a null buffer gives the maximum length; the second writes
// the signature, and the resize trims it to the length actually written.
std::optional<std::string> sign(EVP_PKEY* key, std::string_view payload) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::size_t length = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(payload.data());
  if (!ctx || EVP_DigestSignInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, key, nullptr) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, data, payload.size()) != 1) {
    return std::nullopt;
  }
  std::string signature(length, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, data, payload.size()) != 1) {
    return std::nullopt;
  }
  signature.resize(length);
  return signature;
}

}  // namespace

nlohmann::ordered_json launcher_manifest_fields(const LauncherRelease& r) {
  // With no path given, version "2.0.0" gives "/launcher/Fennravel/updates/setup-2.0.0.exe".
  const std::string path = r.artifact_path.empty() ? "/launcher/Fennravel/updates/setup-" + r.version + ".exe" : r.artifact_path;
  return {{"version", r.version},     {"channel", r.channel},          {"platform", r.platform},
          {"mandatory", r.mandatory}, {"notes", r.notes},              {"artifactPath", path},
          {"size", r.size},           {"sha256", r.sha256},            {"publishedAt", r.published_at},
          {"minimumVersion", r.minimum_version}};
}

std::expected<nlohmann::ordered_json, std::string> sign_launcher_manifest(const nlohmann::ordered_json& fields,
                                                                          std::string_view private_key_pem,
                                                                          std::optional<std::string> payload) {
  const Pkey key = read_private_key(private_key_pem);
  if (!key) return std::unexpected(std::string("the private key does not read as an RSA key"));
  // A given payload is signed and embedded as it is, even if it differs from the fields.
  const std::string text = payload ? *payload : fields.dump();
  const auto signature = sign(key.get(), text);
  ERR_clear_error();
  if (!signature) return std::unexpected(std::string("the key cannot sign"));
  nlohmann::ordered_json manifest = {{"schemaVersion", 1},
                                     {"canonicalization", "launcher-manifest-v1"},
                                     {"signatureAlgorithm", "rsa-sha256-pkcs1"}};
  // Fields are copied after the three header keys, so ordered_json keeps the header first; a field
  // with the same name replaces the header value.
  for (const auto& [name, value] : fields.items()) manifest[name] = value;
  manifest["signedPayload"] = base::base64_encode(base::as_bytes(text));
  manifest["signature"] = base::base64_encode(base::as_bytes(*signature));
  return manifest;
}

std::string test_update_private_key() {
#ifdef LAUNCHER_TEST_UPDATE_PRIVATE_KEY
  std::ifstream in(LAUNCHER_TEST_UPDATE_PRIVATE_KEY, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
#else
  return {};
#endif
}

std::expected<nlohmann::ordered_json, std::string> add_launcher_release(PlatformSim& sim, LauncherRelease release,
                                                                        std::string installer,
                                                                        std::string_view private_key_pem) {
  // Size and hash always come from the installer bytes, whatever the caller set.
  release.size = installer.size();
  release.sha256 = base::sha256_hex(installer);
  const auto fields = launcher_manifest_fields(release);
  // The installer is moved into the served files at the same path as `artifactPath`, before
  // signing, so it is served even when signing fails.
  sim.add_path_file(fields["artifactPath"].get<std::string>(), std::move(installer));
  return sign_launcher_manifest(fields, private_key_pem);
}

}  // namespace platform_sim
