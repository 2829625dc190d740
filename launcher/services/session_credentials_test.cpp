/*
 * Tests the refresh-token helpers against an in-memory secret store and against a store whose
 * reads fail with kAnswerWithoutSecret. A save wipes the caller's string whether or not it
 * succeeds. Reads must be valid UTF-8. Each store failure becomes a message carrying the store's
 * own text. A read returns an expected holding an optional string, so "no token" and "failed" are
 * separate outcomes.
 */
#include "launcher/services/session_credentials.hpp"

#include <gtest/gtest.h>

namespace launcher::services {
namespace {

using Read = std::expected<std::optional<std::string>, std::string>;
// none() and text() build the two successful read outcomes, absent and present, so the
// expectations below compare whole expected values in one step.
Read none() { return Read(std::in_place, std::nullopt); }
Read text(std::string_view value) { return Read(std::in_place, std::string(value)); }

TEST(RefreshToken, SavesReadsAndDeletes) {
  platform::MemorySecretStore store;
  // An empty store reads as a success with no value, not as an error.
  EXPECT_EQ(read_refresh_token(store), none());
  std::string token = "refresh-1";
  ASSERT_TRUE(save_refresh_token(store, token));
  // The save overwrites the passed string with zero bytes and keeps its length, nine here for
  // "refresh-1".
  EXPECT_EQ(token, std::string(9, '\0')) << "the caller's copy is wiped";
  // The entry stored under kRefreshTokenTarget is a pair whose first element is "Authority" and
  // whose second is the token text.
  EXPECT_EQ(store.entry(kRefreshTokenTarget), std::pair(std::string("Authority"), std::string("refresh-1")));
  EXPECT_EQ(read_refresh_token(store), text("refresh-1"));

  std::string empty;
  EXPECT_EQ(save_refresh_token(store, empty), std::unexpected(std::string("刷新令牌为空")));
  EXPECT_EQ(read_refresh_token(store), text("refresh-1")) << "an empty save changes nothing";

  ASSERT_TRUE(delete_refresh_token(store));
  // Deleting twice succeeds both times, so removing an absent token is not an error.
  ASSERT_TRUE(delete_refresh_token(store));
  EXPECT_EQ(read_refresh_token(store), none());
}

TEST(RefreshToken, ReadRefusesBytesThatAreNotUtf8) {
  platform::MemorySecretStore store;
  // None of these byte sequences is valid UTF-8, and each must be refused with the same message
  // rather than returned.
  for (std::string_view bad : {"\x80", "a\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe4\xb8", "\xff"}) {
    store.put(kRefreshTokenTarget, bad);
    EXPECT_EQ(read_refresh_token(store), std::unexpected(std::string("安全会话内容无效"))) << bad;
  }
  // An empty stored value reads back as present, empty text, not as absent.
  for (std::string_view good : {"", "中文令牌", "\xf0\x9f\x98\x80", "\x7f"}) {
    store.put(kRefreshTokenTarget, good);
    EXPECT_EQ(read_refresh_token(store), text(good));
  }
}

// A store that answers every read with success but hands no secret over.
class AnswerWithoutSecret final : public platform::SecretStore {
 public:
  // read always fails with kAnswerWithoutSecret, while write and remove always succeed.
  std::expected<std::optional<platform::SecretBytes>, platform::SecretStoreError> read(std::string_view) override {
    return std::unexpected(platform::SecretStoreError{platform::SecretStoreError::Kind::kAnswerWithoutSecret, "no secret"});
  }
  std::expected<void, platform::SecretStoreError> write(std::string_view, std::string_view, std::string_view) override { return {}; }
  std::expected<void, platform::SecretStoreError> remove(std::string_view) override { return {}; }
};

TEST(RefreshToken, StoreFailuresCarryTheStoresText) {
  platform::MemorySecretStore store;
  // After fail_with, the save, read and delete below all fail, and each helper puts its own prefix
  // before the store's text.
  store.fail_with("the Secret Service is not running");
  std::string token = "t";
  EXPECT_EQ(save_refresh_token(store, token), std::unexpected(std::string("无法保存安全会话：the Secret Service is not running")));
  EXPECT_EQ(token, std::string(1, '\0')) << "wiped after a failed save too";
  EXPECT_EQ(read_refresh_token(store), std::unexpected(std::string("无法读取安全会话：the Secret Service is not running")));
  EXPECT_EQ(delete_refresh_token(store), std::unexpected(std::string("无法清除安全会话：the Secret Service is not running")));

  AnswerWithoutSecret odd;
  // kAnswerWithoutSecret gets a fixed message of its own instead of the store's text.
  EXPECT_EQ(read_refresh_token(odd), std::unexpected(std::string("Windows 凭据管理器返回了无效会话")));
}

}  // namespace
}  // namespace launcher::services
