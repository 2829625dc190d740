#include <gtest/gtest.h>

#include "launcher/services/session_credentials.hpp"
#include "tests/support/secret_service.hpp"

namespace launcher::services {
namespace {

using Read = std::expected<std::optional<std::string>, std::string>;
Read none() { return Read(std::in_place, std::nullopt); }
Read text(std::string_view value) { return Read(std::in_place, std::string(value)); }

const auto* const kSecretService = ::testing::AddGlobalTestEnvironment(new test_support::SecretServiceEnvironment);

class RefreshTokenInSecretService : public ::testing::Test {
 protected:
  void TearDown() override { ASSERT_TRUE(delete_refresh_token(store)); }
  platform::SecretServiceStore store;
};

TEST_F(RefreshTokenInSecretService, SaveReadDelete) {
  EXPECT_EQ(read_refresh_token(store), none()) << "absent reads as null";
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
  ASSERT_TRUE(store.write(kRefreshTokenTarget, kRefreshTokenUser, "\xff\xfe refresh"));
  EXPECT_EQ(read_refresh_token(store), std::unexpected(std::string("安全会话内容无效")));
  ASSERT_TRUE(store.write(kRefreshTokenTarget, kRefreshTokenUser, ""));
  EXPECT_EQ(read_refresh_token(store), text(""));
}

TEST(RefreshTokenWithoutSecretService, FailsWithTheCredentialMessages) {
  platform::SecretServiceStore nobody("org.orvalesk.test.NoSuchSecrets");
  std::string token = "t";
  EXPECT_EQ(save_refresh_token(nobody, token), std::unexpected(std::string("无法保存安全会话：the Secret Service is not running")));
  EXPECT_EQ(read_refresh_token(nobody), std::unexpected(std::string("无法读取安全会话：the Secret Service is not running")));
  EXPECT_EQ(delete_refresh_token(nobody), std::unexpected(std::string("无法清除安全会话：the Secret Service is not running")));
}

}  // namespace
}  // namespace launcher::services
