/*
 * Tests FileOps against real files in a temporary folder. The first test checks that renames never
 * replace unless asked, and that copies keep permission bits and refuse an existing target, a link
 * or a folder. The second checks that an injected failure hits only the chosen numbered call of
 * one kind. The third checks that a change whose folder flush then fails comes back marked by
 * change_unflushed, yet still equal to the flush's own error. Each test makes its own TempDir, and
 * failures are injected through the hook handed to the FileOps constructor.
 */
#include "launcher/installation/file_ops.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <vector>

#include "tests/support/temp_home.hpp"

namespace launcher::installation {
namespace {

namespace fs = std::filesystem;

// The permission bits of `path`, masked with 07777 so the file-type bits drop out, or 0 when stat
// fails; a file chmodded to 0751 reads back as 0751.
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
  // "empty" is an empty folder, which a plain POSIX rename of a folder may replace;
  // rename_no_replace must still refuse with file_exists and leave "a" and its file in place.
  auto over_empty = ops.rename_no_replace(dir.path() / "a", dir.path() / "empty");
  ASSERT_FALSE(over_empty) << "an empty folder is not replaced";
  EXPECT_EQ(over_empty.error(), std::errc::file_exists);
  EXPECT_TRUE(fs::exists(dir.path() / "a/file"));

  ::chmod((dir.path() / "a/file").c_str(), 0751);
  // The copy must carry 0751 across, which mode_of then reads back.
  ASSERT_TRUE(ops.copy_file(dir.path() / "a/file", dir.path() / "copy"));
  EXPECT_EQ(mode_of(dir.path() / "copy"), 0751u);
  EXPECT_EQ(test_support::read_file(dir.path() / "copy"), "one");
  // A second copy onto the existing "copy" is refused with file_exists rather than overwriting its
  // contents.
  EXPECT_EQ(ops.copy_file(dir.path() / "a/file", dir.path() / "copy").error(), std::errc::file_exists);
  // "link" is a dangling symbolic link to "elsewhere"; copying onto it must fail, and "elsewhere"
  // must still not exist afterwards.
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "link");
  EXPECT_FALSE(ops.copy_file(dir.path() / "a/file", dir.path() / "link")) << "never written through a link";
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
  // A folder is not copied: the call fails with is_a_directory and leaves no partial "folder-copy"
  // behind.
  EXPECT_EQ(ops.copy_file(dir.path() / "a", dir.path() / "folder-copy").error(), std::errc::is_a_directory);
  EXPECT_FALSE(fs::exists(dir.path() / "folder-copy"));

  ASSERT_TRUE(ops.write_file(dir.path() / "w", "new"));
  // Unlike rename_no_replace, this overwrites: "w" replaces "copy", whose text turns from "one" to
  // "new".
  ASSERT_TRUE(ops.rename_replacing(dir.path() / "w", dir.path() / "copy"));
  EXPECT_EQ(test_support::read_file(dir.path() / "copy"), "new");
  // remove_file removes only files: a folder gives is_a_directory and a missing name gives
  // no_such_file_or_directory.
  EXPECT_EQ(ops.remove_file(dir.path() / "a").error(), std::errc::is_a_directory);
  EXPECT_EQ(ops.remove_file(dir.path() / "gone").error(), std::errc::no_such_file_or_directory);
}

TEST(FileOps, FailsOnlyTheChosenCallOfItsKind) {
  test_support::TempDir dir;
  // Only the second create_folder fails. The count is kept per kind, so the write_file in between
  // does not advance it, and the third create_folder succeeds again.
  const FileOps ops(fail_nth_call(FileOp::create_folder, 2));
  EXPECT_TRUE(ops.create_folder(dir.path() / "1"));
  EXPECT_TRUE(ops.write_file(dir.path() / "f", "x")) << "other kinds are not counted";
  auto second = ops.create_folder(dir.path() / "2");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), std::errc::io_error);
  // The injected failure comes back as io_error and leaves no folder "2" on disk.
  EXPECT_FALSE(fs::exists(dir.path() / "2")) << "a failed call changes nothing";
  EXPECT_TRUE(ops.create_folder(dir.path() / "3"));
}

TEST(FileOps, AFolderFlushThatFailsAfterAChangeIsReturnedAsAChangeMade) {
  // One change to make, the path it must remove, and an optional path it must create.
  struct Case {
    const char* name;
    std::function<FileOps::Result(const FileOps&, const fs::path&)> change;
    const char* gone;  // what the change removed, relative to the folder
    const char* made;  // what it made; or nothing
  };
  const std::vector<Case> cases = {
      {"a rename", [](const FileOps& ops, const fs::path& dir) { return ops.rename_no_replace(dir / "a/file", dir / "b/file"); },
       "a/file", "b/file"},
      {"a rename over a file",
       [](const FileOps& ops, const fs::path& dir) { return ops.rename_replacing(dir / "a/file", dir / "a/other"); },
       "a/file", "a/other"},
      {"a deletion", [](const FileOps& ops, const fs::path& dir) { return ops.remove_file(dir / "a/file"); }, "a/file",
       nullptr},
      {"a folder's removal", [](const FileOps& ops, const fs::path& dir) { return ops.remove_empty_folder(dir / "b"); },
       "b", nullptr},
  };
  for (const auto& c : cases) {
    test_support::TempDir dir;
    test_support::write_file(dir.path() / "a/file", "one");
    test_support::write_file(dir.path() / "a/other", "two");
    fs::create_directories(dir.path() / "b");
    std::vector<fs::path> asked;
    // The hook fails every folder_flush with io_error and records the folder it was asked to
    // flush; every other operation runs normally.
    const FileOps ops([&](FileOp op, const fs::path& path) -> std::optional<std::error_code> {
      if (op != FileOp::folder_flush) return std::nullopt;
      asked.push_back(path);
      return std::make_error_code(std::errc::io_error);
    });
    auto changed = c.change(ops, dir.path());
    ASSERT_FALSE(changed) << c.name;
    // The change happened even though its flush failed, so the error is marked change_unflushed.
    // It still compares equal to io_error and keeps its message, so callers matching on errc see
    // the flush's error.
    EXPECT_TRUE(change_unflushed(changed.error())) << c.name;
    EXPECT_EQ(changed.error(), std::errc::io_error) << c.name << ": it compares as the flush's own error";
    EXPECT_EQ(changed.error().message(), std::make_error_code(std::errc::io_error).message()) << c.name;
    // A non-empty `asked` proves a flush was actually attempted after the change.
    EXPECT_FALSE(asked.empty()) << c.name;
    EXPECT_FALSE(fs::exists(dir.path() / c.gone)) << c.name << ": the change is made";
    if (c.made != nullptr) {
      EXPECT_TRUE(fs::exists(dir.path() / c.made)) << c.name;
    }
  }
  // In contrast, a rename failed before it takes place (the first rename is injected to fail) is
  // not marked as an unflushed change.
  const FileOps failing(fail_nth_call(FileOp::rename, 1));
  test_support::TempDir dir;
  test_support::write_file(dir.path() / "file", "one");
  auto refused = failing.rename_replacing(dir.path() / "file", dir.path() / "other");
  ASSERT_FALSE(refused);
  EXPECT_FALSE(change_unflushed(refused.error())) << "a change not made";
}

}  // namespace
}  // namespace launcher::installation
