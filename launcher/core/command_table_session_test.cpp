/*
 * Drives the session commands through the UI dispatcher against an in-memory secret store,
 * checking each answer's success flag and JSON value. SessionApp wires one memory store into both
 * the App and a DeviceKey built over a platform crypto key store and a secret-backed key store.
 * call builds a shell Call whose responder parses the answer. The tests cover the refresh-token
 * round trip, failure texts for bad stored content, a failing store and bad arguments, and the
 * lengths of the public key and signature.
 */
#include <gtest/gtest.h>

#include "launcher/core/dispatcher.hpp"
#include "launcher/services/session_credentials.hpp"

namespace launcher::core {
namespace {

// ok is the responder's success flag; value is the parsed JSON, a result on success or a plain
// message string on rejection.
struct Answer {
  bool ok = false;
  nlohmann::json value;
};

struct SessionApp {
  // The App and the device key's secret store share this one object, so fail_with makes both the
  // token commands and the key creation fail.
  std::shared_ptr<platform::MemorySecretStore> secrets = std::make_shared<platform::MemorySecretStore>();
  services::DeviceKey key{{std::make_shared<services::PlatformCryptoKeyStore>(),
                           std::make_shared<services::SecretKeyStore>(secrets)}};
  App app;
  SessionApp() {
    app.secrets = secrets;
    // app.device_key points at this object's own key member, so the pointer is valid only while
    // this SessionApp stays where it was built.
    app.device_key = &key;
  }
  Answer call(std::string name, nlohmann::json args = nlohmann::json::object()) {
    Answer answer;
    // The responder fills answer by reference, which is only sound because it runs before call
    // returns.
    shell::Call c{{std::move(name), std::move(args), "main"}, shell::Responder([&](bool ok, std::string json) {
                    answer = {ok, nlohmann::json::parse(json)};
                  })};
    // Every command here, blocking ones included, must be answered before dispatch returns, or
    // answer would keep its defaults.
    EXPECT_TRUE(dispatch_ui_command(app, c));
    EXPECT_TRUE(c.responder.answered()) << "answered before the dispatcher returns";
    return answer;
  }
};

TEST(SessionCommands, RefreshTokenRoundTrip) {
  SessionApp s;
  EXPECT_EQ(s.call("read_refresh_token").value, nullptr);
  auto saved = s.call("save_refresh_token", {{"token", "refresh-令牌"}});
  ASSERT_TRUE(saved.ok) << saved.value;
  EXPECT_EQ(saved.value, nullptr);
  EXPECT_EQ(s.call("read_refresh_token").value, "refresh-令牌");

  // An empty token is refused, and the earlier token stays readable.
  auto empty = s.call("save_refresh_token", {{"token", ""}});
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.value, "刷新令牌为空") << "a plain text rejection";
  EXPECT_EQ(s.call("read_refresh_token").value, "refresh-令牌");

  EXPECT_TRUE(s.call("delete_refresh_token").ok);
  // A second delete also succeeds, so deleting an absent token is not an error.
  EXPECT_TRUE(s.call("delete_refresh_token").ok);
  EXPECT_EQ(s.call("read_refresh_token").value, nullptr);
}

TEST(SessionCommands, FailuresAreMessageTexts) {
  SessionApp s;
  // A stored byte that is not valid UTF-8 makes the read fail with a message instead of returning
  // the bytes.
  s.secrets->put(services::kRefreshTokenTarget, "\xff");
  EXPECT_EQ(s.call("read_refresh_token").value, "安全会话内容无效");
  s.secrets->fail_with("the Secret Service is not running");
  EXPECT_EQ(s.call("delete_refresh_token").value, "无法清除安全会话：the Secret Service is not running");
  // The key was never created in this fixture, so the failing store also blocks its creation.
  EXPECT_EQ(s.call("get_device_public_key").value, "无法创建设备安全密钥。");

  auto missing = s.call("save_refresh_token", {{"token", 5}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "invalid args `token` for command `save_refresh_token`: invalid type: an integer, expected a string");
  EXPECT_EQ(s.call("sign_device_proof").value,
            "invalid args `payload` for command `sign_device_proof`: missing required value");
}

TEST(SessionCommands, DeviceKeyAndProofs) {
  SessionApp s;
  auto key = s.call("get_device_public_key");
  ASSERT_TRUE(key.ok) << key.value;
  EXPECT_EQ(key.value.get<std::string>().size(), 92u);
  // A second call gives the same key text, as the key is kept after its first read.
  EXPECT_EQ(s.call("get_device_public_key").value, key.value);

  auto proof = s.call("sign_device_proof", {{"payload", "request\ndevice\nGET\n/v1/games\n1700000000"}});
  ASSERT_TRUE(proof.ok) << proof.value;
  EXPECT_EQ(proof.value.get<std::string>().size(), 86u);
  // Both an empty payload and one of 16385 bytes are refused with the same message.
  for (const std::string& payload : {std::string(), std::string(16385, 'a')}) {
    EXPECT_EQ(s.call("sign_device_proof", {{"payload", payload}}).value, "设备签名载荷无效。");
  }
}

}  // namespace
}  // namespace launcher::core
