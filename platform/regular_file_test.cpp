#include "platform/regular_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/folder.hpp"
#include "tests/support/odd_files.hpp"
#include "tests/support/temp_home.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using test_support::OddEntry;

TEST(RegularFile, ReadsAWholeFileWithinItsBound) {
  test_support::TempDir dir;
  test_support::write_file(dir.path() / "f", "12345");
  EXPECT_EQ(read_regular_file(dir.path() / "f", 5).value(), "12345");
  EXPECT_EQ(read_regular_file(dir.path() / "f", 4).error(), std::errc::file_too_large);
  auto file = RegularFile::open(dir.path() / "f");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), 5u);
  EXPECT_EQ(file->read(5).value(), "12345");

  auto folder = open_folder_below(dir.path(), {}, false);
  ASSERT_TRUE(folder);
  fs::create_symlink(dir.path() / "f", dir.path() / "link");
  EXPECT_EQ(read_regular_file_at(folder->get(), "f", 5).value(), "12345");
  EXPECT_EQ(read_regular_file_at(folder->get(), "link", 5).error(), std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(read_regular_file_at(folder->get(), "link", 5, Links::follow).value(), "12345");
  for (const char* name : {"", ".", "..", "a/b"}) {
    EXPECT_EQ(read_regular_file_at(folder->get(), name, 5).error(), FileRefusal::unusable_name) << name;
  }
  EXPECT_EQ(read_regular_file(std::string("f\0g", 3), 5).error(), FileRefusal::unusable_name);
  EXPECT_EQ(std::error_code(FileRefusal::not_regular_file).message(), "Not a regular file");
}

// Every way through the door, at every odd entry: each answers at once (a FIFO never blocks it, /dev/zero
// never fills memory), refuses with the error that names the kind, and leaves the entry where it is.
TEST(RegularFile, RefusesEveryOddEntryAtOnceWhicheverWayItIsOpened) {
  test_support::TempDir dir;
  auto folder = open_folder_below(dir.path(), {}, false);
  ASSERT_TRUE(folder);
  const fs::path path = dir.path() / "name";
  using Way = std::function<std::error_code()>;
  const auto error_of = [](const auto& result) { return result ? std::error_code() : result.error(); };
  const std::vector<std::pair<std::string, Way>> ways = {
      {"RegularFile::open", [&] { return error_of(RegularFile::open(path)); }},
      {"RegularFile::open_at", [&] { return error_of(RegularFile::open_at(folder->get(), "name", Links::follow)); }},
      {"read_regular_file", [&] { return error_of(read_regular_file(path, 1 << 20)); }},
      {"open_regular for writing", [&] { return error_of(open_regular(path, O_WRONLY | O_CREAT, Links::follow)); }},
      {"open_regular for update", [&] { return error_of(open_regular(path, O_RDWR | O_CREAT, Links::follow)); }},
      {"open_for_append", [&] { return error_of(open_for_append(folder->get(), "name", 0600)); }},
      {"append_to_file", [&] { return error_of(append_to_file(path, "line\n")); }},
      {"sha256_file_hex", [&] { return error_of(sha256_file_hex(path)); }},
      {"sha256_file_hex_at", [&] { return error_of(sha256_file_hex_at(folder->get(), "name")); }},
      {"copy_file_keeping_mode", [&] { return error_of(copy_file_keeping_mode(path, dir.path() / "copy")); }},
  };
  for (const OddEntry kind : test_support::kOddEntries) {
    for (const auto& [way, open] : ways) {
      test_support::place_odd_entry(path, kind);
      std::error_code error;
      {
        test_support::WithoutDacOverride unprivileged;
        error = open();
      }
      const std::string label = std::string(test_support::odd_entry_name(kind)) + " by " + way;
      EXPECT_TRUE(error) << label;
      switch (kind) {
        case OddEntry::fifo:
        case OddEntry::socket:
          EXPECT_EQ(error, FileRefusal::not_regular_file) << label << ": " << error.message();
          break;
        case OddEntry::folder:
          EXPECT_EQ(error, std::errc::is_a_directory) << label << ": " << error.message();
          break;
        case OddEntry::link_to_zero:
          // Only a name of the programs' own refuses the link itself; a followed one is no regular file.
          if (way == "open_for_append" || way == "sha256_file_hex_at") {
            EXPECT_EQ(error, std::errc::too_many_symbolic_link_levels) << label << ": " << error.message();
          } else {
            EXPECT_EQ(error, FileRefusal::not_regular_file) << label << ": " << error.message();
          }
          break;
        case OddEntry::unreadable:
          EXPECT_EQ(error, std::errc::permission_denied) << label << ": " << error.message();
          break;
      }
      EXPECT_TRUE(test_support::odd_entry_still_there(path, kind)) << label;
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "copy"))) << label;
    }
  }
}

}  // namespace
}  // namespace platform
