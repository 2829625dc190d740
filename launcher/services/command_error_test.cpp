/*
 * Checks the exact JSON shape and code text of each error, then table-drives validate_identifier
 * and the authority-address check. It then checks the token's length limits and the order in which
 * validate_authority_inputs reports its first failure. Each table row pairs one input with its
 * expected outcome, so a new case is one new row.
 */
#include "launcher/services/command_error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace launcher::services {
namespace {

TEST(CommandError, JsonFormHasExactlyCodeAndMessage) {
  // The whole object is compared with a parsed literal, so an extra member or a different code
  // text fails. The later lines check one member each.
  const auto json = serialize_command_error(error_invalid_id("用户标识 无效。"));
  EXPECT_EQ(json, nlohmann::json::parse(R"({"code":"INVALID_ID","message":"用户标识 无效。"})"));
  EXPECT_EQ(error_local_state_unavailable().to_json()["message"], "无法读取本地资源状态。");
  EXPECT_EQ(error_download_task_not_found().to_json()["code"], "DOWNLOAD_TASK_NOT_FOUND");
  EXPECT_EQ(error_update_full_package_required("x").to_json()["code"], "UPDATE_FULL_PACKAGE_REQUIRED");
  EXPECT_EQ(error_update_download_required("x").to_json()["code"], "UPDATE_DOWNLOAD_REQUIRED");
  EXPECT_EQ(error_download_authority_failed("x").to_json()["code"], "DOWNLOAD_AUTHORITY_FAILED");
  EXPECT_EQ(error_local_operation_failed("x").to_json()["code"], "LOCAL_OPERATION_FAILED");
}

TEST(ValidateIdentifier, Table) {
  struct Case {
    std::string value;
    bool valid;
  };
  // Lengths count bytes: 128 'x' pass and 129 fail. 64 ASCII bytes plus one three-byte character
  // fail on the byte range, not on length. The NUL row uses the explicit-length constructor, since
  // a C string would end at the NUL.
  const Case cases[] = {
      {"", false},
      {"a", true},
      {std::string(128, 'x'), true},
      {std::string(129, 'x'), false},
      {"AZaz09-_.:", true},
      {"a.b", true},
      {".a", true},
      {"a b", false},
      {"a/b", false},
      {"a@b", false},
      {"a\\b", false},
      {"游戏", false},
      {std::string(64, 'x') + "\xE6\xB8\xB8", false},  // short in characters, outside ASCII all the same
      {".", false},
      {"..", false},
      {"...", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    const auto result = validate_identifier(c.value, kTaskIdLabel);
    EXPECT_EQ(result.has_value(), c.valid) << c.value;
    // The message is compared only when both sides agree the value is invalid; a validity mismatch
    // is already reported on the line above.
    if (!c.valid && !result) {
      EXPECT_EQ(result.error(), error_invalid_id("任务标识 无效。")) << c.value;
    }
  }
}

// The two address messages, repeated here because command_error.cpp keeps them in an unnamed
// namespace.
constexpr std::string_view kHttps = "Authority 地址必须使用 HTTPS。";
constexpr std::string_view kInvalid = "Authority 地址无效。";

TEST(ValidateAuthorityInputs, AddressTable) {
  struct Case {
    std::string address;
    std::string result;  // the returned address, or the message
    bool valid;
  };
  const Case cases[] = {
      {"https://platform.example.com", "https://platform.example.com", true},
      {"https://platform.example.com///", "https://platform.example.com", true},
      {"https://platform.example.com/api/v2/", "https://platform.example.com/api/v2", true},
      {"https://platform.example.com:8443/", "https://platform.example.com:8443", true},
      {"HTTPS://Platform.Example.com/", "HTTPS://Platform.Example.com", true},
      {"http://localhost:5080", "http://localhost:5080", true},
      {"http://localhost", "http://localhost", true},
      {"http://127.0.0.1/", "http://127.0.0.1", true},
      {"http://127.0.0.1:5080/", "http://127.0.0.1:5080", true},
      {"http://LOCALHOST:5080", "http://LOCALHOST:5080", true},
      {"http://127.1:5080", "http://127.1:5080", true},  // the same host to every parser involved
      {"https://:@h.example/", "https://:@h.example", true},
      // Plain http elsewhere, other schemes, even on localhost.
      {"http://platform.example.com", std::string(kHttps), false},
      {"http://localhost.:5080", std::string(kHttps), false},
      {"http://127.0.0.2", std::string(kHttps), false},
      {"http://[::1]:5080", std::string(kHttps), false},
      {"ftp://localhost", std::string(kHttps), false},
      {"ws://localhost", std::string(kHttps), false},
      {"file:///etc", std::string(kHttps), false},
      // User info, query and fragment, empty ones included.
      {"https://user@h.example", std::string(kHttps), false},
      {"https://user:pw@h.example", std::string(kHttps), false},
      {"https://:pw@h.example", std::string(kHttps), false},
      {"https://h.example?", std::string(kHttps), false},
      {"https://h.example/?a=1", std::string(kHttps), false},
      {"https://h.example#", std::string(kHttps), false},
      {"https://h.example/#x", std::string(kHttps), false},
      // Not an absolute URL.
      {"", std::string(kInvalid), false},
      {"platform.example.com", std::string(kInvalid), false},
      {"/v1", std::string(kInvalid), false},
      {"https://", std::string(kInvalid), false},
      {"https://h.example:99999", std::string(kInvalid), false},
      {"https://1.2.3.256/", std::string(kInvalid), false},
      // Raw text that a parser would silently clean up or read differently.
      {" https://h.example", std::string(kInvalid), false},
      {"https://h.example/ ", std::string(kInvalid), false},
      {"https://h.exa\tmple", std::string(kInvalid), false},
      {"https://h.example\n", std::string(kInvalid), false},
      {"https://h.example\x7f", std::string(kInvalid), false},
      {"https://h.example/\xC2\x85", std::string(kInvalid), false},
      {"https://h.example/\xE3\x80\x80", std::string(kInvalid), false},
      {"https:\\\\evil.example\\", std::string(kInvalid), false},
      {"http://localhost\\@evil.example", std::string(kInvalid), false},
      {"https:evil.example", std::string(kInvalid), false},  // libcurl refuses what browsers read as a host
      {"https:/h.example/", "https:/h.example", true},       // read alike by both: the same host
  };
  // The user identifier and token are valid in every row, so any failure comes from the address.
  // ASSERT stops at the first row whose validity differs and prints the address with the value or
  // message that came back.
  for (const auto& c : cases) {
    const auto result = validate_authority_inputs(c.address, "token", {{"u-1", kUserIdLabel}});
    ASSERT_EQ(result.has_value(), c.valid) << c.address << " -> " << (result ? *result : result.error().message);
    if (c.valid) {
      EXPECT_EQ(*result, c.result);
    } else {
      EXPECT_EQ(result.error(), error_invalid_id(c.result)) << c.address;
    }
  }
}

// 16384 bytes is the largest token accepted; the loop then tries an empty token and one byte over.
TEST(ValidateAuthorityInputs, TokenBounds) {
  const std::string address = "https://h.example";
  EXPECT_TRUE(validate_authority_inputs(address, std::string(16384, 't'), {{"u", kUserIdLabel}}));
  for (const auto& token : {std::string(), std::string(16385, 't')}) {
    EXPECT_EQ(validate_authority_inputs(address, token, {{"u", kUserIdLabel}}).error(),
              error_invalid_id("访问凭证无效。"));
  }
}

// Each call repairs the earliest fault of the one before, exposing the next check in turn: first
// identifier, second identifier, token, then address.
TEST(ValidateAuthorityInputs, FirstFailureWinsInOrderIdsTokenAddress) {
  // Everything is wrong: the first identifier's label is reported.
  EXPECT_EQ(validate_authority_inputs("ftp://x", "", {{"a b", kDeviceIdLabel}, {"", kUserIdLabel}}).error().message,
            "设备标识 无效。");
  EXPECT_EQ(validate_authority_inputs("ftp://x", "", {{"d", kDeviceIdLabel}, {"", kUserIdLabel}}).error().message,
            "用户标识 无效。");
  EXPECT_EQ(validate_authority_inputs("ftp://x", "", {{"d", kDeviceIdLabel}, {"u", kUserIdLabel}}).error().message,
            "访问凭证无效。");
  EXPECT_EQ(validate_authority_inputs("ftp://x", "t", {{"d", kDeviceIdLabel}, {"u", kUserIdLabel}}).error().message,
            kHttps);
}

}  // namespace
}  // namespace launcher::services
