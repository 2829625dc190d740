/*
 * Checks the shared file routines against a temporary folder holding a file, symlinks and a
 * subfolder. The cases cover link following, errors reported as false, link-only deletion, and
 * separators and absolute names in joined paths.
 */
#include "base/files.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_home.hpp"

namespace base {
namespace {

namespace fs = std::filesystem;

TEST(PathExists, FollowsLinksAndSwallowsErrors) {
  test_support::TempDir dir;
  test_support::write_file(dir.path() / "file", "x");
  fs::create_symlink(dir.path() / "file", dir.path() / "to-file");
  // The link points at a name that was never created.
  fs::create_symlink(dir.path() / "missing", dir.path() / "dangling");
  EXPECT_TRUE(path_exists(dir.path()));
  EXPECT_TRUE(path_exists(dir.path() / "file"));
  EXPECT_TRUE(path_exists(dir.path() / "to-file"));
  // stat follows the link to a missing target, so a dangling link counts as absent.
  EXPECT_FALSE(path_exists(dir.path() / "dangling"));
  EXPECT_FALSE(path_exists(dir.path() / "missing"));
  // A file used as a folder fails with an error, which is reported as false rather than raised.
  EXPECT_FALSE(path_exists(dir.path() / "file" / "below-a-file"));
}

TEST(DeleteFile, DeletesFilesAndLinksOnly) {
  test_support::TempDir dir;
  test_support::write_file(dir.path() / "file", "x");
  fs::create_directory(dir.path() / "folder");
  fs::create_symlink(dir.path() / "file", dir.path() / "link");

  // Deleting the link must leave its target in place, as the next check shows.
  EXPECT_TRUE(delete_file(dir.path() / "link"));
  EXPECT_TRUE(fs::exists(dir.path() / "file"));
  EXPECT_TRUE(delete_file(dir.path() / "file"));
  EXPECT_FALSE(fs::exists(dir.path() / "file"));

  // A folder is refused, and the error keeps the system's own code.
  auto folder = delete_file(dir.path() / "folder");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), std::error_code(EISDIR, std::system_category()));
  EXPECT_TRUE(fs::is_directory(dir.path() / "folder"));
  // A missing file yields ENOENT unchanged.
  EXPECT_EQ(delete_file(dir.path() / "missing").error(), std::error_code(ENOENT, std::system_category()));
}

TEST(JoinPath, InsertsOneSeparatorAndStaysInsideTheBase) {
  struct Case {
    const char* base;
    const char* name;
    const char* joined;
  };
  // The cases cover no doubled separator after "/data/", a nested name, a relative base, and an
  // absolute name kept under the base.
  for (auto c : {Case{"/data", ".launcher-write-12", "/data/.launcher-write-12"},
                 Case{"/data/", ".launcher-write-12", "/data/.launcher-write-12"}, Case{"/data", "a/b", "/data/a/b"},
                 Case{"rel", "x", "rel/x"}, Case{"/data", "/etc/passwd", "/data/etc/passwd"}}) {
    EXPECT_EQ(join_path(c.base, c.name), fs::path(c.joined)) << c.base << " + " << c.name;
  }
}

}  // namespace
}  // namespace base
