/*
 * Drives the support commands through the test dispatcher and checks what the page gets back: the
 * fixed build information, both as a JSON value and as the exact text with its members in order,
 * and the plain-text answers for missing, mistyped or refused arguments.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "launcher/core/configuration.hpp"
#include "launcher/core/dispatcher.hpp"
#include "tests/support/dispatch_call.hpp"

namespace launcher::core {
namespace {

using Answer = test_support::CommandAnswer;

// Each call goes through the shared test helper; `value` is compared as JSON and `text` as the
// answer's exact text.
Answer call(App& app, std::string name, nlohmann::json args) {
  return test_support::call_command(app, std::move(name), std::move(args));
}

TEST(SupportCommands, BuildInfoIsFixed) {
  App app;
  const nlohmann::json expected = {{"productName", "Quillon Tarnwick"}, {"version", kVersion}, {"buildId", kVersion},
                                   {"channel", "stable"},               {"environment", "production"}};
  EXPECT_EQ(call(app, "get_launcher_build_info", {}).value, expected);
  EXPECT_EQ(call(app, "get_launcher_build_info", {}).text,
            R"({"productName":"Quillon Tarnwick","version":"0.2.33","buildId":"0.2.33","channel":"stable",)"
            R"("environment":"production"})")
      << "members in their order";
  // An argument the command does not read is ignored, so the extra `runtime` member leaves the
  // answer unchanged.
  EXPECT_EQ(call(app, "get_launcher_build_info", {{"runtime", 1}}).value, expected);
}

TEST(SupportCommands, ArgumentsAndPlainTextRejections) {
  App app;
  // All three commands read `path` first, so an empty argument object fails with the same
  // missing-value text naming each command.
  for (const char* name : {"open_download_directory", "open_local_directory", "reveal_exported_log"}) {
    auto missing = call(app, name, {});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value, fmt::format("invalid args `path` for command `{}`: missing required value", name));
  }
  auto wrong = call(app, "open_in_external_browser", {{"url", 1}});
  EXPECT_EQ(wrong.value, "invalid args `url` for command `open_in_external_browser`: invalid type: an integer, "
                         "expected a string");
  // Past the argument reads, each command applies its own rule and answers with plain text rather
  // than an argument error.
  EXPECT_EQ(call(app, "open_local_directory", {{"path", "relative"}}).value, "目录路径必须为绝对路径。");
  EXPECT_EQ(call(app, "reveal_exported_log", {{"path", "relative.log"}}).value, "导出日志不存在。");
  EXPECT_EQ(call(app, "open_in_external_browser", {{"url", "mailto:x@example.com"}}).value,
            "仅支持打开 HTTP 或 HTTPS 链接。");
  // The shipped list of official origins is empty.
  EXPECT_EQ(call(app, "open_official_link", {{"url", "https://example.com/"}}).value, "官方链接不在允许列表中。");
}

}  // namespace
}  // namespace launcher::core
