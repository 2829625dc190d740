/*
 * Drives the settings commands through the dispatcher the way the pages would, and checks both the
 * answers and what is left on disk.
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
  // With no saved file, the download directory defaults to `downloads` under the app's data
  // directory.
  EXPECT_EQ(loaded.value["downloadDirectory"], (app.native.data_dir / "downloads").string());

  auto settings = loaded.value;
  settings["windowMode"] = "maximized";
  // The loaded answer goes back with one field changed, so the next read shows that the saved
  // record is what gets returned.
  auto saved = call(app, "save_device_settings", {{"settings", settings}});
  ASSERT_TRUE(saved.ok) << saved.value;
  EXPECT_EQ(call(app, "get_device_settings", {}).value["windowMode"], "maximized");

  auto wrong = call(app, "save_device_settings", {{"settings", {{"language", 1}}}});
  EXPECT_FALSE(wrong.ok);
  EXPECT_TRUE(wrong.value.get<std::string>().starts_with("invalid args `settings` for command `save_device_settings`: "))
      << wrong.value;
}

TEST(SettingsCommands, StartUpKeepsABrokenSettingsFileAndUsesTheDefaults) {
  test_support::TempHome home;
  const auto file = home.data_home() / "cn.orvalesk.launcher" / "device-settings.json";
  // A settings file with a duplicated key counts as broken.
  test_support::write_file(file, "{\"language\": \"zh-CN\", \"language\": \"en-US\"}");
  App app;
  ASSERT_TRUE(prepare_launcher(app, 1000));
  EXPECT_EQ(app.download.download_dir, app.native.data_dir / "downloads");
  // Start-up falls back to the defaults but leaves the broken file exactly as it was, byte for
  // byte.
  EXPECT_EQ(test_support::read_file(file), "{\"language\": \"zh-CN\", \"language\": \"en-US\"}");
  EXPECT_EQ(call(app, "get_device_settings", {}).value, "本机设置文件无效。");
}

TEST(SettingsCommands, FolderArgumentsAreChecked) {
  App app;
  // A negative size, a fractional size, a non-string `initial` and no arguments at all must each
  // fail the argument checks with the `invalid args` prefix.
  for (const auto& args : {nlohmann::json{{"minimumFreeBytes", -1}}, nlohmann::json{{"minimumFreeBytes", 1.5}},
                           nlohmann::json{{"initial", 3}, {"minimumFreeBytes", 0}}, nlohmann::json::object()}) {
    auto answer = call(app, "select_settings_directory", args);
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.value.get<std::string>().starts_with("invalid args `")) << answer.value;
  }
  EXPECT_EQ(call(app, "ensure_install_directory", {{"path", "relative/dir"}}).value, "路径必须是绝对路径。");
}

}  // namespace
}  // namespace launcher::core
