#include "platform/odd_entries.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/regular_file.hpp"
#include "tests/support/answer_in_child.hpp"
#include "tests/support/odd_files.hpp"
#include "tests/support/temp_home.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using test_support::OddEntry;

// The look over `roots`, told as text, run where a look that opened a FIFO would be held and ended.
std::string look(const std::vector<fs::path>& roots, std::size_t max_entries = 10'000,
                 const std::vector<fs::path>& files = {}) {
  return test_support::answer_in_child([&]() -> std::string {
    auto looked = look_for_odd_entries(roots, max_entries, files);
    if (!looked) return looked.error().error.message() + " at " + looked.error().path.string();
    return *looked == LookEnd::everything ? "everything" : "bound reached";
  });
}

std::string at(std::error_code error, const fs::path& path) {
  return error.message() + " at " + path.string();
}
std::string at(std::errc error, const fs::path& path) {
  return at(std::make_error_code(error), path);
}

// A few files and folders as a web view leaves them, and a folder outside the tree for links to lead to.
struct Tree {
  test_support::TempDir dir;
  fs::path root = dir.path() / "webview";
  fs::path cache = dir.path() / "webview-cache";
  fs::path outside = dir.path() / "outside";
  Tree() {
    for (const auto& folder :
         {root / "mediakeys/v1", root / "localstorage", cache / "WebKitCache/Version 17/Records", outside / "folder"}) {
      fs::create_directories(folder);
    }
    for (const auto& file : {root / "mediakeys/v1/salt", root / "localstorage/app_localhost_0.localstorage",
                             cache / "WebKitCache/Version 17/salt", outside / "file", outside / "folder/file"}) {
      test_support::write_file(file, "x");
    }
  }
};

TEST(OddEntries, AnythingButAFileOrAFolderIsFoundByItsPathAndLeftThere) {
  struct Case {
    std::string what;
    std::function<fs::path(const Tree&)> plant;  // gives the path of what it planted
    std::error_code error;
  };
  const auto odd = [](OddEntry kind, fs::path (*where)(const Tree&)) {
    return [kind, where](const Tree& tree) {
      const auto path = where(tree);
      fs::create_directories(path.parent_path());
      test_support::place_odd_entry(path, kind);
      return path;
    };
  };
  const auto link = [](fs::path (*where)(const Tree&), fs::path (*target)(const Tree&)) {
    return [where, target](const Tree& tree) {
      const auto path = where(tree);
      fs::create_directories(path.parent_path());
      fs::remove(path);
      fs::create_symlink(target(tree), path);
      return path;
    };
  };
  const auto salt = [](const Tree& tree) { return tree.root / "mediakeys/v1/salt"; };
  const auto cache_salt = [](const Tree& tree) { return tree.cache / "WebKitCache/Version 17/salt"; };
  const auto deep = [](const Tree& tree) { return tree.root / "a/b/c/d/e/f/g/h/i/j/deep"; };
  const auto outside_fifo = [](const Tree& tree) {
    test_support::place_odd_entry(tree.outside / "fifo", OddEntry::fifo);
    return tree.outside / "fifo";
  };
  // The other link of the loop stands outside, so that the one inside is the one met.
  const auto outside_loop = [](const Tree& tree) {
    fs::create_symlink(tree.root / "mediakeys/v1/salt", tree.outside / "loop");
    return tree.outside / "loop";
  };
  const std::error_code not_regular = FileRefusal::not_regular_file;
  const std::vector<Case> cases = {
      {"a FIFO", odd(OddEntry::fifo, salt), not_regular},
      {"a socket", odd(OddEntry::socket, cache_salt), not_regular},
      {"a link to /dev/zero", odd(OddEntry::link_to_zero, salt), not_regular},
      {"a link to /dev/null", link(salt, [](const Tree&) { return fs::path("/dev/null"); }), not_regular},
      {"a link to a FIFO", link(cache_salt, outside_fifo), not_regular},
      {"a FIFO deep down", odd(OddEntry::fifo, deep), not_regular},
      {"a dangling link", link(deep, [](const Tree& tree) { return tree.outside / "gone"; }),
       std::make_error_code(std::errc::no_such_file_or_directory)},
      {"a link to itself", link(salt, salt), std::make_error_code(std::errc::too_many_symbolic_link_levels)},
      {"a loop of two links", link(salt, outside_loop), std::make_error_code(std::errc::too_many_symbolic_link_levels)},
  };
  for (const auto& c : cases) {
    Tree tree;
    const auto path = c.plant(tree);
    const auto kind = fs::symlink_status(path).type();
    EXPECT_EQ(look({tree.root, tree.cache}), c.error.message() + " at " + path.string()) << c.what;
    EXPECT_EQ(fs::symlink_status(path).type(), kind) << c.what << ": left as it was";
  }
}

TEST(OddEntries, LinksAreFollowedAsAnOpenByNameFollowsThem) {
  Tree tree;
  fs::create_symlink(tree.outside / "file", tree.root / "linked-file");
  fs::create_directory_symlink(tree.outside / "folder", tree.root / "linked-folder");
  // A way back up does not make the look endless.
  fs::create_directory_symlink(tree.root, tree.root / "mediakeys/v1/up");
  // A root that is a link to a folder is looked into, a missing one holds nothing.
  const auto linked_root = tree.dir.path() / "linked-root";
  fs::create_directory_symlink(tree.cache, linked_root);
  EXPECT_EQ(look({tree.root, tree.dir.path() / "absent", linked_root}), "everything");

  test_support::place_odd_entry(tree.outside / "folder/socket", OddEntry::socket);
  EXPECT_EQ(look({tree.root}), at(FileRefusal::not_regular_file, tree.root / "linked-folder/socket"))
      << "found through the link";
  test_support::place_odd_entry(tree.cache / "fifo", OddEntry::fifo);
  EXPECT_EQ(look({linked_root}), at(FileRefusal::not_regular_file, linked_root / "fifo"));
  // A root that leads nowhere is found.
  fs::create_symlink(tree.dir.path() / "gone", tree.dir.path() / "dangling-root");
  EXPECT_EQ(look({tree.dir.path() / "dangling-root"}),
            at(std::errc::no_such_file_or_directory, tree.dir.path() / "dangling-root"));
}

TEST(OddEntries, AFolderWhereAFileBelongsAndAFolderThatCannotBeListedAreFound) {
  Tree tree;
  const auto storage = tree.root / "localstorage/app_localhost_0.localstorage";
  const std::vector<fs::path> files = {storage, storage.string() + "-journal"};
  EXPECT_EQ(look({tree.root}, 10'000, files), "everything") << "a file where a file belongs";
  fs::create_directory(storage.string() + "-journal");
  EXPECT_EQ(look({tree.root}, 10'000, files), at(std::errc::is_a_directory, storage.string() + "-journal"));
  EXPECT_EQ(look({tree.root}), "everything") << "a folder anywhere else";

  // What it cannot list could hold anything that a program with the right to open it by name would meet.
  const auto closed = tree.cache / "WebKitCache/Version 17/Records";
  fs::permissions(closed, fs::perms::owner_exec);
  EXPECT_EQ(look({tree.cache}), at(std::errc::permission_denied, closed));
  fs::permissions(closed, fs::perms::owner_all);
}

TEST(OddEntries, StopsAtTheBoundAcrossItsRoots) {
  Tree tree;
  // webview holds 5 entries (mediakeys, v1, salt, localstorage, its file), webview-cache 4.
  struct Case {
    std::size_t max;
    std::string_view end;
  };
  for (const auto& c :
       {Case{9, "everything"}, Case{8, "bound reached"}, Case{5, "bound reached"}, Case{0, "bound reached"}}) {
    EXPECT_EQ(look({tree.root, tree.cache}, c.max), c.end) << c.max;
  }
  // A FIFO past the bound is not looked at.
  test_support::place_odd_entry(tree.cache / "WebKitCache/Version 17/Records/fifo", OddEntry::fifo);
  EXPECT_EQ(look({tree.root, tree.cache}, 5), "bound reached");
}

}  // namespace
}  // namespace platform
