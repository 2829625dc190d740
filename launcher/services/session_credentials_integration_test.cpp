/*
 * Runs the credential functions against a live Secret Service session that a global test
 * environment sets up. Each fixture test deletes the credential in TearDown, so the next test
 * starts with no entry. The tests cover a round trip, content written directly to the store, a
 * keyring restarted locked, and a store whose service does not answer.
 */
#include <gtest/gtest.h>

#include "launcher/services/device_key.hpp"
#include "launcher/services/session_credentials.hpp"
#include "tests/support/secret_service.hpp"

namespace launcher::services {
namespace {

using Read = std::expected<std::optional<std::string>, std::string>;
// These helpers build the expected success values, nullopt or a text, for comparing whole results.
Read none() { return Read(std::in_place, std::nullopt); }
Read text(std::string_view value) { return Read(std::in_place, std::string(value)); }

// Registering during static initialisation puts the environment in place before any test runs.
const auto* const kSecretService = ::testing::AddGlobalTestEnvironment(new test_support::SecretServiceEnvironment);

class RefreshTokenInSecretService : public ::testing::Test {
 protected:
  // Deleting an absent entry is no error, so this passes whether or not the test left a credential
  // behind.
  void TearDown() override { ASSERT_TRUE(delete_refresh_token(store)); }
  platform::SecretServiceStore store;
};

TEST_F(RefreshTokenInSecretService, SaveReadDelete) {
  EXPECT_EQ(read_refresh_token(store), none()) << "absent reads as null";
  // Non-ASCII text checks that the stored bytes come back unchanged.
  std::string token = "eyJ.refresh.令牌";
  ASSERT_TRUE(save_refresh_token(store, token));
  EXPECT_EQ(read_refresh_token(store), text("eyJ.refresh.令牌"));

  std::string empty;
  EXPECT_FALSE(save_refresh_token(store, empty));
  EXPECT_EQ(read_refresh_token(store), text("eyJ.refresh.令牌")) << "an empty save leaves the old one";

  ASSERT_TRUE(delete_refresh_token(store));
  ASSERT_TRUE(delete_refresh_token(store)) << "deleting twice succeeds";
  EXPECT_EQ(read_refresh_token(store), none());
}

TEST_F(RefreshTokenInSecretService, CredentialWrittenByAnotherToolIsCheckedForUtf8) {
  // These direct writes bypass save_refresh_token. The second one makes an empty credential, which
  // reads as the empty text rather than nullopt.
  ASSERT_TRUE(store.write(kRefreshTokenTarget, kRefreshTokenUser, "\xff\xfe refresh"));
  EXPECT_EQ(read_refresh_token(store), std::unexpected(std::string("安全会话内容无效")));
  ASSERT_TRUE(store.write(kRefreshTokenTarget, kRefreshTokenUser, ""));
  EXPECT_EQ(read_refresh_token(store), text(""));
}

// A session whose login keyring is not unlocked: the keyring daemon reads it locked from its file. The
// stored token and the device key are there, but nothing may pass for absent, nothing is deleted and no
// second device key is made.
TEST_F(RefreshTokenInSecretService, ALockedKeyringIsReportedAsLocked) {
  std::string token = "kept-token";
  ASSERT_TRUE(save_refresh_token(store, token));
  // A device key as a new run of the launcher reads it: a key already read stays in its DeviceKey.
  const auto device_key_text = [] {
    return DeviceKey({std::make_shared<PlatformCryptoKeyStore>(),
                      std::make_shared<SecretKeyStore>(std::make_shared<platform::SecretServiceStore>())})
        .public_key_text();
  };
  const auto public_key = device_key_text();
  ASSERT_TRUE(public_key) << public_key.error();

  auto& session = test_support::secret_service_session();
  session.restart_keyring_locked();
  const auto read = read_refresh_token(store);
  const auto deleted = delete_refresh_token(store);
  // The reads happen while the keyring is locked. It is unlocked again before the checks, and
  // TearDown's delete needs that, since a delete fails while the keyring is locked.
  const auto locked_key = device_key_text();
  session.unlock_default_keyring();

  const std::string locked = "the keyring that holds the entry is locked";
  EXPECT_EQ(read, std::unexpected(std::string(kReadSessionFailed) + locked));
  EXPECT_EQ(deleted, std::unexpected(std::string(kClearSessionFailed) + locked));
  EXPECT_EQ(locked_key, std::unexpected(std::string(kDeviceKeyLockedPrefix) + locked));
  EXPECT_EQ(read_refresh_token(store), text("kept-token")) << "nothing was deleted";
  // An unchanged public key shows that the locked read did not create a second device key.
  EXPECT_EQ(device_key_text(), public_key) << "no second key was made";
}

TEST(RefreshTokenWithoutSecretService, FailsWithTheCredentialMessages) {
  // A store given a service name that nothing answers; each operation returns its own prefix
  // followed by the store's "not running" text.
  platform::SecretServiceStore nobody("org.orvalesk.test.NoSuchSecrets");
  std::string token = "t";
  EXPECT_EQ(save_refresh_token(nobody, token), std::unexpected(std::string("无法保存安全会话：the Secret Service is not running")));
  EXPECT_EQ(read_refresh_token(nobody), std::unexpected(std::string("无法读取安全会话：the Secret Service is not running")));
  EXPECT_EQ(delete_refresh_token(nobody), std::unexpected(std::string("无法清除安全会话：the Secret Service is not running")));
}

}  // namespace
}  // namespace launcher::services
