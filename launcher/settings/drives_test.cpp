#include "launcher/settings/drives.hpp"

#include <gtest/gtest.h>

#include "base/sqlite.hpp"
#include "tests/support/temp_home.hpp"

namespace launcher::settings {
namespace {

platform::Mount mount(std::string point, std::string source, std::string type = "ext4", std::string root = "/") {
  platform::Mount m;
  m.mount_point = point;
  m.source = std::move(source);
  m.fs_type = std::move(type);
  m.root = std::move(root);
  return m;
}

const std::vector<platform::Mount> kMounts = {
    mount("/", "/dev/sda2"),
    mount("/proc", "proc", "proc"),
    mount("/home", "/dev/sda3"),
    mount("/media/u/USB STICK", "/dev/sdb1", "vfat"),
    mount("/media/u/DVD", "/dev/sr0", "iso9660"),
    mount("/snap/core/1", "/dev/loop3", "squashfs"),
    mount("/tmp", "tmpfs", "tmpfs"),
    mount("/srv/bound", "/dev/sda3", "ext4", "/data"),
    mount("/net", "server:/export", "nfs4"),
};

TEST(Drives, APathBelongsToTheLongestMountPointThatHoldsIt) {
  struct Case {
    std::string path, label, root;
  };
  for (const auto& c : std::vector<Case>{{"/home/u/dl", "/home", "/home/"},
                                         {"/home", "/home", "/home/"},
                                         {"/homework/x", "/", "/"},
                                         {"/media/u/USB STICK/apps", "/media/u/USB STICK", "/media/u/USB STICK/"},
                                         {"relative/dl", "/", "/"},
                                         {"", "/", "/"}}) {
    const auto drive = drive_of_path(c.path, kMounts);
    EXPECT_EQ(drive.label, c.label) << c.path;
    EXPECT_EQ(drive.root, c.root) << c.path;
  }
}

TEST(Drives, OnlyLocalBlockDevicesAreDrives) {
  std::vector<std::string> points;
  for (const auto& drive : local_drives(kMounts)) points.push_back(drive.mount_point.string());
  EXPECT_EQ(points, (std::vector<std::string>{"/", "/home", "/media/u/USB STICK"}));
}

class StorageInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    native_ = {home_.home() / "data" / "device-settings.json", home_.home() / "data", home_.home() / "logs",
               home_.home() / "data" / "updates"};
    machine_.mounts = [] { return std::expected<std::vector<platform::Mount>, base::Error>(kMounts); };
    machine_.labels = [] { return std::map<std::string, std::string>{{"/dev/sdb1", "USB STICK"}}; };
    machine_.disk_space = [this](const std::filesystem::path& root) -> std::expected<DiskSpace, std::string> {
      if (auto found = space_.find(root.string()); found != space_.end()) return found->second;
      return std::unexpected("无法读取路径的磁盘空间。");
    };
  }
  void settings(std::string downloads, std::string install) {
    test_support::write_file(native_.settings_path,
                             nlohmann::json{{"language", "zh-CN"},
                                            {"windowMode", "windowed"},
                                            {"closeAction", "prompt"},
                                            {"installDirectory", install},
                                            {"downloadDirectory", downloads},
                                            {"resourceCacheDirectory", "/home/u/cache"}}
                                 .dump());
  }

  test_support::TempHome home_;
  NativeSupport native_;
  MachineView machine_;
  std::map<std::string, DiskSpace> space_;
};

TEST_F(StorageInfo, DiskInfoFallsBackToFixedFiguresAndToTheSystemDrive) {
  settings("/home/u/downloads", "/home/u/apps");
  space_["/"] = {100, 200};
  space_["/home/"] = {10, 20};
  auto info = get_disk_storage_info(native_, machine_);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ((*info)["systemDrive"], (nlohmann::ordered_json{{"driveLabel", "/"}, {"drivePath", "/"}, {"availableBytes", 100},
                                                    {"totalBytes", 200}}));
  EXPECT_EQ((*info)["storageDrive"]["drivePath"], "/home/");
  EXPECT_EQ((*info)["storageDrive"]["availableBytes"], 10);

  space_.clear();
  auto fallback = get_disk_storage_info(native_, machine_);
  ASSERT_TRUE(fallback);
  EXPECT_EQ((*fallback)["systemDrive"]["availableBytes"], kFallbackAvailableBytes);
  EXPECT_EQ((*fallback)["storageDrive"]["totalBytes"], kFallbackTotalBytes);
  EXPECT_EQ((*fallback)["storageDrive"]["driveLabel"], "/home");
}

TEST_F(StorageInfo, SystemDrivesCarryLabelsFlagsAndInstallBases) {
  settings("/home/u/downloads", "/media/u/USB STICK/apps");
  space_["/"] = {1, 2};
  auto drives = get_system_drives(native_, machine_);
  ASSERT_TRUE(drives) << drives.error();
  ASSERT_EQ(drives->size(), 3u);
  EXPECT_EQ((*drives)[0], (nlohmann::ordered_json{{"driveLetter", "/"},
                                          {"volumeName", "系统"},
                                          {"availableBytes", 1},
                                          {"totalBytes", 2},
                                          {"isSystem", true},
                                          {"isDefaultInstallDir", false},
                                          {"defaultBasePath", "/cn.orvalesk.launcher/applications"}}));
  EXPECT_EQ((*drives)[1]["volumeName"], "本地磁盘");
  EXPECT_EQ((*drives)[1]["availableBytes"], 0);
  EXPECT_EQ((*drives)[1]["defaultBasePath"], "/home/cn.orvalesk.launcher/applications");
  EXPECT_EQ((*drives)[2]["volumeName"], "USB STICK");
  EXPECT_EQ((*drives)[2]["isDefaultInstallDir"], true);
  EXPECT_EQ((*drives)[2]["defaultBasePath"], "/media/u/USB STICK/apps");

  machine_.mounts = [] { return std::expected<std::vector<platform::Mount>, base::Error>(std::unexpected(base::Error{"x"})); };
  EXPECT_EQ(get_system_drives(native_, machine_).error(), "无法获取系统驱动器列表。");
  test_support::write_file(native_.settings_path, "not json");
  EXPECT_EQ(get_system_drives(native_, machine_).error(), "本机设置文件无效。");
}

TEST(FolderSize, SumsFilesAndRefusesLinksAnywhereBelow) {
  test_support::TempDir dir;
  test_support::write_file(dir.path() / "app" / "a.bin", std::string(1000, 'a'));
  test_support::write_file(dir.path() / "app" / "sub" / "b.bin", std::string(234, 'b'));
  EXPECT_EQ(folder_size(dir.path() / "app"), 1234u);
  EXPECT_EQ(folder_size(dir.path() / "missing"), std::nullopt);
  std::filesystem::create_directory_symlink(dir.path() / "app", dir.path() / "link");
  EXPECT_EQ(folder_size(dir.path() / "link"), std::nullopt);
  std::filesystem::create_symlink("/etc/hostname", dir.path() / "app" / "sub" / "escape");
  EXPECT_EQ(folder_size(dir.path() / "app"), std::nullopt);
}

TEST(InstalledStorage, ListsRowsInGameOrderWithTheirSizes) {
  test_support::TempDir dir;
  test_support::write_file(dir.path() / "b-app" / "x", "12345");
  auto db = base::sqlite::Connection::open((dir.path() / "db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec(
      "CREATE TABLE installations (game_id TEXT PRIMARY KEY, release_id TEXT NOT NULL, installed_version TEXT NOT NULL,"
      " install_location TEXT NOT NULL, entry_executable TEXT NOT NULL, inno_app_id TEXT NOT NULL,"
      " verified_at INTEGER NOT NULL);"
      "INSERT INTO installations VALUES ('zeta', 'r2', '2.0', '" + (dir.path() / "gone").string() + "', 'e', 'i', 2);"
      "INSERT INTO installations VALUES ('beta', 'r1', '1.0', '" + (dir.path() / "b-app").string() + "', 'e', 'i', 1);"));
  services::LocalStore store(std::move(*db));
  auto entries = get_installed_applications_storage(store);
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0]["gameId"], "beta");
  EXPECT_EQ((*entries)[0]["sizeBytes"], 5);
  EXPECT_EQ((*entries)[0]["installedVersion"], "1.0");
  EXPECT_EQ((*entries)[1]["gameId"], "zeta");
  EXPECT_EQ((*entries)[1]["sizeBytes"], 0);
}

}  // namespace
}  // namespace launcher::settings
