/*
 * Tests how mount tables become drives and how the storage commands report them, with every read
 * of the machine replaced. drive_of_path and local_drives are checked against a hand-built table
 * and a parsed btrfs mountinfo. The StorageInfo fixture writes a device-settings file into a
 * temporary home and answers disk-space queries only for the roots put in `space_`, so each test
 * chooses which drives have readable space. folder_size runs on a real temporary tree with links,
 * and get_installed_applications_storage on an SQLite store where one install folder is missing.
 */
#include "launcher/settings/drives.hpp"

#include <gtest/gtest.h>

#include "base/sqlite.hpp"
#include "tests/support/temp_home.hpp"

namespace launcher::settings {
namespace {

// Builds a mount that is ext4 with root "/" unless told otherwise; a root other than "/" marks a
// mount that shows only part of a file system, as the "/srv/bound" entry does.
platform::Mount mount(std::string point, std::string source, std::string type = "ext4", std::string root = "/") {
  platform::Mount m;
  m.mount_point = point;
  m.source = std::move(source);
  m.fs_type = std::move(type);
  m.root = std::move(root);
  return m;
}

// Mixes drives with mounts that local_drives must drop: proc, tmpfs and nfs4 are not local block
// devices, /dev/sr0 is an optical disc and /dev/loop3 a loop device. /srv/bound shares /dev/sda3
// with /home but has its own mount point, so it still counts as a drive.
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
  // "/homework/x" falls to "/" because "/home" is a prefix of its text but not of whole
  // components; a relative or empty path also gives "/".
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

// A btrfs root with subvolumes, the boot loader's partitions, a home bound from another disk, a file bound
// into place as containers do, a network share, a USB stick and a snap.
constexpr std::string_view kBtrfsMountinfo =
    "26 1 0:24 /@rootfs / rw,relatime shared:1 - btrfs /dev/nvme0n1p2 rw,subvol=/@rootfs\n"
    "27 26 0:24 /@home /home rw,relatime shared:2 - btrfs /dev/nvme0n1p2 rw,subvol=/@home\n"
    "28 26 259:1 / /boot rw,relatime shared:3 - ext4 /dev/nvme0n1p1 rw\n"
    "29 28 259:3 / /boot/efi rw,relatime shared:4 - vfat /dev/nvme0n1p3 rw\n"
    "30 26 0:5 / /proc rw shared:5 - proc proc rw\n"
    "31 27 8:17 /srv/homes/alice /home/alice rw,relatime shared:6 - ext4 /dev/sdb1 rw\n"
    "32 26 8:17 /hosts /etc/hosts rw,relatime - ext4 /dev/sdb1 rw\n"
    "33 26 0:40 /exports/u /mnt/share rw shared:7 - nfs4 server:/exports/u rw\n"
    "34 26 8:33 / /media/alice/USB rw,nosuid shared:8 - vfat /dev/sdc1 rw\n"
    "35 26 7:3 / /snap/core/1 ro shared:9 - squashfs /dev/loop3 ro\n";

// Every path counts as a folder except /etc/hosts, so the file bound onto /etc/hosts in the btrfs
// table is dropped without asking the real file system.
bool folder_but_hosts(const std::filesystem::path& path) { return path != "/etc/hosts"; }

TEST(Drives, OnlyLocalBlockDevicesMountedOnFoldersAreDrives) {
  struct Case {
    std::vector<platform::Mount> mounts;
    std::vector<std::string> drives;
  };
  // In the btrfs table, /boot and /boot/efi drop out as boot loader mounts, /proc and the nfs4
  // share as no local block devices, the squashfs snap as a loop device and /etc/hosts as a file;
  // both subvolumes and the bound /home/alice stay.
  for (const auto& c : {Case{kMounts, {"/", "/home", "/media/u/USB STICK", "/srv/bound"}},
                        Case{platform::parse_mountinfo(kBtrfsMountinfo), {"/", "/home", "/home/alice", "/media/alice/USB"}}}) {
    std::vector<std::string> points;
    for (const auto& drive : local_drives(c.mounts, folder_but_hosts)) points.push_back(drive.mount_point.string());
    EXPECT_EQ(points, c.drives);
  }
}

class StorageInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every NativeSupport path points into the temporary home, so settings and data never touch
    // the real one.
    native_ = {home_.home() / "data" / "device-settings.json", home_.home() / "data", home_.home() / "logs",
               home_.home() / "data" / "updates"};
    machine_.mounts = [] { return std::expected<std::vector<platform::Mount>, base::Error>(kMounts); };
    machine_.labels = [] { return std::map<std::string, std::string>{{"/dev/sdb1", "USB STICK"}}; };
    machine_.is_folder = folder_but_hosts;
    // Space is found only under the root string, which ends in "/" (for example "/home/"); any
    // other root fails, which lets a test make a drive's space unreadable.
    machine_.disk_space = [this](const std::filesystem::path& root) -> std::expected<DiskSpace, std::string> {
      if (auto found = space_.find(root.string()); found != space_.end()) return found->second;
      return std::unexpected("无法读取路径的磁盘空间。");
    };
  }
  // Writes a complete device-settings file in which only the download and install folders vary
  // between tests.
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

// Downloads under /home/u land on the /home drive, whose space {10, 20} is reported; once `space_`
// is cleared both drives fall back to the fixed figures while keeping their label "/home" and path
// "/home/".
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
  // The install folder is on the USB stick, so that drive, not the system drive, is flagged as
  // holding it.
  settings("/home/u/downloads", "/media/u/USB STICK/apps");
  space_["/"] = {1, 2};
  auto drives = get_system_drives(native_, machine_);
  ASSERT_TRUE(drives) << drives.error();
  ASSERT_EQ(drives->size(), 4u);
  // Nobody but root may create a folder in "/": the system drive offers the user's default install folder.
  EXPECT_EQ((*drives)[0], (nlohmann::ordered_json{{"driveLetter", "/"},
                                          {"volumeName", "系统"},
                                          {"availableBytes", 1},
                                          {"totalBytes", 2},
                                          {"isSystem", true},
                                          {"isDefaultInstallDir", false},
                                          {"defaultBasePath", (native_.data_dir / "applications").string()}}));
  // /home has no label in the labels map, so it gets the generic name, and no entry in `space_`,
  // so it reports 0 rather than the fallback figures.
  EXPECT_EQ((*drives)[1]["volumeName"], "本地磁盘");
  EXPECT_EQ((*drives)[1]["availableBytes"], 0);
  EXPECT_EQ((*drives)[1]["defaultBasePath"], "/home/cn.orvalesk.launcher/applications");
  // The stick's name comes from the labels map through its source /dev/sdb1, and its base path is
  // the install folder itself.
  EXPECT_EQ((*drives)[2]["volumeName"], "USB STICK");
  EXPECT_EQ((*drives)[2]["isDefaultInstallDir"], true);
  EXPECT_EQ((*drives)[2]["defaultBasePath"], "/media/u/USB STICK/apps");

  EXPECT_EQ((*drives)[3]["driveLetter"], "/srv/bound");

  // A mount table that cannot be read turns into the fixed drive-list message instead of the
  // underlying error.
  machine_.mounts = [] { return std::expected<std::vector<platform::Mount>, base::Error>(std::unexpected(base::Error{"x"})); };
  EXPECT_EQ(get_system_drives(native_, machine_).error(), "无法获取系统驱动器列表。");
  // A settings file that is not JSON is rejected with the file's path appended to the message.
  test_support::write_file(native_.settings_path, "not json");
  EXPECT_EQ(get_system_drives(native_, machine_).error(), "本机设置文件无效。：" + native_.settings_path.string());
}

TEST_F(StorageInfo, ABtrfsRootIsTheSystemDriveAndBootPartitionsAreNoDrives) {
  // /home/alice/apps lies under both /home and the bound /home/alice; the longer mount point wins,
  // so drive 2 holds the install folder.
  settings("/home/alice/downloads", "/home/alice/apps");
  machine_.mounts = [] {
    return std::expected<std::vector<platform::Mount>, base::Error>(platform::parse_mountinfo(kBtrfsMountinfo));
  };
  auto drives = get_system_drives(native_, machine_);
  ASSERT_TRUE(drives) << drives.error();
  std::vector<std::string> letters;
  for (const auto& drive : *drives) letters.push_back(drive["driveLetter"]);
  EXPECT_EQ(letters, (std::vector<std::string>{"/", "/home", "/home/alice", "/media/alice/USB"}));
  EXPECT_EQ((*drives)[0]["isSystem"], true);
  EXPECT_EQ((*drives)[2]["isDefaultInstallDir"], true);
  EXPECT_EQ((*drives)[2]["defaultBasePath"], "/home/alice/apps");
  // The USB stick neither holds the install folder nor is the system drive, so it gets the
  // launcher's applications folder under its mount point.
  EXPECT_EQ((*drives)[3]["defaultBasePath"], "/media/alice/USB/cn.orvalesk.launcher/applications");
}

TEST(FolderSize, CountsLinksByTheirOwnSizeAndNeverFollowsThem) {
  test_support::TempDir dir;
  test_support::write_file(dir.path() / "app" / "a.bin", std::string(1000, 'a'));
  test_support::write_file(dir.path() / "app" / "sub" / "b.bin", std::string(234, 'b'));
  // 1000 + 234 bytes across two levels gives 1234; a folder that does not exist gives nullopt.
  EXPECT_EQ(folder_size(dir.path() / "app"), 1234u);
  EXPECT_EQ(folder_size(dir.path() / "missing"), std::nullopt);
  std::filesystem::create_directory_symlink(dir.path() / "app", dir.path() / "link");
  EXPECT_EQ(folder_size(dir.path() / "link"), std::nullopt) << "the folder itself through a link";
  // A versioned library's link, a link out of the folder and one back up to it (a loop if followed).
  std::filesystem::create_symlink("b.bin", dir.path() / "app" / "sub" / "b.so");
  std::filesystem::create_symlink("/etc/hostname", dir.path() / "app" / "sub" / "escape");
  std::filesystem::create_directory_symlink("..", dir.path() / "app" / "sub" / "up");
  // Each link adds the length of its target text: "b.bin" 5, "/etc/hostname" 13, ".." 2, giving
  // 1254; following "up" would loop back into the folder.
  EXPECT_EQ(folder_size(dir.path() / "app"), 1234u + 5 + 13 + 2);
}

TEST(InstalledStorage, ListsRowsInGameOrderWithTheirSizes) {
  test_support::TempDir dir;
  test_support::write_file(dir.path() / "b-app" / "x", "12345");
  auto db = base::sqlite::Connection::open((dir.path() / "db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(db);
  // Creates the installations table by hand, with zeta inserted before beta, to show the result is
  // ordered by game id and not by insertion.
  ASSERT_TRUE(db->exec(
      "CREATE TABLE installations (game_id TEXT PRIMARY KEY, release_id TEXT NOT NULL, installed_version TEXT NOT NULL,"
      " install_location TEXT NOT NULL, entry_executable TEXT NOT NULL, inno_app_id TEXT NOT NULL,"
      " verified_at INTEGER NOT NULL);"
      "INSERT INTO installations VALUES ('zeta', 'r2', '2.0', '" + (dir.path() / "gone").string() + "', 'e', 'i', 2);"
      "INSERT INTO installations VALUES ('beta', 'r1', '1.0', '" + (dir.path() / "b-app").string() + "', 'e', 'i', 1);"));
  store::LocalStore store(std::move(*db));
  auto entries = get_installed_applications_storage(store);
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 2u);
  // beta's folder holds one 5-byte file; zeta's folder "gone" was never created, so its size reads
  // 0 instead of failing the command.
  EXPECT_EQ((*entries)[0]["gameId"], "beta");
  EXPECT_EQ((*entries)[0]["sizeBytes"], 5);
  EXPECT_EQ((*entries)[0]["installedVersion"], "1.0");
  EXPECT_EQ((*entries)[1]["gameId"], "zeta");
  EXPECT_EQ((*entries)[1]["sizeBytes"], 0);
}

}  // namespace
}  // namespace launcher::settings
