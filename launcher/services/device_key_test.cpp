/*
 * Unit tests of DeviceKey over an in-memory secret store. They cover creation and reuse, store
 * order, locked and broken entries, concurrent first use, caching, payload bounds, the public key
 * blob format, and signatures checked by an outside verifier. Stores builds a fresh DeviceKey on
 * each call over the same MemorySecretStore, so a new DeviceKey must find what an earlier one
 * wrote. CountingStore wraps a store to count open calls. The last test writes a Python script and
 * a signature list to a temporary directory and runs python3 on them.
 */
#include "launcher/services/device_key.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "base/base64.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_home.hpp"

namespace launcher::services {
namespace {

struct Stores {
  std::shared_ptr<platform::MemorySecretStore> secrets = std::make_shared<platform::MemorySecretStore>();
  // Each call gives a DeviceKey with an empty cache, so its first use reaches the stores.
  DeviceKey key() const {
    return DeviceKey({std::make_shared<PlatformCryptoKeyStore>(), std::make_shared<SecretKeyStore>(secrets)});
  }
};

// Checks every signature with Python's `cryptography` package: the public key rebuilt from its text, each
// 86-character signature split into r and s, each verified against its payload.
constexpr std::string_view kVerifier = R"(
import base64, sys
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature

def b64url(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))

lines = open(sys.argv[1]).read().split("\n")
prefix, _, coordinates = lines[0].partition(":")
x, y = coordinates.split(".")
assert prefix == "p256"
key = ec.EllipticCurvePublicNumbers(int.from_bytes(b64url(x), "big"), int.from_bytes(b64url(y), "big"),
                                    ec.SECP256R1()).public_key()
count = 0
for line in lines[1:]:
    if not line:
        continue
    payload, signature = line.split(" ")
    raw = b64url(signature)
    assert len(raw) == 64
    der = encode_dss_signature(int.from_bytes(raw[:32], "big"), int.from_bytes(raw[32:], "big"))
    key.verify(der, b64url(payload), ec.ECDSA(hashes.SHA256()))
    count += 1
print("verified", count)
)";

bool url_safe_unpadded(const std::string& text) { return text.find_first_of("=+/") == std::string::npos; }

TEST(DeviceKey, CreatedOnceInTheSecretStoreAndFoundAgain) {
  Stores stores;
  auto first = stores.key().public_key_text();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->size(), 92u);
  EXPECT_TRUE(first->starts_with("p256:"));
  // 'p256:' is 5 characters and X takes 43, so the dot sits at index 48.
  EXPECT_EQ(first->find('.'), 5u + 43u);
  EXPECT_TRUE(url_safe_unpadded(*first));

  const auto entry = stores.secrets->entry(kDeviceKeyName);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->first, "device");
  const auto der = base::base64_decode(entry->second);
  ASSERT_TRUE(der) << "kept as the base64 text of its PKCS#8 form";
  // A DER SEQUENCE starts with the byte 0x30.
  EXPECT_EQ(static_cast<unsigned char>((*der)[0]), 0x30);

  EXPECT_EQ(stores.key().public_key_text(), first) << "a new DeviceKey finds the same key";
  ASSERT_TRUE(stores.secrets->remove(kDeviceKeyName));
  auto replaced = stores.key().public_key_text();
  ASSERT_TRUE(replaced);
  // After the removal, a fresh DeviceKey finds nothing and creates a different key.
  EXPECT_NE(*replaced, *first) << "a deleted key is made anew";
}

TEST(DeviceKey, StoresAreTriedInOrderAndAKeyIsNeverMovedOrReplaced) {
  Stores holder;
  const auto existing = holder.key().public_key_text();
  ASSERT_TRUE(existing);
  // A usable store ahead of the one that holds the key, as when hardware storage appears later.
  auto ahead = std::make_shared<platform::MemorySecretStore>();
  // The empty store comes first. It must not get a key, because the second store already holds
  // one.
  DeviceKey key({std::make_shared<SecretKeyStore>(ahead), std::make_shared<SecretKeyStore>(holder.secrets)});
  EXPECT_EQ(key.public_key_text(), existing);
  EXPECT_FALSE(ahead->entry(kDeviceKeyName)) << "no second key was made";

  Stores broken;
  // This entry is not base64 PKCS#8: open gives nullopt and create refuses to overwrite it, so the
  // result is the unavailable message.
  broken.secrets->put(kDeviceKeyName, "not a key");
  EXPECT_EQ(broken.key().public_key_text(), std::unexpected(std::string(kDeviceKeyUnavailable)));
  EXPECT_EQ(broken.secrets->entry(kDeviceKeyName)->second, "not a key") << "an unreadable entry is kept";

  Stores failing;
  failing.secrets->fail_with("the Secret Service is not running");
  EXPECT_EQ(failing.key().sign("x"), std::unexpected(std::string(kDeviceKeyUnavailable)));
}

// A key in a locked keyring is reported as locked, never as missing, and no store gets a second key.
TEST(DeviceKey, ALockedKeyIsReportedAndNeverMadeTwice) {
  Stores holder;
  const auto existing = holder.key().public_key_text();
  ASSERT_TRUE(existing);
  auto ahead = std::make_shared<platform::MemorySecretStore>();
  DeviceKey key({std::make_shared<SecretKeyStore>(ahead), std::make_shared<SecretKeyStore>(holder.secrets)});
  // The locked store reports a failure, which keeps DeviceKey from creating a key in the empty
  // store ahead of it.
  holder.secrets->set_locked(true);
  const std::string locked = std::string(kDeviceKeyLockedPrefix) + "the keyring that holds the entry is locked";
  EXPECT_EQ(key.public_key_text(), std::unexpected(locked));
  EXPECT_EQ(key.sign("x"), std::unexpected(locked));
  EXPECT_FALSE(ahead->entry(kDeviceKeyName)) << "no second key beside the locked one";
  holder.secrets->set_locked(false);
  // The failure was not kept, so after unlocking, the same DeviceKey finds the existing key.
  EXPECT_EQ(key.public_key_text(), existing);
}

TEST(DeviceKey, ConcurrentFirstUsesMakeOneKey) {
  Stores stores;
  const auto key = stores.key();
  std::vector<std::string> texts(8);
  std::vector<std::jthread> threads;
  // All eight threads may reach open() before any key exists; the mutex must make them end with
  // one key.
  for (auto& text : texts) threads.emplace_back([&] { text = key.public_key_text().value_or("failed"); });
  // Destroying the jthreads joins them, so every text is written before the checks.
  threads.clear();
  for (const auto& text : texts) EXPECT_EQ(text, texts.front());
}

// Counts the look-ups that reach the store underneath.
class CountingStore final : public DeviceKeyStore {
 public:
  explicit CountingStore(std::shared_ptr<DeviceKeyStore> inner) : inner_(std::move(inner)) {}
  std::expected<std::optional<PrivateKey>, std::string> open(std::string_view name) override {
    ++opens;
    return inner_->open(name);
  }
  std::optional<PrivateKey> create(std::string_view name) override { return inner_->create(name); }
  std::atomic<int> opens = 0;

 private:
  std::shared_ptr<DeviceKeyStore> inner_;
};

TEST(DeviceKey, ReadFromItsStoreOnceThenKeptInMemory) {
  Stores stores;
  ASSERT_TRUE(stores.key().public_key_text()) << "a key exists";
  stores.secrets->fail_with("the Secret Service is not running");
  auto counting = std::make_shared<CountingStore>(std::make_shared<SecretKeyStore>(stores.secrets));
  DeviceKey key({counting});
  // The store fails on the first use, and the failure is returned without being kept.
  EXPECT_EQ(key.sign("x"), std::unexpected(std::string(kDeviceKeyUnavailable)));
  stores.secrets->fail_with(std::nullopt);
  const auto public_key = key.public_key_text();
  ASSERT_TRUE(public_key) << "a failure was not kept";
  // Counted after the first success. Later signs and public key reads must not open the store
  // again, even though it now fails.
  const int opens = counting->opens;
  stores.secrets->fail_with("the Secret Service went away");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(key.sign("payload " + std::to_string(i)));
  EXPECT_EQ(key.public_key_text(), public_key);
  EXPECT_EQ(counting->opens, opens) << "signatures use the key in memory";
}

TEST(DeviceKey, PayloadBoundsAreCheckedBeforeTheKey) {
  Stores failing;
  failing.secrets->fail_with("unavailable");
  const auto key = failing.key();
  // The store fails, so getting kDevicePayloadInvalid shows the bounds are checked first. The
  // three cases are an empty payload, one byte over the limit, and an embedded zero byte.
  for (const std::string& payload : {std::string(), std::string(kMaxDevicePayloadBytes + 1, 'a'), std::string("a\0b", 3)}) {
    EXPECT_EQ(key.sign(payload), std::unexpected(std::string(kDevicePayloadInvalid))) << payload.size();
  }
  Stores stores;
  // A payload of exactly kMaxDevicePayloadBytes is allowed.
  auto longest = stores.key().sign(std::string(kMaxDevicePayloadBytes, 'a'));
  ASSERT_TRUE(longest) << longest.error();
  EXPECT_EQ(longest->size(), 86u);
}

TEST(DeviceKey, PublicKeyBlobMustBeTheP256Form) {
  // A header that public_key_text_from_blob accepts, followed by 32 zero bytes of X and then 32
  // 0xff bytes of Y.
  std::vector<unsigned char> blob = {0x45, 0x43, 0x53, 0x31, 0x20, 0, 0, 0};
  blob.resize(40, 0x00);  // X
  blob.resize(72, 0xff);  // Y
  auto text = public_key_text_from_blob(blob);
  ASSERT_TRUE(text);
  // 32 zero bytes encode to 43 'A'. 32 0xff bytes give 40 '_' for the first 30 bytes, then '_',
  // '_' and '8' for the last two, whose final 4 bits are padded with zeros.
  EXPECT_EQ(*text, "p256:" + std::string(43, 'A') + "." + std::string(42, '_') + "8");

  const auto malformed = std::unexpected(std::string(kDevicePublicKeyMalformed));
  auto wrong_magic = blob;
  wrong_magic[3] = 0x32;
  auto wrong_length = blob;
  wrong_length[4] = 0x30;
  // Three blobs that must each give the malformed error: one byte short, changed magic, and
  // changed length.
  for (const auto& bad : {std::vector<unsigned char>(blob.begin(), blob.end() - 1), wrong_magic, wrong_length}) {
    EXPECT_EQ(public_key_text_from_blob(bad), malformed);
  }
}

TEST(DeviceKey, SignaturesVerifyIndependently) {
  Stores stores;
  const auto key = stores.key();
  const auto public_key = key.public_key_text();
  ASSERT_TRUE(public_key);
  std::mt19937 random(7);
  std::string lines = *public_key + "\n";
  for (int i = 0; i < 2000; ++i) {
    // Payload lengths run from 1 to 300, or from 1 to the limit on every hundredth iteration.
    // Bytes run from 1 to 255, so no payload holds a zero byte.
    std::string payload(1 + random() % (i % 100 == 0 ? kMaxDevicePayloadBytes : 300), '\0');
    for (auto& c : payload) c = static_cast<char>(1 + random() % 255);
    // The first payload is the longest one allowed.
    if (i == 0) payload.assign(kMaxDevicePayloadBytes, 'z');
    auto signature = key.sign(payload);
    ASSERT_TRUE(signature) << signature.error();
    ASSERT_EQ(signature->size(), 86u);
    ASSERT_TRUE(url_safe_unpadded(*signature));
    // Payloads are base64url-encoded because raw payloads may contain newlines and spaces, which
    // would break the lines the script splits.
    lines += base::base64url_encode(base::as_bytes(payload)) + " " + *signature + "\n";
  }
  test_support::TempDir dir;
  test_support::write_file(dir.path() / "verify.py", kVerifier);
  test_support::write_file(dir.path() / "signatures", lines);
  test_support::ChildProcess python({"python3", (dir.path() / "verify.py").string(), (dir.path() / "signatures").string()});
  // The script prints the count only after every verification has passed. A failed verify raises
  // and stops it, so '2000' means every signature checked out.
  EXPECT_EQ(python.wait_for_line("verified ", std::chrono::seconds(120)), "2000") << python.stderr_text();
}

}  // namespace
}  // namespace launcher::services
