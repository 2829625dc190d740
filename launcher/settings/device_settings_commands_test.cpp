/*
 * Exercises the two device-settings commands inside a temporary folder. The fixture makes only the
 * data folder; the three setting folders are left for the save's own check to create. `save` uses
 * the real free-space query and folder flush, while single tests inject their own. The cases
 * follow the save's order of checks, then the write, rename and folder-flush outcomes of the
 * replace, and finally a load failure passed on by the reading command.
 */
#include "launcher/settings/device_settings_commands.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "tests/support/temp_home.hpp"

namespace launcher::settings {
namespace {

namespace fs = std::filesystem;

// A data folder with its settings file path, and folders for the three settings under it.
class SaveDeviceSettings : public ::testing::Test {
 protected:
  // The data folder must exist so the temporary file can be written beside the settings file.
  SaveDeviceSettings() {
    native_.data_dir = dir_.path() / "data";
    native_.settings_path = native_.data_dir / "device-settings.json";
    fs::create_directories(native_.data_dir);
  }
  // Siblings of the data folder, not created here; their creation by the save's check is what
  // several tests observe.
  std::string folder(const std::string& name) const { return (dir_.path() / name).string(); }
  DeviceSettings valid() const {
    return {"zh-CN", "windowed", "prompt", folder("apps"), folder("downloads"), folder("cache")};
  }
  std::string saved() const { return test_support::read_file(native_.settings_path); }
  // Uses the defaults, so the real free space of the temporary folder must reach
  // kSettingsFolderMinimumFreeBytes for saves to pass.
  std::expected<nlohmann::json, std::string> save(const DeviceSettings& settings) {
    return save_device_settings(native_, settings);
  }

  test_support::TempDir dir_;
  NativeSupport native_;
};

TEST_F(SaveDeviceSettings, WritesTheRecordAsReceived) {
  DeviceSettings settings = valid();
  settings.close_action = "anything-the-pages-never-send";
  // A trailing separator survives into the file, because only the comparison uses the canonical
  // form.
  settings.install_directory = folder("应用") + "/";
  auto result = save(settings);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->is_null());
  EXPECT_EQ(saved(), *write_device_settings_json(settings));
  // The rename consumed the temporary file.
  EXPECT_FALSE(fs::exists(native_.data_dir / "device-settings.json.tmp"));
  EXPECT_TRUE(fs::is_directory(folder("应用")));
  EXPECT_EQ(get_device_settings(native_), device_settings_to_json(settings)) << "in the order of the file";
}

TEST_F(SaveDeviceSettings, LanguageAndWindowModeMustMatchExactly) {
  struct Case {
    const char* language;
    const char* window_mode;
    bool valid;
  };
  // Matching is exact: case, a leading space, a misspelling and an empty mode are each refused.
  for (auto c : {Case{"zh-CN", "windowed", true}, Case{"en-US", "fullscreen", true}, Case{"en-US", "maximized", true},
                 Case{"zh-cn", "windowed", false}, Case{"fr-FR", "windowed", false}, Case{" zh-CN", "windowed", false},
                 Case{"zh-CN", "Windowed", false}, Case{"zh-CN", "windowes", false}, Case{"zh-CN", "", false}}) {
    DeviceSettings settings = valid();
    settings.language = c.language;
    settings.window_mode = c.window_mode;
    auto result = save(settings);
    EXPECT_EQ(result.has_value(), c.valid) << c.language << " " << c.window_mode;
    // Checked only on refusal so that a wrongly accepted case does not call error() on a value.
    if (!c.valid && !result) {
      EXPECT_EQ(result.error(), "语言或窗口模式无效。");
    }
  }
}

TEST_F(SaveDeviceSettings, RefusesEqualOrNestedFoldersByWholeComponents) {
  struct Case {
    std::string install, download, cache;
    bool valid;
  };
  // The first case shares a text prefix but no whole component, so it passes. "app/" equals "app"
  // after canonicalisation, and nesting is caught at any depth and in either direction.
  const Case cases[] = {
      {folder("app"), folder("application"), folder("app-cache"), true},
      {folder("app"), folder("app"), folder("cache"), false},
      {folder("app"), folder("app/"), folder("cache"), false},
      {folder("app"), folder("dl"), folder("app/cache"), false},
      {folder("app/downloads"), folder("app"), folder("cache"), false},
      {folder("app"), folder("dl"), folder("dl/deeper/cache"), false},
  };
  for (const auto& c : cases) {
    DeviceSettings settings = valid();
    settings.install_directory = c.install;
    settings.download_directory = c.download;
    settings.resource_cache_directory = c.cache;
    auto result = save(settings);
    EXPECT_EQ(result.has_value(), c.valid) << c.install << " | " << c.download << " | " << c.cache;
    if (!c.valid && !result) {
      EXPECT_EQ(result.error(), "安装、下载和资源缓存目录不能相同或互相包含。");
      // All three folders are checked, and so created, before the pairwise comparison refuses the
      // record.
      EXPECT_TRUE(fs::is_directory(c.cache)) << "the checked folders were created before the refusal";
    }
  }
}

TEST_F(SaveDeviceSettings, RefusesAFolderThatFailsTheCheck) {
  DeviceSettings settings = valid();
  // The download folder is checked second, so the install folder already exists when the relative
  // path is refused.
  settings.download_directory = "relative";
  EXPECT_EQ(save(settings).error(), "目录必须是非根绝对路径。");
  EXPECT_TRUE(fs::is_directory(settings.install_directory)) << "install was checked and created first";

  // Available one byte below the minimum is refused, while exactly the minimum passes, so the
  // bound is inclusive.
  const DiskSpaceQuery small = [](const fs::path&) -> std::expected<DiskSpace, std::string> {
    return DiskSpace{kSettingsFolderMinimumFreeBytes - 1, kSettingsFolderMinimumFreeBytes};
  };
  EXPECT_EQ(save_device_settings(native_, valid(), small).error(), "目录剩余空间不足。");
  const DiskSpaceQuery enough = [](const fs::path&) -> std::expected<DiskSpace, std::string> {
    return DiskSpace{kSettingsFolderMinimumFreeBytes, kSettingsFolderMinimumFreeBytes};
  };
  EXPECT_TRUE(save_device_settings(native_, valid(), enough));
}

// The file omits closeAction and adds an unknown key. Loading supplies "prompt" and skips "theme",
// so the saved bytes equal the writer's output for the fixture record.
TEST_F(SaveDeviceSettings, LoadThenSaveCompletesAndDropsUnknownKeys) {
  const DeviceSettings base = valid();
  test_support::write_file(native_.settings_path,
                           nlohmann::json{{"language", base.language},
                                          {"windowMode", base.window_mode},
                                          {"installDirectory", base.install_directory},
                                          {"downloadDirectory", base.download_directory},
                                          {"resourceCacheDirectory", base.resource_cache_directory},
                                          {"theme", "dark"}}
                               .dump());
  auto loaded = load_device_settings(native_.settings_path, native_.data_dir);
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_TRUE(save(*loaded));
  EXPECT_EQ(saved(), *write_device_settings_json(base));
}

TEST_F(SaveDeviceSettings, AFailedWriteLeavesTheOldFileIntact) {
  test_support::write_file(native_.settings_path, "old settings");
  // A folder at the temporary name makes the write step fail before any rename, so the old file
  // keeps its bytes.
  fs::create_directory(native_.data_dir / "device-settings.json.tmp");  // the temporary file cannot be created
  EXPECT_EQ(save(valid()).error(), "无法保存本机设置。");
  EXPECT_EQ(saved(), "old settings");
}

TEST_F(SaveDeviceSettings, AFailedReplaceReportsTheSystemErrorAndKeepsTheTemporaryFile) {
  // The settings path is a non-empty folder, so it exists: the message carries the system error,
  // and the written temporary file stays behind.
  fs::create_directories(native_.settings_path / "occupied");  // nothing can be renamed over this
  EXPECT_EQ(save(valid()).error(), "无法提交本机设置：Is a directory");
  EXPECT_EQ(test_support::read_file(native_.data_dir / "device-settings.json.tmp"),
            *write_device_settings_json(valid()));
  EXPECT_TRUE(fs::is_directory(native_.settings_path / "occupied"));
}

TEST_F(SaveDeviceSettings, AFolderFlushFailureAfterTheRenameIsLoggedNotReported) {
  native_.log_dir = dir_.path() / "logs";
  test_support::write_file(native_.settings_path, "old settings");
  fs::path flushed;
  // The injected flush fails with EIO only after the rename has put the new file in place.
  auto result = save_device_settings(native_, valid(), disk_free_bytes, [&](const fs::path& folder) {
    flushed = folder;
    return std::unexpected(std::error_code(EIO, std::system_category()));
  });
  ASSERT_TRUE(result) << result.error();
  // The folder flushed is the settings file's parent, the data folder.
  EXPECT_EQ(flushed, native_.data_dir);
  EXPECT_EQ(saved(), *write_device_settings_json(valid()));
  EXPECT_NE(test_support::read_file(native_.log_dir / "launcher.log")
                .find("device settings saved, but flushing their folder failed: Input/output error"),
            std::string::npos);
}

TEST(GetDeviceSettings, PassesTheLoadFailureOn) {
  test_support::TempDir dir;
  test_support::write_file(dir.path() / "device-settings.json", "{");
  // All folders other than the settings path point at the temporary folder.
  const NativeSupport native{dir.path() / "device-settings.json", dir.path(), dir.path(), dir.path()};
  // A lone "{" breaks the reading rules; the message is passed on untouched.
  EXPECT_EQ(get_device_settings(native).error(), "本机设置文件无效。：" + native.settings_path.string());
}

}  // namespace
}  // namespace launcher::settings
