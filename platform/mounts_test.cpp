/*
 * Checks the mountinfo parser on hand-written lines, the live mount table of the test process,
 * label decoding on a temporary by-label folder, and the rotational lookup on a sysfs tree built
 * from folders and links. Most cases therefore run without real disks.
 */
#include "platform/mounts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include "tests/support/temp_home.hpp"

namespace platform {
namespace {

TEST(Mounts, ParsesMountinfoLinesWithEscapesAndOptionalFields) {
  // The second line has two optional fields and an escaped space. The "garbage line" must be
  // dropped, which leaves four mounts.
  const auto mounts = parse_mountinfo(
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "40 22 8:17 / /media/usb\\040drive rw,nosuid shared:30 master:2 - vfat /dev/sdb1 rw\n"
      "41 22 8:1 /srv/data /home/u/data rw - ext4 /dev/sda1 rw\n"
      "garbage line\n"
      "42 22 0:50 / /tmp rw - tmpfs tmpfs rw\n");
  ASSERT_EQ(mounts.size(), 4u);
  EXPECT_EQ(mounts[0].mount_point, "/");
  EXPECT_EQ(mounts[0].fs_type, "ext4");
  // "\040" in the input is octal 40, which is a space.
  EXPECT_EQ(mounts[1].mount_point, "/media/usb drive");
  EXPECT_EQ(mounts[1].source, "/dev/sdb1");
  EXPECT_EQ(mounts[1].major, 8u);
  EXPECT_EQ(mounts[1].minor, 17u);
  EXPECT_EQ(mounts[2].root, "/srv/data");
  EXPECT_EQ(mounts[3].fs_type, "tmpfs");
}

TEST(Mounts, ThisProcessHasARoot) {
  auto mounts = read_mounts();
  ASSERT_TRUE(mounts);
  EXPECT_TRUE(std::ranges::any_of(*mounts, [](const Mount& m) { return m.mount_point == "/"; }));
}

TEST(VolumeLabels, ResolveTheLinksAndDecodeUdevEscapes) {
  namespace fs = std::filesystem;
  test_support::TempDir dir;
  test_support::write_file(dir.path() / "dev" / "sda1", "");
  test_support::write_file(dir.path() / "dev" / "sdb1", "");
  fs::create_directory(dir.path() / "by-label");
  // A relative link target is resolved from the link's folder, and "\x2f" decodes to "/", a
  // character a file name itself cannot hold.
  fs::create_symlink("../dev/sda1", dir.path() / "by-label" / "My\\x20Disk\\x2f2");
  // "\xZZ" is not hex, so it stays literal, and the dangling link on the next line is left out of
  // the result.
  fs::create_symlink(dir.path() / "dev" / "sdb1", dir.path() / "by-label" / "USB\\xZZ");
  fs::create_symlink(dir.path() / "dev" / "gone", dir.path() / "by-label" / "Dangling");
  // The temporary folder is made canonical because the resolved device paths will have any links
  // in it resolved as well.
  const auto root = fs::canonical(dir.path());
  const auto labels = volume_labels(dir.path() / "by-label");
  EXPECT_EQ(labels, (std::map<std::string, std::string>{{(root / "dev" / "sda1").string(), "My Disk/2"},
                                                         {(root / "dev" / "sdb1").string(), "USB\\xZZ"}}));
  EXPECT_TRUE(volume_labels(dir.path() / "missing").empty());
}

TEST(StorageSeeks, ARotatingDiskOrItsPartitionSeeksAnythingElseNot) {
  namespace fs = std::filesystem;
  test_support::TempDir sys;
  // The helper builds dev/block/major:minor as a link into devices. A partition's folder sits
  // inside its disk's folder and has no queue of its own.
  const auto device = [&](const std::string& number, const std::string& folder, const char* rotational) {
    fs::create_directories(sys.path() / "devices" / folder);
    if (rotational != nullptr)
      test_support::write_file(sys.path() / "devices" / folder / "queue/rotational", rotational);
    fs::create_directories(sys.path() / "dev/block");
    fs::create_symlink("../../devices/" + folder, sys.path() / "dev/block" / number);
  };
  device("8:0", "sda", "1\n");
  // 8:1 has no rotational file, so the lookup falls back to sda's "1", and the partition seeks.
  device("8:1", "sda/sda1", nullptr);
  device("259:0", "nvme0n1", "0\n");
  device("259:1", "nvme0n1/nvme0n1p1", nullptr);
  device("7:0", "loop0", nullptr);
  // An empty rotational file is read successfully, but it does not start with "1", so md0 does not
  // seek.
  device("9:0", "md0", "");
  struct Case {
    unsigned major, minor;
    bool seeks;
  };
  for (const auto& c : {Case{8, 0, true}, Case{8, 1, true}, Case{259, 0, false}, Case{259, 1, false}, Case{7, 0, false},
                        Case{9, 0, false}, Case{0, 45, false}}) {
    EXPECT_EQ(block_device_seeks(c.major, c.minor, sys.path()), c.seeks) << c.major << ":" << c.minor;
  }
  EXPECT_FALSE(storage_seeks("/dev/shm"));  // tmpfs has no device
  // A path that cannot be examined gives false rather than an error.
  EXPECT_FALSE(storage_seeks(sys.path() / "missing"));
}

}  // namespace
}  // namespace platform
