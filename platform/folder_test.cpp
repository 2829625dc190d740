#include "platform/folder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <functional>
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
  auto made = open_folder_below(base, path, true);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_TRUE(fs::is_directory(base / "user/game/release"));
  EXPECT_TRUE(open_folder_below(base, path, false)) << "found again without making anything";

  struct Case {
    std::string what;
    std::function<void()> plant;
    std::vector<std::string> below;
    bool create;
    std::error_code error;
  };
  const auto system = [](std::errc error) { return std::make_error_code(error); };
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
    ASSERT_FALSE(opened) << c.what;
    EXPECT_EQ(opened.error(), c.error) << c.what << ": " << opened.error().message();
  }
  EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing was made through a link";
  EXPECT_FALSE(fs::exists(base / "user/absent"));
}

TEST(Folder, FilesAreNeverWrittenThroughALink) {
  test_support::TempDir dir;
  test_support::write_file(dir.path() / "target", "precious");
  auto folder = open_folder_below(dir.path(), {}, false);
  ASSERT_TRUE(folder);
  fs::create_symlink(dir.path() / "target", dir.path() / "icon.png");
  fs::create_symlink(dir.path() / "target", dir.path() / "launcher.log");

  const std::string bytes = "png bytes";
  ASSERT_TRUE(replace_file_at(folder->get(), "icon.png", std::as_bytes(std::span(bytes)), 0600));
  EXPECT_FALSE(fs::is_symlink(dir.path() / "icon.png")) << "the link itself was replaced";
  EXPECT_EQ(test_support::read_file(dir.path() / "icon.png"), "png bytes");
  ASSERT_TRUE(replace_file_at(folder->get(), "icon.png", std::as_bytes(std::span(bytes)), 0600)) << "and again";

  auto appended = open_for_append(folder->get(), "launcher.log", 0600);
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().value(), ELOOP);
  EXPECT_EQ(test_support::read_file(dir.path() / "target"), "precious");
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
  EXPECT_EQ(remove_empty_folder_at(folder->get(), "empty"), true);
  for (const char* kept : {"empty", "full", "linked", "plain"}) {
    EXPECT_EQ(remove_empty_folder_at(folder->get(), kept), false) << kept;
  }
  EXPECT_TRUE(fs::exists(dir.path() / "full/file"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "linked"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "elsewhere"));
  EXPECT_TRUE(fs::exists(dir.path() / "plain"));
  EXPECT_EQ(remove_empty_folder_at(folder->get(), "..").error(), FileRefusal::unusable_name);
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
         fs::rename(file, file.string() + ".moved");
         fs::create_symlink(file.string() + ".moved", file);
       },
       false, true},
      {"gone", [](const fs::path& file) { fs::remove(file); }, false, false},
  };
  for (const auto& c : cases) {
    test_support::TempDir dir;
    const fs::path file = dir.path() / "data.bin";
    test_support::write_file(file, "proven");
    auto opened = open_file(file, O_RDONLY);
    ASSERT_TRUE(opened);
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
  const test_support::BindMount mount(dir.path() / "shared", root / "data");
  ASSERT_TRUE(mount.bound());

  const std::vector<std::string> data = {"data"};
  EXPECT_EQ(open_folder_below(root, data, false).error().value(), EXDEV);
  EXPECT_EQ(open_folder_below(root, data, true).error().value(), EXDEV);
  std::set<std::string> seen;
  ASSERT_TRUE(walk_tree(root, [&](const TreeEntry& entry) {
    seen.emplace(entry.name);
    return TreeStep::kEnter;
  }));
  EXPECT_EQ(seen, (std::set<std::string>{"data", "own.txt"}));
  auto folder = open_folder_below(root, {}, false);
  ASSERT_TRUE(folder);
  EXPECT_EQ(remove_empty_folder_at(folder->get(), "data"), false);
  EXPECT_EQ(remove_tree(root).error(), std::errc::cross_device_link);
  EXPECT_EQ(test_support::read_file(dir.path() / "shared/secret.txt"), "not ours");
}

}  // namespace
}  // namespace platform
