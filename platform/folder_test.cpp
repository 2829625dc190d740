/*
 * Checks the folder helpers against real temporary folders: links, files, missing names and bind
 * mounts are planted in the way, then both the returned value or error and what is left on disk
 * are checked. Table-driven tests run their cases in a loop, rebuilding a fixed baseline each time
 * or building on the tree the earlier cases left. Cases that need a bind mount run only where a
 * private mount namespace can be had and are skipped otherwise. Every test also checks that what
 * lies behind a link or a mount stays as it was.
 */
#include "platform/folder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>

#include "platform/file.hpp"
#include "tests/support/bind_mount.hpp"
#include "tests/support/temp_home.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(Folder, OpensComponentByComponentAndNeverThroughALink) {
  test_support::TempDir dir;
  const auto base = dir.path() / "base";
  const auto elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere);

  const std::vector<std::string> path = {"user", "game", "release"};
  // With create set, base is made by create_directories and the three names are then made one at a
  // time inside it.
  auto made = open_folder_below(base, path, true);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_TRUE(fs::is_directory(base / "user/game/release"));
  // The same names with create unset must open, so opening does not depend on making.
  EXPECT_TRUE(open_folder_below(base, path, false)) << "found again without making anything";

  struct Case {
    std::string what;
    std::function<void()> plant;
    std::vector<std::string> below;
    bool create;
    std::error_code error;
  };
  const auto system = [](std::errc error) { return std::make_error_code(error); };
  // Cases run in order on the same base, so each plant adds to the tree left by the cases before.
  // For "a link at the end", mkdirat sees EEXIST and the O_NOFOLLOW open reports ELOOP. For "a
  // file in the way", the file is no link, so ENOTDIR stays.
  const std::vector<Case> cases = {
      {"a link for a folder", [&] { fs::create_directory_symlink(elsewhere, base / "linked"); }, {"linked", "game"}, true,
       system(std::errc::too_many_symbolic_link_levels)},
      {"a link at the end", [&] { fs::create_directory_symlink(elsewhere, base / "user/last"); }, {"user", "last"}, true,
       system(std::errc::too_many_symbolic_link_levels)},
      {"a file in the way", [&] { test_support::write_file(base / "file", "x"); }, {"file", "game"}, true,
       system(std::errc::not_a_directory)},
      {"missing, not made", [] {}, {"user", "absent"}, false, system(std::errc::no_such_file_or_directory)},
      {"a dot name", [] {}, {"user", ".."}, true, FileRefusal::unusable_name},
      {"a name with a slash", [] {}, {"user/game"}, true, FileRefusal::unusable_name},
  };
  for (const auto& c : cases) {
    c.plant();
    auto opened = open_folder_below(base, c.below, c.create);
    // ASSERT_FALSE stops the whole test at the first case that opens.
    ASSERT_FALSE(opened) << c.what;
    EXPECT_EQ(opened.error(), c.error) << c.what << ": " << opened.error().message();
  }
  // create was set on both link cases, yet mkdirat only saw EEXIST and nothing was made through
  // the link.
  EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing was made through a link";
  EXPECT_FALSE(fs::exists(base / "user/absent"));
}

TEST(Folder, FilesAreNeverWrittenThroughALink) {
  test_support::TempDir dir;
  test_support::write_file(dir.path() / "target", "precious");
  // An empty `below` opens dir itself.
  auto folder = open_folder_below(dir.path(), {}, false);
  ASSERT_TRUE(folder);
  // Both links point at the same target and are made after the folder is opened; calls through the
  // descriptor still find them by name.
  fs::create_symlink(dir.path() / "target", dir.path() / "icon.png");
  fs::create_symlink(dir.path() / "target", dir.path() / "launcher.log");

  const std::string bytes = "png bytes";
  // The rename replaces the link itself, so target keeps "precious".
  ASSERT_TRUE(replace_file_at(folder->get(), "icon.png", std::as_bytes(std::span(bytes)), 0600));
  EXPECT_FALSE(fs::is_symlink(dir.path() / "icon.png")) << "the link itself was replaced";
  EXPECT_EQ(test_support::read_file(dir.path() / "icon.png"), "png bytes");
  // A second call replaces a regular file this time, after removing any leftover temporary name.
  ASSERT_TRUE(replace_file_at(folder->get(), "icon.png", std::as_bytes(std::span(bytes)), 0600)) << "and again";

  auto appended = open_for_append(folder->get(), "launcher.log", 0600);
  ASSERT_FALSE(appended);
  // Links::refuse reports a link at the name as ELOOP.
  EXPECT_EQ(appended.error().value(), ELOOP);
  EXPECT_EQ(test_support::read_file(dir.path() / "target"), "precious");
  // A missing name is created, since the open uses O_CREAT.
  EXPECT_TRUE(open_for_append(folder->get(), "fresh.log", 0600));
}

TEST(Folder, RemovesOnlyAnEmptyFolderAndNeverThroughALink) {
  test_support::TempDir dir;
  fs::create_directories(dir.path() / "empty");
  test_support::write_file(dir.path() / "full/file", "x");
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "linked");
  test_support::write_file(dir.path() / "plain", "x");
  auto folder = open_folder_below(dir.path(), {}, false);
  ASSERT_TRUE(folder);
  // Only the empty folder goes; it is tried again in the loop below, where ENOENT gives false.
  EXPECT_EQ(remove_empty_folder_at(folder->get(), "empty"), true);
  for (const char* kept : {"empty", "full", "linked", "plain"}) {
    // full gives ENOTEMPTY or EEXIST, linked and plain give ENOTDIR; each maps to false rather
    // than an error.
    EXPECT_EQ(remove_empty_folder_at(folder->get(), kept), false) << kept;
  }
  EXPECT_TRUE(fs::exists(dir.path() / "full/file"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "linked"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "elsewhere"));
  EXPECT_TRUE(fs::exists(dir.path() / "plain"));
  // ".." is refused before any system call.
  EXPECT_EQ(remove_empty_folder_at(folder->get(), "..").error(), FileRefusal::unusable_name);
}

// What lies behind a link or a mount on the way to a name below the root stays; a link at the name itself goes.
TEST(Folder, RemovesBelowARootNeverThroughALinkOrIntoAMount) {
  test_support::TempDir dir;
  const fs::path root = dir.path() / "root";
  const fs::path user = dir.path() / "user";
  // Whether bind mounts can be made here; when they cannot, the mount case is skipped.
  const bool can_mount = test_support::private_mount_namespace();
  struct Case {
    const char* what;
    std::function<void()> plant;
    const char* relative;
    bool folder;
    bool removed;
    bool left;  // something is at the name afterwards
  };
  // Declared outside the table, so the bind mount planted by its case stays in place until the
  // test ends.
  std::optional<test_support::BindMount> mount;
  // Example of `left`: for "a link for the first folder" the walk opens x with O_NOFOLLOW, gets
  // ELOOP and returns false, and root/x/b/file still resolves through the link to user/b/file. For
  // "a file on the way", opening "file" as a folder gives ENOTDIR, so false, and nothing resolves
  // at that path.
  const std::vector<Case> cases = {
      {"a file", [] {}, "a/b/file", false, true, false},
      {"a link for the first folder", [&] { fs::create_directory_symlink(user, root / "x"); }, "x/b/file", false, false,
       true},
      {"a link for the last folder", [&] { fs::create_directory_symlink(user / "b", root / "a/y"); }, "a/y/file", false,
       false, true},
      {"a link at the name", [&] { fs::create_symlink(user / "b/file", root / "a/b/link"); }, "a/b/link", false, true,
       false},
      {"a folder on the way missing", [] {}, "a/none/file", false, false, false},
      {"a file on the way", [] {}, "a/b/file/x", false, false, false},
      {"a folder at a file's name", [] {}, "a/b/empty", false, false, true},
      {"an empty folder", [] {}, "a/b/empty", true, true, false},
      {"a folder that holds something", [] {}, "a/b", true, false, true},
      {"a link at a folder's name", [&] { fs::create_directory_symlink(user / "b", root / "a/z"); }, "a/z", true, false,
       true},
      {"a mount on the way",
       [&] {
         fs::create_directories(root / "m");
         mount.emplace(user, root / "m");
         ASSERT_TRUE(mount->bound());
       },
       "m/b/file", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The mount case is picked out by its description.
    if (std::string_view(c.what) == "a mount on the way" && !can_mount) continue;
    // Rebuilt on every pass, since the cases before remove a/b/file or a/b/empty.
    test_support::write_file(root / "a/b/file", "ours");
    fs::create_directories(root / "a/b/empty");
    test_support::write_file(user / "b/file", "the user's");
    c.plant();
    auto folder = open_folder_below(root, {}, false);
    ASSERT_TRUE(folder);
    auto removed =
        c.folder ? remove_empty_folder_below(folder->get(), c.relative) : remove_file_below(folder->get(), c.relative);
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_EQ(*removed, c.removed);
    // symlink_status does not follow the last name, so a link left there counts even when
    // dangling; links earlier in the path are followed.
    EXPECT_EQ(fs::exists(fs::symlink_status(root / c.relative)), c.left);
    // The user's file behind links and the mount is never touched by any case.
    EXPECT_EQ(test_support::read_file(user / "b/file"), "the user's");
  }
  auto folder = open_folder_below(root, {}, false);
  ASSERT_TRUE(folder);
  // The walk opens a, then refuses the ".." part as unusable_name.
  EXPECT_EQ(remove_file_below(folder->get(), "a/../b").error(), FileRefusal::unusable_name);
  // parent_path of "/a" is "/", whose one part "/" fails plain_name.
  EXPECT_EQ(remove_empty_folder_below(folder->get(), "/a").error(), FileRefusal::unusable_name);
}

TEST(Folder, RemovesAFileOnlyWhileItsNameStillNamesTheFileProven) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;  // between the proof and the removal
    bool removed;
    bool left;  // something is at the name afterwards
  };
  const std::vector<Case> cases = {
      {"unchanged", [](const fs::path&) {}, true, false},
      {"replaced by a file of the same bytes",
       [](const fs::path& file) {
         test_support::write_file(file.string() + ".new", "proven");
         fs::rename(file.string() + ".new", file);
       },
       false, true},
      {"replaced by a link to the file proven",
       [](const fs::path& file) {
         // The name now holds a link with its own inode; the proven file lives on as
         // data.bin.moved and stays.
         fs::rename(file, file.string() + ".moved");
         fs::create_symlink(file.string() + ".moved", file);
       },
       false, true},
      {"gone", [](const fs::path& file) { fs::remove(file); }, false, false},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case, so no case sees another's leftovers.
    test_support::TempDir dir;
    const fs::path file = dir.path() / "data.bin";
    test_support::write_file(file, "proven");
    auto opened = open_file(file, O_RDONLY);
    ASSERT_TRUE(opened);
    // The identity is taken through an open descriptor before the change; it is what the removal
    // is checked against.
    auto proven = identity_of(opened->get());
    ASSERT_TRUE(proven);
    c.change(file);
    auto folder = open_folder_below(dir.path(), {}, false);
    ASSERT_TRUE(folder);
    EXPECT_EQ(remove_file_at_if_same(folder->get(), "data.bin", *proven), c.removed) << c.what;
    EXPECT_EQ(fs::exists(fs::symlink_status(file)), c.left) << c.what;
  }
}

// A folder bound over one below the base (a user sharing data between installations) is another mount though
// it has the same device: nothing opens, walks or removes anything through it.
TEST(Folder, NothingGoesIntoABindMount) {
  if (!test_support::private_mount_namespace()) GTEST_SKIP() << "no private mount namespace here";
  test_support::TempDir dir;
  const fs::path root = dir.path() / "root";
  test_support::write_file(root / "own.txt", "own");
  test_support::write_file(dir.path() / "shared/secret.txt", "not ours");
  fs::create_directories(root / "data");
  // shared and root are on the same file system, so the device alone cannot tell the mount apart.
  const test_support::BindMount mount(dir.path() / "shared", root / "data");
  ASSERT_TRUE(mount.bound());

  const std::vector<std::string> data = {"data"};
  EXPECT_EQ(open_folder_below(root, data, false).error().value(), EXDEV);
  // With create set, mkdirat sees EEXIST and the open still refuses the mount root.
  EXPECT_EQ(open_folder_below(root, data, true).error().value(), EXDEV);
  std::set<std::string> seen;
  // Every entry asks to be entered, yet the expected set holds only data and own.txt, so nothing
  // inside the mount is listed.
  ASSERT_TRUE(walk_tree(root, [&](const TreeEntry& entry) {
    seen.emplace(entry.name);
    return TreeStep::kEnter;
  }));
  EXPECT_EQ(seen, (std::set<std::string>{"data", "own.txt"}));
  auto folder = open_folder_below(root, {}, false);
  ASSERT_TRUE(folder);
  // Removing a mount point fails with EBUSY, which maps to false.
  EXPECT_EQ(remove_empty_folder_at(folder->get(), "data"), false);
  EXPECT_EQ(remove_tree(root).error(), std::errc::cross_device_link);
  // The file behind the mount survives every call above.
  EXPECT_EQ(test_support::read_file(dir.path() / "shared/secret.txt"), "not ours");
}

}  // namespace
}  // namespace platform
