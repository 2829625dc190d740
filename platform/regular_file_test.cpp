#include "platform/regular_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/folder.hpp"
#include "tests/support/odd_files.hpp"
#include "tests/support/peak_in_child.hpp"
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

// A file past its bound is refused before it is read, and one within it is read into one buffer sized for it,
// so memory stays near the bound whatever size a file has or reaches while it is open: each way through the
// door, each case in a child whose peak is measured. The files are sparse, so their size costs no disk.
TEST(RegularFile, MemoryStaysNearTheBoundWhateverTheFilesSize) {
  test_support::TempDir dir;
  const fs::path path = dir.path() / "f";
  auto folder = open_folder_below(dir.path(), {}, false);
  ASSERT_TRUE(folder);
  constexpr std::uint64_t kMiB = 1 << 20;
  constexpr long kSlackKiB = 16 << 10;  // the child's own allocations beside the content
  // How a reader is opened (before the file reaches its final size) and then read with a bound.
  using Read = std::function<std::expected<std::string, std::error_code>(std::size_t limit)>;
  using Open = std::function<Read()>;
  const std::vector<std::pair<std::string, Open>> readers = {
      {"read_regular_file", [&] { return Read([&](std::size_t limit) { return read_regular_file(path, limit); }); }},
      {"read_regular_file_at",
       [&] { return Read([&](std::size_t limit) { return read_regular_file_at(folder->get(), "f", limit); }); }},
      {"read_within",
       [&] {
         auto fd = std::make_shared<FileDescriptor>(open_regular(path, O_RDONLY, Links::follow).value());
         return Read([fd](std::size_t limit) { return read_within(fd->get(), limit); });
       }},
      {"RegularFile::read",
       [&] {
         auto file = std::make_shared<RegularFile>(RegularFile::open(path).value());
         return Read([file](std::size_t limit) { return file->read(limit); });
       }},
  };
  struct Case {
    std::string_view label;
    std::uint64_t size, grown_to;  // grown_to: its size once the reader is open (0: it stays)
    // 33 MiB is just past a power of two, where a buffer grown by doubling would hold twice what it needs.
    std::size_t limit;
  };
  for (const Case c : {
           Case{"2 GiB, bound 1 MiB", 2048 * kMiB, 0, kMiB},
           Case{"300 MiB, bound 256 MiB", 300 * kMiB, 0, 256 * kMiB},
           Case{"33 MiB, bound 256 MiB", 33 * kMiB, 0, 256 * kMiB},
           Case{"1 byte that grows to 2 GiB, bound 256 MiB", 1, 2048 * kMiB, 256 * kMiB},
           Case{"1 byte that grows to 33 MiB, bound 256 MiB", 1, 33 * kMiB, 256 * kMiB},
       }) {
    const std::uint64_t final_size = c.grown_to != 0 ? c.grown_to : c.size;
    const bool fits = final_size <= c.limit;
    for (const auto& [way, open] : readers) {
      const std::string label = std::string(c.label) + " by " + way;
      fs::remove(path);
      test_support::write_file(path, "");
      fs::resize_file(path, c.size);
      const auto peak = test_support::peak_in_child([&] {
        const Read read = open();
        if (c.grown_to != 0) fs::resize_file(path, c.grown_to);
        const auto content = read(c.limit);
        return content ? std::to_string(content->size()) : content.error().message();
      });
      EXPECT_EQ(peak.answer,
                fits ? std::to_string(final_size) : std::error_code(EFBIG, std::system_category()).message())
          << label;
      ASSERT_GE(peak.growth_kib, 0) << label << ": " << peak.answer;
      EXPECT_LE(peak.growth_kib, (fits ? static_cast<long>(final_size >> 10) : 0) + kSlackKiB) << label;
    }
  }
}

// What its size does not tell (a file of /proc tells 0, one of /sys a page, a pipe nothing; a file that grew
// after it was opened tells its old size) is read to its end when that is within the bound, and refused past
// it.
TEST(RegularFile, WhatItsSizeDoesNotTellIsReadToItsEndWithinTheBound) {
  test_support::TempDir dir;
  const auto status = read_regular_file("/proc/self/status", 1 << 20);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_NE(status->find("\nVmRSS:"), std::string::npos);
  EXPECT_EQ(read_regular_file("/proc/self/status", 16).error(), std::errc::file_too_large);
  if (const fs::path online = "/sys/devices/system/cpu/online"; fs::exists(online)) {
    ASSERT_GT(fs::file_size(online), 64u);
    const auto cpus = read_regular_file(online, 64);
    ASSERT_TRUE(cpus) << cpus.error().message();
    EXPECT_TRUE(cpus->ends_with('\n')) << *cpus;
  }

  for (const std::size_t limit : {8u, 7u}) {
    test_support::write_file(dir.path() / "f", "12345");
    auto file = RegularFile::open(dir.path() / "f");
    ASSERT_TRUE(file);
    append_to_file(dir.path() / "f", "678").value();
    const auto content = file->read(limit);
    if (limit == 8) {
      EXPECT_EQ(content.value(), "12345678");
    } else {
      EXPECT_EQ(content.error(), std::errc::file_too_large);
    }
  }

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const FileDescriptor reader(ends[0]);
  ASSERT_TRUE(write_all(ends[1], "abc"));
  ::close(ends[1]);
  EXPECT_EQ(read_within(reader.get(), 3).value(), "abc");
}

}  // namespace
}  // namespace platform
