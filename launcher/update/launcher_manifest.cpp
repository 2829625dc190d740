/*
 * Reads a launcher release manifest from a page argument and from its signed copy, and verifies
 * that the two belong together. FieldReader pulls typed members out of a JSON object.
 * read_signed_fields uses it for the ten signed fields, both in the argument and in the decoded
 * signed payload. verify_signed_launcher_manifest runs its steps in a fixed order, each step with
 * its own message: it loads the key, checks field rules and key size, decodes both base64 texts,
 * strictly parses the signed copy, compares it with the outer fields, and finally verifies the RSA
 * signature. OpenSSL's error queue is cleared after each key load and signature check.
 */
#include "launcher/update/launcher_manifest.hpp"

#include <fmt/format.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>

#include "base/base64.hpp"
#include "base/error.hpp"
#include "base/strict_json.hpp"
#include "build_settings.hpp"

namespace launcher::update {
namespace {

// The outer manifest must carry exactly these two words for canonicalization and signature
// algorithm.
constexpr std::string_view kCanonicalization = "launcher-manifest-v1";
constexpr std::string_view kSignatureAlgorithm = "rsa-sha256-pkcs1";
// Artifact paths must start with this exact, case-sensitive prefix.
constexpr std::string_view kArtifactPrefix = "/launcher/Fennravel/updates/";
// 8 << 30 is 8589934592 bytes, the largest `size` accepted, inclusive.
constexpr std::uint64_t kMaxSize = 8ULL << 30;
constexpr std::size_t kMaxNotes = 16384;
// Both of these limits apply to the base64 text as received, not to its decoded bytes, so they are
// checked before any decoding.
constexpr std::size_t kMaxSignedPayload = 32768;
constexpr std::size_t kMaxSignature = 4096;
constexpr int kMinModulusBits = 2048;

// ---- Reading -------------------------------------------------------------------------------------------

template <class Json>
std::string_view kind_of(const Json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "a boolean";
  if (value.is_string()) return "a string";
  if (value.is_array()) return "an array";
  if (value.is_object()) return "an object";
  if (value.is_number_float()) return "a floating-point number";
  return "an integer";
}

// Reads typed members of one JSON object; it keeps a reference, so the object must outlive the
// reader.
template <class Json>
class FieldReader {
 public:
  explicit FieldReader(const Json& object) : object_(object) {}

  std::expected<std::string, std::string> text(std::string_view key) const {
    auto value = find(key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_string()) return std::unexpected(mistyped(key, **value, "a string"));
    return (*value)->template get<std::string>();
  }

  std::expected<bool, std::string> flag(std::string_view key) const {
    auto value = find(key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_boolean()) return std::unexpected(mistyped(key, **value, "a boolean"));
    return (*value)->template get<bool>();
  }

  // A JSON integer from 0 to `max`; a fraction, an exponent or a sign makes it another kind.
  std::expected<std::uint64_t, std::string> unsigned_integer(std::string_view key, std::uint64_t max) const {
    auto value = find(key);
    if (!value) return std::unexpected(value.error());
    const Json& v = **value;
    const auto expected = fmt::format("an integer from 0 to {}", max);
    if (!v.is_number_integer()) return std::unexpected(mistyped(key, v, expected));
    if (!v.is_number_unsigned() && v.template get<std::int64_t>() < 0) {
      return std::unexpected(fmt::format("invalid value for field `{}`: negative, expected {}", key, expected));
    }
    const auto number = v.template get<std::uint64_t>();
    // For example, a schemaVersion of 4294967296 with max UINT32_MAX fails here with that number
    // in the message.
    if (number > max) return std::unexpected(fmt::format("invalid value for field `{}`: {}, expected {}", key, number, expected));
    return number;
  }

  bool has(std::string_view key) const { return object_.find(std::string(key)) != object_.end(); }

 private:
  // Returns a pointer into the object, or the missing-field message used by every typed getter.
  std::expected<const Json*, std::string> find(std::string_view key) const {
    const auto found = object_.find(std::string(key));
    if (found == object_.end()) return std::unexpected(fmt::format("missing field `{}`", key));
    return &*found;
  }
  static std::string mistyped(std::string_view key, const Json& value, std::string_view expected) {
    return fmt::format("invalid type for field `{}`: {}, expected {}", key, kind_of(value), expected);
  }

  const Json& object_;
};

// The ten signed fields, read from the manifest or from its signed copy; only the manifest may give its
// minimum version under the older key.
template <class Json>
std::expected<SignedLauncherManifest, std::string> read_signed_fields(const FieldReader<Json>& in,
                                                                      bool allow_alias) {
  SignedLauncherManifest out;
  TRY_ASSIGN(out.version, in.text("version"));
  TRY_ASSIGN(out.channel, in.text("channel"));
  TRY_ASSIGN(out.platform, in.text("platform"));
  TRY_ASSIGN(out.mandatory, in.flag("mandatory"));
  TRY_ASSIGN(out.notes, in.text("notes"));
  TRY_ASSIGN(out.artifact_path, in.text("artifactPath"));
  TRY_ASSIGN(out.size, in.unsigned_integer("size", UINT64_MAX));
  TRY_ASSIGN(out.sha256, in.text("sha256"));
  TRY_ASSIGN(out.published_at, in.text("publishedAt"));
  constexpr std::string_view kAlias = "minimumUpgradeVersion";
  // When aliases are off, as for the signed copy, minimumUpgradeVersion is ignored and
  // minimumVersion is required.
  if (allow_alias && in.has(kAlias)) {
    // Giving both keys is refused rather than letting one of them win.
    if (in.has("minimumVersion")) return std::unexpected(std::string("duplicate field `minimumVersion`"));
    TRY_ASSIGN(out.minimum_version, in.text(kAlias));
  } else {
    TRY_ASSIGN(out.minimum_version, in.text("minimumVersion"));
  }
  return out;
}

// ---- Field rules ---------------------------------------------------------------------------------------

bool is_token(std::string_view text) {
  // A token is 1 to 64 characters of ASCII letters, digits, '-', '_' or '.'; for example, "1.0+1"
  // fails on the '+'.
  if (text.empty() || text.size() > 64) return false;
  for (const unsigned char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool is_artifact_path(std::string_view path) {
  // Any ".." is refused, even inside a name such as "a..exe", as are backslash, '?', '#' and '%'.
  // The prefix alone is accepted.
  return path.starts_with(kArtifactPrefix) && !path.contains("..") &&
         path.find_first_of("\\?#%") == std::string_view::npos;
}

// Exactly 64 hexadecimal characters, in either case; the case is kept as given and compared byte
// for byte elsewhere.
bool is_sha256_text(std::string_view text) {
  if (text.size() != 64) return false;
  for (const unsigned char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Only the outer copy is checked here; publishedAt and mandatory have no rules. The signed copy is
// held to these rules only through its equality with the outer fields.
bool fields_valid(const LauncherManifest& m, std::string_view platform) {
  const auto& f = m.fields;
  return m.schema_version == 1 && m.canonicalization == kCanonicalization &&
         m.signature_algorithm == kSignatureAlgorithm && is_token(f.version) && is_token(f.channel) &&
         f.platform == platform && f.notes.size() <= kMaxNotes && is_artifact_path(f.artifact_path) &&
         f.size >= 1 && f.size <= kMaxSize && is_sha256_text(f.sha256) && is_token(f.minimum_version) &&
         m.signed_payload.size() <= kMaxSignedPayload && m.signature.size() <= kMaxSignature;
}

// ---- Key and signature ---------------------------------------------------------------------------------

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// One RSA public key from a PEM block of the given structure ("type-specific" is PKCS#1).
Pkey decode_public_key(std::string_view pem, const char* structure) {
  EVP_PKEY* key = nullptr;
  OSSL_DECODER_CTX* decoder =
      OSSL_DECODER_CTX_new_for_pkey(&key, "PEM", structure, "RSA", EVP_PKEY_PUBLIC_KEY, nullptr, nullptr);
  if (decoder == nullptr) return nullptr;
  auto* data = reinterpret_cast<const unsigned char*>(pem.data());
  std::size_t length = pem.size();
  if (OSSL_DECODER_from_data(decoder, &data, &length) != 1) {
    // A failed decode may still have set `key`, so it is freed here before the pointer is handed
    // to the owner.
    EVP_PKEY_free(key);
    key = nullptr;
  }
  OSSL_DECODER_CTX_free(decoder);
  Pkey owned(key);
  if (owned && !EVP_PKEY_is_a(owned.get(), "RSA")) owned.reset();
  return owned;
}

Pkey load_public_key(std::string_view pem) {
  // An empty text is refused without calling the decoder.
  if (pem.empty()) return nullptr;
  // PKCS#1 is tried first, then SubjectPublicKeyInfo, so either PEM form loads.
  Pkey key = decode_public_key(pem, "type-specific");
  if (!key) key = decode_public_key(pem, "SubjectPublicKeyInfo");
  // A failed attempt leaves its reasons in this thread's queue; nobody reads them.
  ERR_clear_error();
  return key;
}

// Uses RSASSA-PKCS1-v1_5 over SHA-256 of the payload bytes as decoded, with no canonical
// re-encoding.
bool signature_verifies(EVP_PKEY* key, std::string_view signature, std::string_view payload) {
  // The signature must be exactly as long as the modulus: a shorter or longer text of the same value is
  // another signature.
  if (signature.size() != static_cast<std::size_t>(EVP_PKEY_get_size(key))) return false;
  struct MdFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pkey_ctx = nullptr;  // owned by ctx
  // The chain stops at the first failing call, and any failure gives false.
  const bool ok =
      ctx && EVP_DigestVerifyInit_ex(ctx.get(), &pkey_ctx, "SHA256", nullptr, nullptr, key, nullptr) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(pkey_ctx, RSA_PKCS1_PADDING) == 1 &&
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(payload.data()), payload.size()) == 1;
  // Cleared on success as well, so no stale entries remain in this thread's error queue.
  ERR_clear_error();
  return ok;
}

}  // namespace

std::expected<LauncherManifest, std::string> parse_launcher_manifest(const nlohmann::json& value) {
  // Only an object is accepted; the message names the kind that arrived.
  if (!value.is_object()) return std::unexpected(fmt::format("invalid type: {}, expected an object", kind_of(value)));
  const FieldReader in(value);
  LauncherManifest out;
  // Bounded by UINT32_MAX, so the cast below cannot truncate.
  TRY_ASSIGN(const auto schema_version, in.unsigned_integer("schemaVersion", UINT32_MAX));
  out.schema_version = static_cast<std::uint32_t>(schema_version);
  TRY_ASSIGN(out.canonicalization, in.text("canonicalization"));
  TRY_ASSIGN(out.signature_algorithm, in.text("signatureAlgorithm"));
  // Aliases are allowed here, in the page argument only.
  TRY_ASSIGN(out.fields, read_signed_fields(in, true));
  TRY_ASSIGN(out.signed_payload, in.text("signedPayload"));
  TRY_ASSIGN(out.signature, in.text("signature"));
  return out;
}

std::expected<SignedLauncherManifest, std::string> parse_signed_launcher_manifest(std::string_view bytes) {
  auto parsed = base::parse_strict_json(bytes);
  if (!parsed) return std::unexpected(parsed.error().message);
  if (!parsed->is_object()) return std::unexpected(fmt::format("invalid type: {}, expected an object", kind_of(*parsed)));
  // The signed copy is read without the alias, so a copy that gives only minimumUpgradeVersion
  // fails as missing minimumVersion.
  return read_signed_fields(FieldReader(*parsed), false);
}

std::expected<void, std::string_view> verify_signed_launcher_manifest(const LauncherManifest& manifest,
                                                                      std::string_view public_key_pem,
                                                                      std::string_view platform) {
  // The key is checked first, so an unusable key is reported even when the fields are also bad.
  const Pkey key = load_public_key(public_key_pem);
  if (!key) return std::unexpected(kKeyInvalid);
  // A key below 2048 bits is reported as invalid fields, even when its own signature is correct.
  if (!fields_valid(manifest, platform) || EVP_PKEY_get_bits(key.get()) < kMinModulusBits) {
    return std::unexpected(kFieldsInvalid);
  }
  const auto signature = base::base64_decode(manifest.signature);
  if (!signature) return std::unexpected(kSignatureFormInvalid);
  const auto payload = base::base64_decode(manifest.signed_payload);
  if (!payload) return std::unexpected(kPayloadFormInvalid);
  const auto signed_copy = parse_signed_launcher_manifest(*payload);
  if (!signed_copy) return std::unexpected(kPayloadInvalid);
  // A byte-for-byte comparison of all ten fields; a trailing space or a change of hex case is a
  // mismatch.
  if (*signed_copy != manifest.fields) return std::unexpected(kPayloadMismatch);
  // The signature is checked last, so any decoding, parsing or mismatch failure is reported before
  // it.
  if (!signature_verifies(key.get(), *signature, *payload)) return std::unexpected(kSignatureInvalid);
  return {};
}

std::expected<void, std::string_view> verify_signed_launcher_manifest(const LauncherManifest& manifest) {
  // Uses the key and platform word compiled into build_settings.
  return verify_signed_launcher_manifest(manifest, build_settings::kUpdatePublicKey,
                                         build_settings::kManifestPlatform);
}

}  // namespace launcher::update
