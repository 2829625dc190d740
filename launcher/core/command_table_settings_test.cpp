/*
 * Exercises the settings and folder commands through the dispatcher inside a temporary home:
 * reading and saving device settings, start-up over an invalid settings file, argument checks for
 * the folder picker, and refusal of every path argument that holds a NUL.
 */
#include <gtest/gtest.h>

#include "launcher/core/dispatcher.hpp"
#include "tests/support/dispatch_call.hpp"
#include "launcher/core/setup.hpp"
#include "tests/support/temp_home.hpp"

namespace launcher::core {
namespace {

using Answer = test_support::CommandAnswer;

Answer call(App& app, std::string name, nlohmann::json args) {
  return test_support::call_command(app, std::move(name), std::move(args));
}

TEST(SettingsCommands, ReadAndSaveThroughTheDispatcher) {
  test_support::TempHome home;
  App app;
  ASSERT_TRUE(prepare_launcher(app, 1000));

  auto loaded = call(app, "get_device_settings", {});
  ASSERT_TRUE(loaded.ok) << loaded.value;
  // The default download directory lies under the data directory.
  EXPECT_EQ(loaded.value["downloadDirectory"], (app.native.data_dir / "downloads").string());

  auto settings = loaded.value;
  settings["windowMode"] = "maximized";
  auto saved = call(app, "save_device_settings", {{"settings", settings}});
  ASSERT_TRUE(saved.ok) << saved.value;
  EXPECT_EQ(call(app, "get_device_settings", {}).value["windowMode"], "maximized");

  // A mistyped field inside settings fails in device_settings_from_json and gets the save
  // command's prefix.
  auto wrong = call(app, "save_device_settings", {{"settings", {{"language", 1}}}});
  EXPECT_FALSE(wrong.ok);
  EXPECT_TRUE(wrong.value.get<std::string>().starts_with("invalid args `settings` for command `save_device_settings`: "))
      << wrong.value;
}

TEST(SettingsCommands, StartUpKeepsABrokenSettingsFileAndUsesTheDefaults) {
  test_support::TempHome home;
  const auto file = home.data_home() / "cn.orvalesk.launcher" / "device-settings.json";
  // The duplicated key makes the file invalid: start-up leaves it untouched and falls back to the
  // default download directory, while a read reports the message with the file's path.
  test_support::write_file(file, "{\"language\": \"zh-CN\", \"language\": \"en-US\"}");
  App app;
  ASSERT_TRUE(prepare_launcher(app, 1000));
  EXPECT_EQ(app.download.download_dir, app.native.data_dir / "downloads");
  EXPECT_EQ(test_support::read_file(file), "{\"language\": \"zh-CN\", \"language\": \"en-US\"}");
  EXPECT_EQ(call(app, "get_device_settings", {}).value, "本机设置文件无效。：" + file.string());
}

TEST(SettingsCommands, FolderArgumentsAreChecked) {
  App app;
  // Every case fails before any dialog opens: a negative and a fractional minimum, a mistyped
  // initial, and a missing minimumFreeBytes with initial absent.
  for (const auto& args : {nlohmann::json{{"minimumFreeBytes", -1}}, nlohmann::json{{"minimumFreeBytes", 1.5}},
                           nlohmann::json{{"initial", 3}, {"minimumFreeBytes", 0}}, nlohmann::json::object()}) {
    auto answer = call(app, "select_settings_directory", args);
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.value.get<std::string>().starts_with("invalid args `")) << answer.value;
  }
  // A relative path is refused before any folder is made.
  EXPECT_EQ(call(app, "ensure_install_directory", {{"path", "relative/dir"}}).value, "路径必须是绝对路径。");
}

// The system reads a path only up to a NUL, so a text with one would name another path than the one
// checked; every path argument with a NUL gets its command's invalid-path message and changes nothing.
TEST(SettingsCommands, PathArgumentsWithANulAreRefused) {
  test_support::TempHome home;
  App app;
  ASSERT_TRUE(prepare_launcher(app, 1000));
  const auto with_nul = [&](std::string_view name) {
    // Building the string with an explicit length keeps the NUL and the text after it, which a
    // plain literal would cut off.
    return (home.home() / name).string() + std::string("\0/etc", 5);
  };
  // The log file exists at the text before the NUL, so its absence cannot explain the refusal of
  // reveal_exported_log.
  test_support::write_file(home.home() / "exported.log", "log");
  auto settings = call(app, "get_device_settings", {}).value;
  // Only downloadDirectory holds the NUL; the other fields are the valid ones just read.
  settings["downloadDirectory"] = with_nul("downloads");
  struct Case {
    std::string name;
    nlohmann::json args;
    std::string message;
  };
  for (const auto& c : {
           Case{"ensure_install_directory", {{"path", with_nul("install")}}, "路径必须是绝对路径。"},
           Case{"save_device_settings", {{"settings", settings}}, "目录必须是非根绝对路径。"},
           Case{"select_settings_directory", {{"initial", with_nul("start")}, {"minimumFreeBytes", 0}},
                "目录必须是非根绝对路径。"},
           Case{"open_local_directory", {{"path", with_nul("opened")}}, "目录路径必须为绝对路径。"},
           Case{"open_download_directory", {{"path", with_nul("opened")}}, "目录路径必须为绝对路径。"},
           Case{"reveal_exported_log", {{"path", with_nul("exported.log")}}, "导出日志不存在。"},
       }) {
    auto answer = call(app, c.name, c.args);
    EXPECT_FALSE(answer.ok) << c.name;
    EXPECT_EQ(answer.value, c.message) << c.name;
  }
  // None of these folders exists afterwards, so each refusal came before any change on disk.
  for (const char* name : {"install", "downloads", "opened"}) {
    EXPECT_FALSE(std::filesystem::exists(home.home() / name)) << name;
  }
}

}  // namespace
}  // namespace launcher::core
