#include "launcher/installation/file_ops.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/temp_home.hpp"

namespace launcher::installation {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(FileOps, RenameNeverReplacesAndCopyKeepsTheMode) {
  test_support::TempDir dir;
  const FileOps ops;
  fs::create_directories(dir.path() / "a");
  test_support::write_file(dir.path() / "a/file", "one");
  fs::create_directories(dir.path() / "empty");
  auto over_empty = ops.rename_no_replace(dir.path() / "a", dir.path() / "empty");
  ASSERT_FALSE(over_empty) << "an empty folder is not replaced";
  EXPECT_EQ(over_empty.error(), std::errc::file_exists);
  EXPECT_TRUE(fs::exists(dir.path() / "a/file"));

  ::chmod((dir.path() / "a/file").c_str(), 0751);
  ASSERT_TRUE(ops.copy_file(dir.path() / "a/file", dir.path() / "copy"));
  EXPECT_EQ(mode_of(dir.path() / "copy"), 0751u);
  EXPECT_EQ(test_support::read_file(dir.path() / "copy"), "one");
  EXPECT_EQ(ops.copy_file(dir.path() / "a/file", dir.path() / "copy").error(), std::errc::file_exists);
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "link");
  EXPECT_FALSE(ops.copy_file(dir.path() / "a/file", dir.path() / "link")) << "never written through a link";
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
  EXPECT_EQ(ops.copy_file(dir.path() / "a", dir.path() / "folder-copy").error(), std::errc::invalid_argument);
  EXPECT_FALSE(fs::exists(dir.path() / "folder-copy"));

  ASSERT_TRUE(ops.write_file(dir.path() / "w", "new"));
  ASSERT_TRUE(ops.rename_replacing(dir.path() / "w", dir.path() / "copy"));
  EXPECT_EQ(test_support::read_file(dir.path() / "copy"), "new");
  EXPECT_EQ(ops.remove_file(dir.path() / "a").error(), std::errc::is_a_directory);
  EXPECT_EQ(ops.remove_file(dir.path() / "gone").error(), std::errc::no_such_file_or_directory);
}

TEST(FileOps, FailsOnlyTheChosenCallOfItsKind) {
  test_support::TempDir dir;
  const FileOps ops(fail_nth_call(FileOp::create_folder, 2));
  EXPECT_TRUE(ops.create_folder(dir.path() / "1"));
  EXPECT_TRUE(ops.write_file(dir.path() / "f", "x")) << "other kinds are not counted";
  auto second = ops.create_folder(dir.path() / "2");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), std::errc::io_error);
  EXPECT_FALSE(fs::exists(dir.path() / "2")) << "a failed call changes nothing";
  EXPECT_TRUE(ops.create_folder(dir.path() / "3"));
}

}  // namespace
}  // namespace launcher::installation
