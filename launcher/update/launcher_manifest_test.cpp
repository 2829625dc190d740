/*
 * Tests for reading and verifying launcher manifests. Each test signs real payloads with RSA keys
 * generated once per suite. page_manifest builds a page argument from an ordered field set by
 * adding the outer-only members and a base64 payload and signature, then reparsing the result. The
 * fixture's `failure` helper reduces a result to "passed" or the failing step's message, so each
 * case can name the first check that refuses it. The tests cover key forms, field limits at their
 * edges, strict base64, strict parsing of the signed copy, equality of the two copies, signature
 * length, and the order in which the checks run.
 */
#include "launcher/update/launcher_manifest.hpp"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <functional>
#include <memory>

#include "base/base64.hpp"

namespace launcher::update {
namespace {

constexpr std::string_view kPlatform = "linux-x86_64";

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Returns an owning pointer that is null if key generation fails.
Pkey make_rsa(unsigned bits) { return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits))); }

// The public half as PEM; "SubjectPublicKeyInfo" or "type-specific" (PKCS#1).
std::string public_pem(EVP_PKEY* key, const char* structure) {
  // The encoder writes only the public half in the requested PEM structure.
  OSSL_ENCODER_CTX* encoder =
      OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_PUBLIC_KEY, "PEM", structure, nullptr);
  unsigned char* data = nullptr;
  std::size_t length = 0;
  const bool ok = encoder != nullptr && OSSL_ENCODER_to_data(encoder, &data, &length) == 1;
  OSSL_ENCODER_CTX_free(encoder);
  // Any failure yields an empty string, which verification treats as an invalid key.
  std::string pem = ok ? std::string(reinterpret_cast<char*>(data), length) : std::string();
  OPENSSL_free(data);
  return pem;
}

std::string sign(EVP_PKEY* key, std::string_view payload) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::size_t length = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(payload.data());
  // The first EVP_DigestSign call passes a null buffer and only reports the largest length; the
  // second call signs.
  if (EVP_DigestSignInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, key, nullptr) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, data, payload.size()) != 1) {
    return {};
  }
  std::string signature(length, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, data, payload.size()) != 1) {
    return {};
  }
  // The second call may write fewer bytes than were reserved, so the string is cut to the length
  // it reports.
  signature.resize(length);
  return signature;
}

std::string b64(std::string_view bytes) { return base::base64_encode(base::as_bytes(bytes)); }

// Ordered, so that dump() reproduces this key order and the default payload text is stable.
nlohmann::ordered_json default_fields() {
  // The sha256 of 64 'a' characters is well-formed hex; size 1048576 lies within the allowed
  // range.
  return {{"version", "0.2.33"},
          {"channel", "stable"},
          {"platform", kPlatform},
          {"mandatory", false},
          {"notes", "修复若干问题"},
          {"artifactPath", "/launcher/Fennravel/updates/setup-0.2.33.exe"},
          {"size", 1048576},
          {"sha256", std::string(64, 'a')},
          {"publishedAt", "2026-12-01T08:00:00Z"},
          {"minimumVersion", "0.1.0"}};
}

// The page argument for the signed fields: the outer copy gets `fields`, the signed text is `payload`
// (the compact dump of `fields` unless given) and is signed by `key`.
nlohmann::json page_manifest(const nlohmann::ordered_json& fields, EVP_PKEY* key, std::string payload = {}) {
  // An empty payload means "use the default", so this helper cannot sign an empty text.
  if (payload.empty()) payload = fields.dump();
  // The outer copy is an unordered json, built from the same fields, so both copies start out
  // equal.
  nlohmann::json manifest = nlohmann::json::parse(fields.dump());
  manifest["schemaVersion"] = 1;
  manifest["canonicalization"] = "launcher-manifest-v1";
  manifest["signatureAlgorithm"] = "rsa-sha256-pkcs1";
  manifest["signedPayload"] = b64(payload);
  // PKCS#1 v1.5 signing is deterministic, so signing the same payload with the same key always
  // gives the same bytes.
  manifest["signature"] = b64(sign(key, payload));
  // As the bridge hands it over: read from text, so integers have their parsed kinds.
  return nlohmann::json::parse(manifest.dump());
}

class LauncherManifestTest : public testing::Test {
 protected:
  // Keys are generated once for the whole suite, as raw pointers that TearDownTestSuite frees.
  static void SetUpTestSuite() {
    key_ = make_rsa(2048).release();
    other_key_ = make_rsa(2048).release();
    // 1024 bits lies below the 2048-bit minimum.
    short_key_ = make_rsa(1024).release();
  }
  static void TearDownTestSuite() {
    for (auto* key : {key_, other_key_, short_key_}) EVP_PKEY_free(key);
  }

  // The argument must parse; a parse failure is flagged by the EXPECT and returns a marker that
  // matches no real message.
  static std::expected<void, std::string_view> verify(const nlohmann::json& argument, EVP_PKEY* key = key_) {
    const auto manifest = parse_launcher_manifest(argument);
    EXPECT_TRUE(manifest) << manifest.error();
    if (!manifest) return std::unexpected(std::string_view("unreadable"));
    // The key is given in SubjectPublicKeyInfo form unless a test passes its own PEM.
    return verify_signed_launcher_manifest(*manifest, public_pem(key, "SubjectPublicKeyInfo"), kPlatform);
  }
  static std::string_view failure(const nlohmann::json& argument, EVP_PKEY* key = key_) {
    const auto result = verify(argument, key);
    // "passed" is a sentinel that no real message equals.
    return result ? std::string_view("passed") : result.error();
  }

  static inline EVP_PKEY* key_ = nullptr;
  static inline EVP_PKEY* other_key_ = nullptr;
  static inline EVP_PKEY* short_key_ = nullptr;
};

TEST_F(LauncherManifestTest, ValidManifestsVerifyUnderEitherKeyForm) {
  const auto manifest = page_manifest(default_fields(), key_);
  for (const char* structure : {"SubjectPublicKeyInfo", "type-specific"}) {
    const auto pem = public_pem(key_, structure);
    ASSERT_FALSE(pem.empty());
    const auto parsed = parse_launcher_manifest(manifest);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(verify_signed_launcher_manifest(*parsed, pem, kPlatform)) << structure;
    // The same text with CRLF line ends, as a key file written elsewhere may have them.
    std::string crlf;
    // Each LF becomes CRLF, so the decoder must accept either line ending.
    for (char c : pem) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_TRUE(verify_signed_launcher_manifest(*parsed, crlf, kPlatform)) << structure;
  }
}

TEST_F(LauncherManifestTest, AcceptedVariants) {
  std::vector<std::pair<std::string, nlohmann::json>> cases;
  {  // The older key for the minimum version, outside only.
    auto manifest = page_manifest(default_fields(), key_);
    // Copying the value onto the old key and erasing the new one leaves only the alias in the
    // outer copy; the signed copy keeps minimumVersion.
    manifest["minimumUpgradeVersion"] = manifest["minimumVersion"];
    manifest.erase("minimumVersion");
    cases.emplace_back("alias", manifest);
  }
  {  // Upper-case hex in both copies.
    auto fields = default_fields();
    // The mixed-case hex sits in both copies, so they still compare equal.
    fields["sha256"] = std::string(32, 'A') + std::string(32, 'f');
    cases.emplace_back("upper-case sha256", page_manifest(fields, key_));
  }
  {  // The signed text is taken as it is: other order, white space, an extra key.
    auto fields = default_fields();
    auto reordered = nlohmann::ordered_json::object();
    reordered["extra"] = {1, 2};
    for (auto it = fields.rbegin(); it != fields.rend(); ++it) reordered[it.key()] = it.value();
    // The payload is signed as written, with reversed key order, an extra key, indentation and
    // surrounding white space, and still equals the outer fields once parsed.
    cases.emplace_back("free form", page_manifest(fields, key_, "\n " + reordered.dump(2) + " \r\n\t"));
  }
  // Each value sits on the accepted edge of a rule: the smallest and largest size, the longest
  // notes and version, the bare path prefix, and an empty publishedAt.
  for (auto [edit, value] : std::vector<std::pair<std::string, nlohmann::ordered_json>>{
           {"size", 1},
           {"size", 8589934592ULL},
           {"notes", std::string(16384, 'n')},
           {"artifactPath", "/launcher/Fennravel/updates/"},
           {"publishedAt", ""},
           {"version", std::string(64, 'v')},
           {"channel", "beta_2.x-1"}}) {
    auto fields = default_fields();
    fields[edit] = value;
    // The case name keeps at most 20 characters of the value's JSON, so long values stay readable.
    cases.emplace_back(edit + "=" + value.dump().substr(0, 20), page_manifest(fields, key_));
  }
  {  // Keys the manifest does not know are ignored.
    auto manifest = page_manifest(default_fields(), key_);
    // An unknown outer key, even with a null value, is skipped.
    manifest["channelLabel"] = nullptr;
    cases.emplace_back("unknown key", manifest);
  }
  // Every variant must pass all checks, including the signature.
  for (const auto& [name, manifest] : cases) EXPECT_EQ(failure(manifest), "passed") << name;
}

TEST_F(LauncherManifestTest, FieldRulesRefuseEvenWithAGoodSignature) {
  // Each edit goes into both copies, so only the field check can catch it.
  for (auto [edit, value] : std::vector<std::pair<std::string, nlohmann::ordered_json>>{
           {"version", ""},
           {"version", "1.0+1"},
           {"version", std::string(65, 'v')},
           {"channel", "稳定"},
           {"platform", "windows-x86_64"},
           {"notes", std::string(16385, 'n')},
           {"artifactPath", "/launcher/fennravel/updates/a.exe"},
           {"artifactPath", "/launcher/Fennravel/updates/a..exe"},
           {"artifactPath", "/launcher/Fennravel/updates/a%2e.exe"},
           {"artifactPath", "/launcher/Fennravel/updates/a.exe?x"},
           {"artifactPath", "/launcher/Fennravel/updates/a#b"},
           {"artifactPath", "/launcher/Fennravel/updates\\a"},
           {"artifactPath", "/launcher/Fennravel/update"},
           {"size", 0},
           {"size", 8589934593ULL},
           {"sha256", std::string(63, 'a')},
           {"sha256", std::string(65, 'a')},
           {"sha256", std::string(63, 'a') + "g"},
           {"minimumVersion", ""}}) {
    // Both copies get the edit and the payload is re-signed, so only fields_valid can refuse it.
    auto fields = default_fields();
    fields[edit] = value;
    EXPECT_EQ(failure(page_manifest(fields, key_)), kFieldsInvalid) << edit << "=" << value.dump().substr(0, 40);
  }
  // Outer-only members, and lengths checked before any decoding.
  const auto good = page_manifest(default_fields(), key_);
  // These members exist only in the outer copy, so the signed payload stays valid.
  for (auto [key, value] : std::vector<std::pair<std::string, nlohmann::json>>{
           {"schemaVersion", 2},
           {"schemaVersion", 0},
           {"canonicalization", "launcher-manifest-v2"},
           {"signatureAlgorithm", "rsa-sha256-pss"},
           {"signedPayload", b64(std::string(24579, ' '))},  // 32772 characters
           {"signature", b64(std::string(3075, '\0'))}}) {    // 4100 characters
    auto manifest = good;
    manifest[key] = value;
    EXPECT_EQ(failure(manifest), kFieldsInvalid) << key;
  }
  // The field check comes before the signature's form.
  auto broken = good;
  broken["schemaVersion"] = 2;
  broken["signature"] = "not base64";
  // Both the schema and the signature's form are wrong, and the field error wins because it is
  // checked first.
  EXPECT_EQ(failure(broken), kFieldsInvalid);
  // A key shorter than 2048 bits refuses even its own correct signature.
  EXPECT_EQ(failure(page_manifest(default_fields(), short_key_), short_key_), kFieldsInvalid);
}

TEST_F(LauncherManifestTest, Base64MustBeStrict) {
  const auto good = page_manifest(default_fields(), key_);
  const std::string sig = good["signature"];
  const std::string payload = good["signedPayload"];
  // The strip_padding case below needs at least one of the texts to end in padding.
  ASSERT_TRUE(sig.ends_with("=") || payload.ends_with("="));  // 256 bytes give one "=" of padding
  struct Case {
    std::string key, value;
    std::string_view message;
  };
  const auto strip_padding = [](std::string text) {
    while (text.ends_with('=')) text.pop_back();
    return text;
  };
  for (const auto& c : {
           // 76-character lines, as MIME writes them, are refused: the decoder takes no line
           // breaks.
           Case{"signature", sig.substr(0, 76) + "\n" + sig.substr(76), kSignatureFormInvalid},
           Case{"signature", sig.substr(0, 76) + "\r\n" + sig.substr(76), kSignatureFormInvalid},
           Case{"signature", " " + sig, kSignatureFormInvalid},
           Case{"signature", strip_padding(sig), kSignatureFormInvalid},
           Case{"signature", "QQ=", kSignatureFormInvalid},
           Case{"signature", "QR==", kSignatureFormInvalid},  // stray bits in the last character
           Case{"signature", "-_" + sig.substr(2), kSignatureFormInvalid},
           Case{"signedPayload", payload + "=", kPayloadFormInvalid},
           Case{"signedPayload", payload.substr(0, 8) + "\n" + payload.substr(8), kPayloadFormInvalid},
           Case{"signedPayload", "", kPayloadInvalid},
           // A well-formed but empty signature reaches the signature check.
           Case{"signature", "", kSignatureInvalid},
       }) {
    auto manifest = good;
    manifest[c.key] = c.value;
    // The key and the start of the value identify which case failed.
    EXPECT_EQ(failure(manifest), c.message) << c.key << ": " << c.value.substr(0, 30);
  }
}

TEST_F(LauncherManifestTest, SignedCopyIsReadStrictlyAndMustMatch) {
  const auto fields = default_fields();
  const auto with_payload = [&](const std::string& payload) { return page_manifest(fields, key_, payload); };
  auto alias_only = fields;
  alias_only["minimumUpgradeVersion"] = alias_only["minimumVersion"];
  alias_only.erase("minimumVersion");
  auto size_as_float = fields;
  size_as_float["size"] = 1048576.0;
  const std::string text = fields.dump();

  // Trailing non-space text, a NUL followed by text, a second object and an array wrapper are all
  // refused by the strict reader.
  EXPECT_EQ(failure(with_payload(text + "x")), kPayloadInvalid);
  EXPECT_EQ(failure(with_payload(text + std::string(1, '\0') + "x")), kPayloadInvalid);
  EXPECT_EQ(failure(with_payload(text + "{}")), kPayloadInvalid);
  EXPECT_EQ(failure(with_payload("[" + text + "]")), kPayloadInvalid);
  // The alias is refused inside the signed copy.
  EXPECT_EQ(failure(with_payload(alias_only.dump())), kPayloadInvalid);
  // 1048576.0 is a float in the signed text, so `size` is mistyped there.
  EXPECT_EQ(failure(with_payload(size_as_float.dump())), kPayloadInvalid);
  // A second "channel" key inside the signed copy is refused, although the last value would equal
  // the first.
  EXPECT_EQ(failure(with_payload(text.substr(0, text.size() - 1) + R"(,"channel":"stable"})")), kPayloadInvalid);

  // Each edit goes into the signed copy only, and the payload is validly signed, so only the
  // byte-for-byte comparison catches it.
  for (auto [edit, value] : std::vector<std::pair<std::string, nlohmann::ordered_json>>{
           {"notes", "修复若干问题 "},
           {"mandatory", true},
           {"size", 1048577},
           {"sha256", std::string(64, 'A')},
           {"publishedAt", "2026-12-01T08:00:00+00:00"},
           {"minimumVersion", "0.1.1"},
           {"platform", "windows-x86_64"}}) {
    auto signed_fields = fields;
    signed_fields[edit] = value;
    // Validly signed, but the outer copy differs.
    EXPECT_EQ(failure(with_payload(signed_fields.dump())), kPayloadMismatch) << edit;
  }
}

TEST_F(LauncherManifestTest, SignatureMustComeFromTheKeyAndHaveTheModulusLength) {
  // A correct signature made by a key other than the verifying key.
  EXPECT_EQ(failure(page_manifest(default_fields(), other_key_)), kSignatureInvalid);

  auto good = page_manifest(default_fields(), key_);
  const std::string signature = *base::base64_decode(good["signature"].get<std::string>());
  ASSERT_EQ(signature.size(), 256u);
  auto longer = good;
  // A leading zero byte keeps the integer value the same but makes 257 bytes against the 256-byte
  // modulus.
  longer["signature"] = b64(std::string(1, '\0') + signature);  // same value, 257 bytes
  EXPECT_EQ(failure(longer), kSignatureInvalid);
  auto wrong_bit = good;
  // Flipping one bit in byte 100 leaves the length at 256 but breaks the signature.
  wrong_bit["signature"] = b64(std::string(signature).replace(100, 1, 1, static_cast<char>(signature[100] ^ 1)));
  EXPECT_EQ(failure(wrong_bit), kSignatureInvalid);

  // A signature whose value fits 255 bytes: stripping its leading zero keeps the value but not the length.
  auto fields = default_fields();
  // About one signature in 256 starts with a zero byte, so 20000 different payloads make a miss
  // very unlikely.
  for (int attempt = 0; attempt < 20000; ++attempt) {
    // Changing the notes changes the payload, and so the signature, on each attempt.
    fields["notes"] = "n" + std::to_string(attempt);
    const std::string payload = fields.dump();
    const std::string candidate = sign(key_, payload);
    if (candidate[0] != '\0') continue;
    // page_manifest signs the same payload again, and the deterministic signature equals
    // `candidate`, so the full manifest passes first.
    auto manifest = page_manifest(fields, key_);
    ASSERT_EQ(failure(manifest), "passed");
    // Dropping the zero byte leaves 255 bytes with the same value, which the length check refuses.
    manifest["signature"] = b64(candidate.substr(1));
    EXPECT_EQ(failure(manifest), kSignatureInvalid);
    return;
  }
  FAIL() << "no signature with a leading zero byte found";
}

TEST_F(LauncherManifestTest, UnusableKeysFailFirst) {
  // An EC key decodes as a key but not as RSA, so it is refused as an invalid key.
  auto ec = Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  const auto parsed = parse_launcher_manifest(page_manifest(default_fields(), key_));
  ASSERT_TRUE(parsed);
  auto broken_fields = *parsed;
  // The bad schema shows that the key check runs before the field check.
  broken_fields.schema_version = 2;
  const std::string pem = public_pem(key_, "SubjectPublicKeyInfo");
  // The cases are empty text, text that is not PEM, a non-RSA key and a PEM cut in half.
  for (const std::string& bad : {std::string(), std::string("not a key"), public_pem(ec.get(), "SubjectPublicKeyInfo"),
                                 pem.substr(0, pem.size() / 2)}) {
    EXPECT_EQ(verify_signed_launcher_manifest(*parsed, bad, kPlatform).error(), kKeyInvalid) << bad;
    EXPECT_EQ(verify_signed_launcher_manifest(broken_fields, bad, kPlatform).error(), kKeyInvalid) << bad;
  }
}

TEST(LauncherManifestArgument, RefusesMissingDuplicatedAndMistypedKeys) {
  // The empty payload and signature only need to parse here; verification is never run.
  auto base = nlohmann::json::parse(default_fields().dump());
  base["schemaVersion"] = 1;
  base["canonicalization"] = "launcher-manifest-v1";
  base["signatureAlgorithm"] = "rsa-sha256-pkcs1";
  base["signedPayload"] = "";
  base["signature"] = "";
  ASSERT_TRUE(parse_launcher_manifest(base));

  struct Case {
    std::string key;
    // An empty `json` erases the key instead of setting it.
    std::string json;  // the member's value as the page sent it; empty to remove the key
    std::string problem;
  };
  for (const auto& c : {
           Case{"size", "", "missing field `size`"},
           Case{"signature", "", "missing field `signature`"},
           Case{"size", "\"1\"", "invalid type for field `size`: a string"},
           Case{"size", "1.0", "invalid type for field `size`: a floating-point number"},
           Case{"size", "1e3", "invalid type for field `size`: a floating-point number"},
           Case{"size", "-1", "invalid value for field `size`: negative"},
           Case{"size", "18446744073709551616", "invalid type for field `size`: a floating-point number"},
           Case{"schemaVersion", "4294967296", "invalid value for field `schemaVersion`: 4294967296"},
           Case{"mandatory", "0", "invalid type for field `mandatory`: an integer"},
           Case{"notes", "null", "invalid type for field `notes`: null"},
           Case{"minimumUpgradeVersion", "\"0.1.0\"", "duplicate field `minimumVersion`"},
       }) {
    auto manifest = base;
    if (c.json.empty()) {
      manifest.erase(c.key);
    } else {
      manifest[c.key] = nlohmann::json::parse(c.json);
    }
    // Reparsing from text gives each number the kind the JSON parser picks for it.
    const auto parsed = parse_launcher_manifest(nlohmann::json::parse(manifest.dump()));
    ASSERT_FALSE(parsed) << c.key << "=" << c.json;
    // Only the start of the message is compared, so the wording that follows may name the expected
    // type.
    EXPECT_TRUE(parsed.error().starts_with(c.problem)) << parsed.error();
  }
  auto largest = base;
  // The largest values of both ranges are accepted: 2^32-1 for the schema and 2^64-1 for the size.
  largest["schemaVersion"] = 4294967295ULL;
  largest["size"] = 18446744073709551615ULL;
  const auto parsed = parse_launcher_manifest(nlohmann::json::parse(largest.dump()));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->fields.size, 18446744073709551615ULL);
  // An array is refused at the top level.
  EXPECT_FALSE(parse_launcher_manifest(nlohmann::json::array()));
}

#ifdef LAUNCHER_TEST_UPDATE_PRIVATE_KEY
// The key this build carries is the public half of the pair kept in the build folder.
TEST(LauncherManifestBuildKey, VerifiesWhatTheBuildsPrivateKeySigned) {
  // Built only when the build supplies the private key path; it shows that the compiled-in public
  // key matches that private key.
  std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(LAUNCHER_TEST_UPDATE_PRIVATE_KEY, "r"), BIO_free);
  ASSERT_TRUE(file);
  Pkey key(PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr));
  ASSERT_TRUE(key);
  const auto parsed = parse_launcher_manifest(page_manifest(default_fields(), key.get()));
  ASSERT_TRUE(parsed);
  // The overload without arguments uses the built-in key and platform word; the test platform must
  // therefore match the build's platform word.
  EXPECT_TRUE(verify_signed_launcher_manifest(*parsed));
}
#endif

}  // namespace
}  // namespace launcher::update
