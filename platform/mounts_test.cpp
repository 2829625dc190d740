#include "platform/mounts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include "tests/support/temp_home.hpp"

namespace platform {
namespace {

TEST(Mounts, ParsesMountinfoLinesWithEscapesAndOptionalFields) {
  const auto mounts = parse_mountinfo(
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "40 22 8:17 / /media/usb\\040drive rw,nosuid shared:30 master:2 - vfat /dev/sdb1 rw\n"
      "41 22 8:1 /srv/data /home/u/data rw - ext4 /dev/sda1 rw\n"
      "garbage line\n"
      "42 22 0:50 / /tmp rw - tmpfs tmpfs rw\n");
  ASSERT_EQ(mounts.size(), 4u);
  EXPECT_EQ(mounts[0].mount_point, "/");
  EXPECT_EQ(mounts[0].fs_type, "ext4");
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
  fs::create_symlink("../dev/sda1", dir.path() / "by-label" / "My\\x20Disk\\x2f2");
  fs::create_symlink(dir.path() / "dev" / "sdb1", dir.path() / "by-label" / "USB\\xZZ");
  fs::create_symlink(dir.path() / "dev" / "gone", dir.path() / "by-label" / "Dangling");
  const auto root = fs::canonical(dir.path());
  const auto labels = volume_labels(dir.path() / "by-label");
  EXPECT_EQ(labels, (std::map<std::string, std::string>{{(root / "dev" / "sda1").string(), "My Disk/2"},
                                                         {(root / "dev" / "sdb1").string(), "USB\\xZZ"}}));
  EXPECT_TRUE(volume_labels(dir.path() / "missing").empty());
}

}  // namespace
}  // namespace platform
