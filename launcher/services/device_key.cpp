/*
 * Implements the device key. Stores open or create a P-256 private key; DeviceKey picks among them
 * and keeps the key once found; helpers turn the key into public key text and raw signatures.
 * SecretKeyStore keeps the key as base64 PKCS#8 text in a platform SecretStore and wipes
 * intermediate buffers with OpenSSL's cleanse calls. public_key_text and sign both go through
 * DeviceKey::open first. They then export the public point as a 72-byte blob, or sign and convert
 * the DER signature to 64 raw bytes.
 */
#include "launcher/services/device_key.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <array>
#include <cstring>

#include "base/base64.hpp"

namespace launcher::services {
namespace {

constexpr std::uint32_t kPublicBlobMagic = 0x31534345;  // "ECS1" read as a little-endian number
constexpr std::size_t kCoordinateBytes = 32;
// An 8-byte header (magic and coordinate length) plus X and Y of 32 bytes each gives 72 bytes.
constexpr std::size_t kPublicBlobBytes = 8 + 2 * kCoordinateBytes;
// Limits the point size OpenSSL reports before a buffer of that size is allocated.
constexpr std::size_t kMaxPublicExportBytes = 1024;
constexpr std::string_view kSecretUser = "device";

// Wraps a raw EVP_PKEY so it is freed with EVP_PKEY_free when the last PrivateKey copy goes.
PrivateKey own(EVP_PKEY* key) { return PrivateKey(key, EVP_PKEY_free); }

bool is_p256(EVP_PKEY* key) {
  if (EVP_PKEY_is_a(key, "EC") != 1) return false;
  char group[64] = {};
  std::size_t length = 0;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1) return false;
  // The group name is tried both as an OpenSSL short name and as a NIST curve name.
  return OBJ_sn2nid(group) == NID_X9_62_prime256v1 || EC_curve_nist2nid(group) == NID_X9_62_prime256v1;
}

std::optional<PrivateKey> key_from_pkcs8(std::string_view der) {
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  // A truncated input, or one that is not PKCS#8, gives null here.
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.size()));
  if (info == nullptr) return std::nullopt;
  EVP_PKEY* key = EVP_PKCS82PKEY(info);
  PKCS8_PRIV_KEY_INFO_free(info);
  if (key == nullptr) return std::nullopt;
  // Owned before the curve check, so a key of another type is freed on the early return.
  auto owned = own(key);
  if (!is_p256(key)) return std::nullopt;
  return owned;
}

// The PKCS#8 form of `key` as base64 text; the DER bytes are wiped before they are released.
std::optional<platform::SecretBytes> pkcs8_text(EVP_PKEY* key) {
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  if (info == nullptr) return std::nullopt;
  unsigned char* der = nullptr;
  const int length = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
  PKCS8_PRIV_KEY_INFO_free(info);
  if (length <= 0) return std::nullopt;
  std::string text = base::base64_encode({der, static_cast<std::size_t>(length)});
  OPENSSL_clear_free(der, static_cast<std::size_t>(length));
  platform::SecretBytes secret(text);
  // The temporary base64 string is wiped once the SecretBytes has been built from it.
  OPENSSL_cleanse(text.data(), text.size());
  return secret;
}

void put_le32(unsigned char* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint32_t get_le32(const unsigned char* at) {
  // The top byte is widened to uint32 before the shift by 24 so it cannot reach the sign bit of
  // int. The lower bytes promote to int and fit.
  return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

// The key's public point in the 72-byte blob form that public_key_text_from_blob reads.
std::expected<std::vector<unsigned char>, std::string> export_public_blob(EVP_PKEY* key) {
  std::size_t length = 0;
  // The first call passes a null buffer and only asks for the length.
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0, &length) != 1 ||
      length > kMaxPublicExportBytes) {
    return std::unexpected(std::string(kDevicePublicKeyUnreadable));
  }
  std::vector<unsigned char> point(length);
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(), point.size(), &length) != 1) {
    return std::unexpected(std::string(kDevicePublicKeyUnreadable));
  }
  point.resize(length);
  // An uncompressed point is 0x04, X, Y; any other form leaves the blob short and the check below refuses it.
  std::vector<unsigned char> blob(8);
  put_le32(blob.data(), kPublicBlobMagic);
  put_le32(blob.data() + 4, kCoordinateBytes);
  // For an uncompressed P-256 point the blob grows from 8 to 8 + 64 = 72 bytes.
  if (!point.empty() && point[0] == 0x04) blob.insert(blob.end(), point.begin() + 1, point.end());
  return blob;
}

std::expected<std::array<unsigned char, 64>, std::string> raw_signature(EVP_PKEY* key, std::string_view payload) {
  // One failure value is used at every step, so callers always see the same message.
  const auto fail = std::unexpected(std::string(kDeviceSignatureFailed));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::size_t length = 0;
  // Signing into a null buffer gives the largest DER length. The second call writes into a buffer
  // of that size and sets length to the real size, which can be smaller.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(payload.data()),
                     payload.size()) != 1) {
    return fail;
  }
  std::vector<unsigned char> der(length);
  if (EVP_DigestSign(context.get(), der.data(), &length, reinterpret_cast<const unsigned char*>(payload.data()),
                     payload.size()) != 1) {
    return fail;
  }
  const unsigned char* cursor = der.data();
  // The DER sequence is parsed back into r and s to produce the fixed 64-byte form.
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> signature(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(length)),
                                                                ECDSA_SIG_free);
  if (!signature) return fail;
  std::array<unsigned char, 64> raw{};
  // r and s are numbers below the group order; each is written as exactly 32 big-endian bytes.
  if (BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), raw.data(), 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), raw.data() + 32, 32) != 32) {
    return fail;
  }
  return raw;
}

}  // namespace

std::expected<std::optional<PrivateKey>, std::string> SecretKeyStore::open(std::string_view name) {
  auto stored = secrets_->read(name);
  if (!stored) {
    // A failed read is split in two: a locked keyring gives the prefix plus the store's message,
    // and any other failure gives the generic unavailable message.
    if (stored.error().kind == platform::SecretStoreError::Kind::kLocked) {
      return std::unexpected(std::string(kDeviceKeyLockedPrefix) + stored.error().message);
    }
    return std::unexpected(std::string(kDeviceKeyUnavailable));
  }
  // No entry, undecodable base64, and a key that is not P-256 all give nullopt. DeviceKey then
  // calls create, which sees the entry and refuses to overwrite it.
  if (!*stored) return std::nullopt;
  auto der = base::base64_decode((*stored)->view());
  if (!der) return std::nullopt;
  auto key = key_from_pkcs8(*der);
  // The decoded DER is wiped whether or not it produced a key.
  OPENSSL_cleanse(der->data(), der->size());
  return key;
}

std::optional<PrivateKey> SecretKeyStore::create(std::string_view name) {
  // An entry that cannot be read as a key is still never overwritten.
  auto existing = secrets_->read(name);
  // A read failure or any existing entry stops creation; only a store that answers with no entry
  // gets a new key.
  if (!existing || *existing) return std::nullopt;
  EVP_PKEY* generated = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (generated == nullptr) return std::nullopt;
  auto key = own(generated);
  auto text = pkcs8_text(generated);
  // The key is returned only after the write succeeds, so a key handed out by create is always one
  // that was stored.
  if (!text || !secrets_->write(name, kSecretUser, text->view())) return std::nullopt;
  return key;
}

DeviceKey::DeviceKey(std::vector<std::shared_ptr<DeviceKeyStore>> stores, std::string name)
    : stores_(std::move(stores)), name_(std::move(name)) {}

std::expected<PrivateKey, std::string> DeviceKey::open() const {
  std::lock_guard lock(mutex_);
  // A cached key returns without touching any store. Because the mutex is held, concurrent first
  // callers wait here and reuse the one key.
  if (key_) return key_;
  std::optional<std::string> failure;
  for (const auto& store : stores_) {
    auto key = store->open(name_);
    if (key && *key) return key_ = std::move(**key);
    // Only the first failure is kept, but later stores are still asked, since one of them may hold
    // the key.
    if (!key && !failure) failure = std::move(key.error());
  }
  // A store that cannot tell whether it holds the key (a locked keyring) may hold it: no second key is made.
  if (failure) return std::unexpected(std::move(*failure));
  for (const auto& store : stores_) {
    // The first store that can create gets the new key. PlatformCryptoKeyStore always declines, so
    // in device_key() the Secret Service store gets it.
    if (auto key = store->create(name_)) return key_ = std::move(*key);
  }
  return std::unexpected(std::string(kDeviceKeyUnavailable));
}

std::expected<std::string, std::string> DeviceKey::public_key_text() const {
  auto key = open();
  if (!key) return std::unexpected(key.error());
  auto blob = export_public_blob(key->get());
  if (!blob) return std::unexpected(blob.error());
  return public_key_text_from_blob(*blob);
}

std::expected<std::string, std::string> DeviceKey::sign(std::string_view payload) const {
  // Checked before open(), so an empty payload, one over 16384 bytes, or one containing a zero
  // byte never reaches a store.
  if (payload.empty() || payload.size() > kMaxDevicePayloadBytes || payload.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string(kDevicePayloadInvalid));
  }
  auto key = open();
  if (!key) return std::unexpected(key.error());
  auto raw = raw_signature(key->get(), payload);
  if (!raw) return std::unexpected(raw.error());
  // 64 raw bytes encode to 86 unpadded base64url characters: 21 groups of 3 bytes give 84, and the
  // last byte gives 2.
  return base::base64url_encode(*raw);
}

std::expected<std::string, std::string> public_key_text_from_blob(std::span<const unsigned char> blob) {
  if (blob.size() != kPublicBlobBytes || get_le32(blob.data()) != kPublicBlobMagic ||
      get_le32(blob.data() + 4) != kCoordinateBytes) {
    return std::unexpected(std::string(kDevicePublicKeyMalformed));
  }
  // Each 32-byte coordinate becomes 43 characters, so the text is 5 + 43 + 1 + 43 = 92 characters.
  return "p256:" + base::base64url_encode(blob.subspan(8, kCoordinateBytes)) + "." +
         base::base64url_encode(blob.subspan(8 + kCoordinateBytes, kCoordinateBytes));
}

const DeviceKey& device_key() {
  // A function-local static built on first call and shared by every caller, so the key is looked
  // up once per process.
  static const DeviceKey key({std::make_shared<PlatformCryptoKeyStore>(), std::make_shared<SecretKeyStore>(platform::secret_service_store())});
  return key;
}

std::expected<std::string, std::string> sign_device_payload(std::string_view payload) {
  return device_key().sign(payload);
}

}  // namespace launcher::services
