/*
 * Checks the setup archive with GoogleTest: entries survive a write and read, paths that could
 * leave the program folder or collide are refused, and read_archive refuses archives altered at
 * known byte offsets.
 */
#include "installer/setup/archive.hpp"

#include <gtest/gtest.h>

namespace installer {
namespace {

TEST(SetupArchive, RoundTripsEntries) {
  const std::string big(100000, 'x');
  // "\x7f" and "ELF" are split so the hex escape ends before the letters E and F.
  const std::vector<ArchiveEntry> entries{{"orvalesk-launcher", true, "\x7f" "ELF"}, {"hpatchz/hpatchz", true, big},
                                          {"empty", false, ""}, {"图标.svg", false, "<svg/>"}};
  auto archive = write_archive(entries);
  ASSERT_TRUE(archive) << archive.error();
  auto read = read_archive(*archive);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ((*read)[i].path, entries[i].path);
    EXPECT_EQ((*read)[i].program, entries[i].program);
    EXPECT_EQ((*read)[i].bytes, entries[i].bytes);
  }
}

TEST(SetupArchive, PathsStayInsideTheFolder) {
  for (std::string_view bad : std::initializer_list<std::string_view>{"", "/abs", "a/", "a//b", "./a", "a/..", "../a", "a\\b", "a\nb", std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(is_archive_path(bad)) << testing::PrintToString(std::string(bad));
    const std::vector<ArchiveEntry> entries{{std::string(bad), false, "x"}};
    EXPECT_FALSE(write_archive(entries));
  }
  // ".hidden" and "a..b" pass because only whole "." and ".." components are refused.
  for (std::string_view good : {"a", "a/b", ".hidden", "a..b", "a b/c"}) EXPECT_TRUE(is_archive_path(good)) << good;
  EXPECT_FALSE(write_archive(std::vector<ArchiveEntry>{{"a", false, ""}, {"a", false, ""}}));
  // "a" would be both a file and the folder of "a/b".
  EXPECT_FALSE(write_archive(std::vector<ArchiveEntry>{{"a", false, ""}, {"a/b", false, ""}}));
}

TEST(SetupArchive, RefusesDamagedArchives) {
  auto archive = write_archive(std::vector<ArchiveEntry>{{"a", false, "hello"}});
  ASSERT_TRUE(archive);
  EXPECT_FALSE(read_archive(archive->substr(0, archive->size() - 1)));
  EXPECT_FALSE(read_archive(*archive + "x"));
  EXPECT_FALSE(read_archive("QTSETUP2" + archive->substr(8)));
  std::string bad_kind = *archive;
  // Offset 8 + 4 + 2 + 1 skips magic, count, path length and the one-byte path "a", landing on the
  // kind byte.
  bad_kind[8 + 4 + 2 + 1] = 2;
  EXPECT_FALSE(read_archive(bad_kind));
  // A path planted through the raw layout is refused on reading too.
  std::string escape = *archive;
  // Offset 8 + 4 + 2 is the path's only byte; making it "/" gives an absolute path.
  escape[8 + 4 + 2] = '/';
  EXPECT_FALSE(read_archive(escape));
  // A count that promises more entries than there are.
  std::string more = *archive;
  // Byte 8 is the count's low byte; 2 promises a second entry the data lacks.
  more[8] = 2;
  EXPECT_FALSE(read_archive(more));
}

}  // namespace
}  // namespace installer
