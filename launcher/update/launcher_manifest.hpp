// The signed manifest of a launcher release: reading it from a page argument and from its signed copy, and
// the check that binds the two together under the update public key.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace launcher::update {

// The ten fields that the platform signs, in the order they are compared.
struct SignedLauncherManifest {
  std::string version;
  std::string channel;
  std::string platform;
  bool mandatory = false;
  std::string notes;
  std::string artifact_path;
  std::uint64_t size = 0;
  std::string sha256;  // as given: either case of the hexadecimal letters
  std::string published_at;
  std::string minimum_version;

  bool operator==(const SignedLauncherManifest&) const = default;
};

// The manifest as the pages hand it over: the signed fields as they arrived beside the signed copy.
struct LauncherManifest {
  std::uint32_t schema_version = 0;
  std::string canonicalization;
  std::string signature_algorithm;
  SignedLauncherManifest fields;
  std::string signed_payload;  // base64 of the signed JSON text
  std::string signature;       // base64 of the RSA signature
};

// Messages of the check, one per step.
inline constexpr std::string_view kKeyInvalid = "Launcher 更新公钥格式无效。";
inline constexpr std::string_view kFieldsInvalid = "Launcher manifest 字段无效。";
inline constexpr std::string_view kSignatureFormInvalid = "Launcher manifest 签名格式无效。";
inline constexpr std::string_view kPayloadFormInvalid = "Launcher manifest 签名内容格式无效。";
inline constexpr std::string_view kPayloadInvalid = "Launcher manifest 签名内容无效。";
inline constexpr std::string_view kPayloadMismatch = "Launcher manifest 签名内容与响应不一致。";
inline constexpr std::string_view kSignatureInvalid = "Launcher manifest 签名校验失败。";

// Reads a command's "manifest" argument: an object with all fifteen keys, each of its JSON type
// ("minimumUpgradeVersion" may stand for "minimumVersion", but not beside it); other keys are ignored.
// `schemaVersion` must be an integer that fits 32 bits and `size` one that fits 64 bits, neither negative.
// The failure is the problem's text, for the bridge's argument error.
std::expected<LauncherManifest, std::string> parse_launcher_manifest(const nlohmann::json& value);

// Reads the signed copy: exactly one JSON object with the ten signed keys (each once, other keys ignored),
// followed by nothing but white space.
std::expected<SignedLauncherManifest, std::string> parse_signed_launcher_manifest(std::string_view bytes);

// Checks the manifest's fields, decodes its signed copy, requires it to equal the fields byte for byte and
// its signature (RSASSA-PKCS1-v1_5 with SHA-256, exactly as long as the modulus) to verify under
// `public_key_pem` (a PKCS#1 or SubjectPublicKeyInfo RSA block of at least 2048 bits). `platform` is the
// platform word this launcher accepts. The failure is one of the messages above. Pure; any thread.
std::expected<void, std::string_view> verify_signed_launcher_manifest(const LauncherManifest& manifest,
                                                                      std::string_view public_key_pem,
                                                                      std::string_view platform);

// The same check with the key and the platform word this launcher was built with.
std::expected<void, std::string_view> verify_signed_launcher_manifest(const LauncherManifest& manifest);

}  // namespace launcher::update
