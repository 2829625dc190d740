// The device's own P-256 key pair: its public half as text for sign-in, and signatures ("device proofs")
// that bind the platform requests of a session to this device. The private half stays in the user's key
// store and, once read, in this process's memory; it is never written to a plain file or logged.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secrets.hpp"

struct evp_pkey_st;

namespace launcher::services {

inline constexpr std::string_view kDeviceKeyName = "cn.orvalesk.launcher.device-key.v1";
inline constexpr std::size_t kMaxDevicePayloadBytes = 16384;

inline constexpr std::string_view kDeviceKeyUnavailable = "无法创建设备安全密钥。";
// Followed by the store's own words, when the key's entry is in a locked keyring.
inline constexpr std::string_view kDeviceKeyLockedPrefix = "无法读取设备安全密钥：";
inline constexpr std::string_view kDevicePublicKeyUnreadable = "无法读取设备公钥。";
inline constexpr std::string_view kDevicePublicKeyMalformed = "设备密钥公钥格式无效。";
inline constexpr std::string_view kDevicePayloadInvalid = "设备签名载荷无效。";
inline constexpr std::string_view kDeviceSignatureFailed = "无法生成设备签名。";

// An open private key; released when the last copy goes.
using PrivateKey = std::shared_ptr<evp_pkey_st>;

// One place that can keep the device key. The device key tries its stores in order.
class DeviceKeyStore {
 public:
  virtual ~DeviceKeyStore() = default;
  // The P-256 key kept under `name`; nullopt when the store holds no such key, holds an entry that is not
  // one, or does not exist on this system. Fails with the message to report when the store cannot tell
  // whether it holds the key (a locked keyring, a store that does not answer).
  virtual std::expected<std::optional<PrivateKey>, std::string> open(std::string_view name) = 0;
  // Makes a new P-256 key and keeps it under `name`. Nullopt when the store is unusable, fails, or already
  // holds an entry of that name (which is never replaced, whatever it holds).
  virtual std::optional<PrivateKey> create(std::string_view name) = 0;
};

// The hardware-backed store of the platform. This system offers none, so it never opens or creates a key;
// it keeps its place first in the order, where a platform with one would find it.
class PlatformCryptoKeyStore final : public DeviceKeyStore {
 public:
  std::expected<std::optional<PrivateKey>, std::string> open(std::string_view) override { return std::nullopt; }
  std::optional<PrivateKey> create(std::string_view) override { return std::nullopt; }
};

// Keeps the key as a secret: the base64 text of its unencrypted PKCS#8 form.
class SecretKeyStore final : public DeviceKeyStore {
 public:
  explicit SecretKeyStore(std::shared_ptr<platform::SecretStore> secrets) : secrets_(std::move(secrets)) {}
  // A locked entry fails with kDeviceKeyLockedPrefix and the store's words, any other failure of the store
  // with kDeviceKeyUnavailable.
  std::expected<std::optional<PrivateKey>, std::string> open(std::string_view name) override;
  std::optional<PrivateKey> create(std::string_view name) override;

 private:
  std::shared_ptr<platform::SecretStore> secrets_;
};

class DeviceKey {
 public:
  explicit DeviceKey(std::vector<std::shared_ptr<DeviceKeyStore>> stores, std::string name = std::string(kDeviceKeyName));

  // The key from the first store that holds it; when none does, a new key in the first store that can create
  // one. Fails with kDeviceKeyUnavailable, or with a store's own failure when no store holds the key and one
  // cannot tell: no key is made then, since one may be kept there. The key found or made is kept, so the
  // stores are asked once per DeviceKey (a failure is not kept: a store may become usable later). Look-ups
  // are serialised, so concurrent first uses end with one key.
  std::expected<PrivateKey, std::string> open() const;
  // "p256:" + base64url(X) + "." + base64url(Y): always 92 characters.
  std::expected<std::string, std::string> public_key_text() const;
  // The unpadded base64url text of the ECDSA P-256 signature (r then s, 32 bytes each) of the payload's
  // SHA-256 digest: always 86 characters. The payload must be 1 to kMaxDevicePayloadBytes bytes without a
  // zero byte, else kDevicePayloadInvalid, checked before the key is touched.
  std::expected<std::string, std::string> sign(std::string_view payload) const;

 private:
  std::vector<std::shared_ptr<DeviceKeyStore>> stores_;
  std::string name_;
  mutable std::mutex mutex_;
  mutable PrivateKey key_;  // empty until the first successful open()
};

// The public key text from the 72-byte public key blob: magic 0x31534345 and key length 32 (both
// little-endian 32-bit numbers), then X and Y. Anything else fails with kDevicePublicKeyMalformed.
std::expected<std::string, std::string> public_key_text_from_blob(std::span<const unsigned char> blob);

// The device key of this user: the platform's hardware store, then the Secret Service.
const DeviceKey& device_key();
// device_key().sign(payload), for the launcher's own requests and the `sign_device_proof` command.
std::expected<std::string, std::string> sign_device_payload(std::string_view payload);

}  // namespace launcher::services
