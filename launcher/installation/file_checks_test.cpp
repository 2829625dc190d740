/*
 * Tests the installation file checks on real temporary folders: single-file size and digest
 * checks, relative-path rules, whole-folder checks with uninstaller support files, refusal of
 * links, FIFOs and bind mounts, and the choice of verification threads. Each test writes files
 * inside a TempDir and compares the check's result text, "ok" or the error's text, so both the
 * messages and the order of the checks are pinned exactly. InstallFolderTest keeps the folder, the
 * verified list and the support list as shared state that tests change before calling verify().
 * The parallel test drops files from the page cache to run the seeking reading mode on real reads.
 */
#include "launcher/installation/file_checks.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "base/sha256.hpp"
#include "platform/mounts.hpp"
#include "tests/support/temp_home.hpp"

namespace launcher::installation {
namespace {

namespace fs = std::filesystem;
using services::VerifiedFile;
using test_support::TempDir;
using test_support::write_file;

// Reduces a result to one string so that success and each failure fit one table column; OS
// failures carry the path after the "：" separator, as the cases below show.
std::string result_text(const std::expected<void, InstallationError>& result) {
  return result ? "ok" : result.error().text();
}

// The table shows that the digest text is checked before the file is opened: an upper-case digest
// is refused as invalid even for a missing file. A right digest with size 6 against 5 bytes is
// reported as a size mismatch.
TEST(VerifyFile, ChecksDigestTextThenSizeThenContent) {
  TempDir dir;
  const fs::path file = dir.path() / "a.bin";
  write_file(file, "hello");
  const std::string digest = base::sha256_hex("hello");
  std::string upper = digest;
  // Upper-casing the valid hex digest gives text the check refuses as kFileSha256Invalid, not as a
  // mismatch.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ::mkfifo((dir.path() / "fifo").c_str(), 0600);
  // The folder gives an OS error from opening (os error 21), while the FIFO and /dev/zero are
  // refused as "Not a regular file" without a read that could block.
  fs::create_directory(dir.path() / "folder");

  struct Case { fs::path path; std::uint64_t size; std::string digest, text; };
  for (const auto& c : {
           Case{file, 5, digest, "ok"},
           Case{file, 6, digest, std::string(kFileSizeMismatch)},
           Case{file, 5, base::sha256_hex("hellO"), std::string(kFileSha256Mismatch)},
           Case{file, 5, upper, std::string(kFileSha256Invalid)},
           Case{dir.path() / "missing", 5, upper, std::string(kFileSha256Invalid)},  // checked before opening
           // An OS error names the file, for the user to find it.
           Case{dir.path() / "missing", 5, digest,
                "No such file or directory (os error 2)：" + (dir.path() / "missing").string()},
           Case{dir.path() / "fifo", 0, base::sha256_hex(""),
                "Not a regular file：" + (dir.path() / "fifo").string()},  // never blocks
           Case{"/dev/zero", 0, base::sha256_hex(""), "Not a regular file：/dev/zero"},
           Case{dir.path() / "folder", 0, base::sha256_hex(""),
                "Is a directory (os error 21)：" + (dir.path() / "folder").string()},
       }) {
    // The path is streamed on failure so that a failing row can be told apart.
    EXPECT_EQ(result_text(verify_file_size_and_sha256(c.path, c.size, c.digest)), c.text) << c.path;
  }
}

// Safety and normalization are judged separately: "a/./b", "a//b" and a trailing slash are safe
// but not normalized, while the tab, DEL, U+0085 and the byte 0xff make a path unsafe that is
// still normalized.
TEST(RelativePaths, SafeAndNormalizedForms) {
  struct Case { std::string text; bool safe, normalized; };
  for (const auto& c : {
           Case{"a.txt", true, true}, Case{"Data/x.bin", true, true}, Case{"a/./b", true, false},
           Case{"a//b", true, false}, Case{"a/", true, false}, Case{"./a.txt", false, false},
           Case{"/a.txt", false, false}, Case{"a/../b", false, false}, Case{"..", false, false},
           Case{".", false, false}, Case{"C:x", false, false}, Case{"a\\b", false, false}, Case{"", false, false},
           Case{"a\tb", false, true}, Case{"a\x7f", false, true}, Case{"a\xc2\x85", false, true},  // U+0085
           Case{"\xc2\xa0x", true, true},                                                       // U+00A0 is fine
           Case{"\xe6\x95\xb0\xe6\x8d\xae/\xe5\x85\xb3.bin", true, true}, Case{"bad\xff", false, true},
           Case{std::string("a\0b", 3), false, false}, Case{"a/b..c", true, true},
       }) {
    // The NUL row is built with an explicit length of 3, so the byte after the NUL stays part of
    // the input.
    EXPECT_EQ(is_safe_relative_path(c.text), c.safe) << c.text;
    EXPECT_EQ(is_normalized_relative_path(c.text), c.normalized) << c.text;
  }
}

// An install folder with two verified files and the uninstaller's two support files.
class InstallFolderTest : public ::testing::Test {
 protected:
  // Writes two verified files, one in a subfolder, and the two support files; `files` holds paths
  // relative to `folder` with the written sizes and digests, `support` holds absolute paths.
  void SetUp() override {
    add("Demo.exe", "program");
    add("data/level.bin", "level");
    write_file(folder / "unins000.exe", "u");
    write_file(folder / "unins000.dat", "d");
    support = {folder / "unins000.exe", folder / "unins000.dat"};
  }
  // Writes the file and records it in the verified list in one step, so list and disk agree until
  // a test changes one of them.
  void add(const std::string& path, const std::string& content) {
    write_file(folder / path, content);
    files.push_back({path, static_cast<std::int64_t>(content.size()), base::sha256_hex(content)});
  }
  // Checks whatever `folder`, `files` and `support` hold at the time, so tests change those
  // members and call it again.
  std::string verify() { return result_text(verify_install_folder(folder, files, support)); }

  TempDir dir;
  // Two levels below the temporary root, which leaves dir.path() and "Apps" free for the sibling
  // folders and links that tests add.
  fs::path folder = dir.path() / "Apps/Demo";
  std::vector<VerifiedFile> files;
  std::vector<fs::path> support;
};

// Empty folders do not count, but any extra file does, and it is reported as kFileCountMismatch
// without its name.
TEST_F(InstallFolderTest, AcceptsExactlyTheVerifiedAndSupportFiles) {
  EXPECT_EQ(verify(), "ok");
  fs::create_directories(folder / "empty/folders/do/not/count");
  EXPECT_EQ(verify(), "ok");
  write_file(folder / "logs/app.log", "x");
  EXPECT_EQ(verify(), kFileCountMismatch);
}

// The count is checked before the files themselves: with a file missing the count fails first, and
// only once an unlisted file restores the count is the missing file reported as an OS error with
// its path.
TEST_F(InstallFolderTest, MissingOrChangedFileFails) {
  fs::remove(folder / "data/level.bin");
  EXPECT_EQ(verify(), kFileCountMismatch);
  write_file(folder / "data/other.bin", "level");  // the count matches again, the name does not
  EXPECT_EQ(verify(), "No such file or directory (os error 2)：" + (folder / "data/level.bin").string());
  fs::rename(folder / "data/other.bin", folder / "data/level.bin");
  EXPECT_EQ(verify(), "ok");
  write_file(folder / "data/level.bin", "levEl");
  EXPECT_EQ(verify(), kFileSha256Mismatch);
  write_file(folder / "data/level.bin", "level!");
  EXPECT_EQ(verify(), kFileSizeMismatch);
}

// With an empty verified list, the two support files alone make a valid folder.
TEST_F(InstallFolderTest, EmptyListAcceptsTheSupportFilesAlone) {
  files.clear();
  fs::remove_all(folder / "data");
  fs::remove(folder / "Demo.exe");
  EXPECT_EQ(verify(), "ok");
  write_file(folder / "extra", "");
  EXPECT_EQ(verify(), kFileCountMismatch);
}

TEST_F(InstallFolderTest, LinkOrFifoAnywhereFailsBeforeCounting) {
  // Each refusal names the link, so that the user can find it.
  const auto refusal = [](const fs::path& at) { return std::string(kManagedReparsePoint) + "：" + at.string(); };
  // The relative target resolves inside data/, where no Demo.exe exists, so a dangling link is
  // refused like any other.
  fs::create_symlink("Demo.exe", folder / "data/link");
  EXPECT_EQ(verify(), refusal(folder / "data/link"));
  EXPECT_EQ(result_text(reject_managed_reparse_points(folder / "data/link")), refusal(folder / "data/link"));
  // The folder check, the single-entry check and the counting walk each name the link;
  // count_installed_files gives kUnsupportedFileType without a path.
  EXPECT_EQ(count_files_rejecting_reparse_points(folder).error().text(), refusal(folder / "data/link"));
  std::uint64_t count = 0;
  EXPECT_EQ(result_text(count_installed_files(folder, count)), kUnsupportedFileType);
  fs::remove(folder / "data/link");

  // Passing a link as the install folder itself is refused with the link's path, even with empty
  // lists.
  fs::create_directory_symlink(folder / "data", dir.path() / "linked");
  EXPECT_EQ(result_text(verify_install_folder(dir.path() / "linked", {}, {})), refusal(dir.path() / "linked"));

  // A FIFO in place of a verified file is counted like a file and then refused without blocking.
  fs::remove(folder / "data/level.bin");
  ::mkfifo((folder / "data/level.bin").c_str(), 0600);
  // The count still matches, so the FIFO reaches the per-file check and fails with the same text
  // as in the single-file test.
  EXPECT_EQ(verify(), "Not a regular file：" + (folder / "data/level.bin").string());
}

TEST_F(InstallFolderTest, SupportFilesMustBePlainFilesInsideAndListedOnce) {
  write_file(dir.path() / "Apps/Demo2/unins000.exe", "u");
  // "Alias" links to Apps, so Apps/Alias/Demo/unins000.dat reaches the folder's own support file
  // through a link.
  fs::create_directory_symlink(dir.path() / "Apps", folder / "../Alias");
  struct Case { std::vector<fs::path> support; std::string text; InstallationError::Kind kind; };
  using Kind = InstallationError::Kind;
  for (const auto& c : {
           // A file in a sibling folder, or the install folder itself, is kSupportFileOutside and
           // unrecoverable; a verified file, a support file listed twice through "..", or a
           // subfolder is kSupportFilesInvalid as a message; a missing file is an OS error naming
           // it.
           Case{{folder / "unins000.exe", dir.path() / "Apps/Demo2/unins000.exe"}, std::string(kSupportFileOutside), Kind::unrecoverable},
           Case{{folder / "unins000.exe", folder}, std::string(kSupportFileOutside), Kind::unrecoverable},
           Case{{folder / "unins000.exe", folder / "Demo.exe"}, std::string(kSupportFilesInvalid), Kind::message},
           Case{{folder / "unins000.exe", folder / "../Demo/unins000.exe"}, std::string(kSupportFilesInvalid), Kind::message},
           Case{{folder / "unins000.exe", folder / "data"}, std::string(kSupportFilesInvalid), Kind::message},
           Case{{folder / "unins000.exe", folder / "gone.dat"},
                "No such file or directory (os error 2)：" + (folder / "gone.dat").string(), Kind::os},
           // Reached through a linked folder, the file resolves inside and is accepted.
           Case{{folder / "unins000.exe", dir.path() / "Apps/Alias/Demo/unins000.dat"}, "ok", Kind::message},
       }) {
    auto result = verify_install_folder(folder, files, c.support);
    EXPECT_EQ(result_text(result), c.text) << c.support.back();
    // The kind is compared only on failure, so the "ok" row's kind is never used.
    if (!result) {
      EXPECT_EQ(result.error().kind, c.kind) << c.support.back();
    }
  }
}

// One file takes one thread and no seeking mode; many files take the core count clamped to [1,
// kMaxVerifyThreads], with seeking only when more than one thread runs and the storage seeks. With
// 4 cores and a cap of at least 4, 10'000 files give 4 threads and 2 files give 2.
TEST(VerifyReading, OneThreadForOneFileAndNoMoreThanTheCoresUpToTheCap) {
  TempDir dir;
  const auto one = verify_reading_for(dir.path(), 1);
  EXPECT_EQ(one.threads, 1u);
  EXPECT_FALSE(one.storage_seeks);
  const auto many = verify_reading_for(dir.path(), 10'000);
  EXPECT_EQ(many.threads, std::clamp(std::thread::hardware_concurrency(), 1u, kMaxVerifyThreads));
  EXPECT_EQ(many.storage_seeks, many.threads > 1 && platform::storage_seeks(dir.path()));
  EXPECT_EQ(verify_reading_for(dir.path(), 2).threads, std::min(many.threads, 2u));
}

// Out of the page cache, the files are read in turns where the storage seeks.
void drop_from_page_cache(const fs::path& path) {
  // ASSERT_GE in a void helper returns from the helper only; fdatasync writes dirty pages out
  // first, since POSIX_FADV_DONTNEED does not drop dirty pages.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// Two bad files in a list: a large one is found bad only once hashed to its end, while one further down is
// missing, or of a negative size, the moment it is reached; the earlier in the list is reported whichever
// thread finds its failure first, and a check given up after it never shows.
TEST(VerifyEachFile, GivesTheFirstFailureInListOrderWhicheverIsFoundFirst) {
  TempDir dir;
  std::vector<VerifiedFile> intact;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "f" + std::to_string(i);
    // Indices 1, 9, 17, 25 and 33 hold 8 << 20 bytes (8 MiB) of one letter, the rest their own
    // name, so a bad digest on a large file shows only after hashing 8 MiB, while a bad small
    // entry fails at once.
    const std::string content = i % 8 == 1 ? std::string(8 << 20, static_cast<char>('a' + i)) : name;
    write_file(dir.path() / name, content);
    intact.push_back({name, static_cast<std::int64_t>(content.size()), base::sha256_hex(content)});
  }
  using Files = std::vector<VerifiedFile>;
  using Kind = InstallationError::Kind;
  // bad_digest keeps the size, so only hashing to the end finds it; missing renames the entry to
  // "gone", which no file has.
  const auto bad_digest = [](Files& files, int i) { files[i].sha256 = base::sha256_hex("other"); };
  const auto missing = [](Files& files, int i) { files[i].relative_path = "gone"; };
  struct Case {
    std::function<void(Files&)> spoil;
    std::string text;
    Kind kind;
  };
  const std::string gone = "No such file or directory (os error 2)：" + (dir.path() / "gone").string();
  for (const auto& c : {
           // The bad digest of file 1 comes before missing file 30 in the list, so the mismatch is
           // expected though the missing file fails sooner.
           Case{[&](Files& f) {
                  bad_digest(f, 1);
                  missing(f, 30);
                },
                std::string(kFileSha256Mismatch), Kind::message},
           Case{[&](Files& f) {
                  // File 10's negative size fails at once, but file 9 is earlier, so its digest
                  // mismatch wins.
                  bad_digest(f, 9);
                  f[10].size = -1;
                },
                std::string(kFileSha256Mismatch), Kind::message},
           Case{[&](Files& f) {
                  // File 2's wrong size is both earlier and quicker to find than file 17's digest.
                  bad_digest(f, 17);
                  f[2].size = 3;
                },
                std::string(kFileSizeMismatch), Kind::message},
           Case{[&](Files& f) {
                  // The first entry is missing, so the OS error naming "gone" wins over both later
                  // digest failures.
                  missing(f, 0);
                  bad_digest(f, 1);
                  bad_digest(f, 9);
                },
                gone, Kind::os},
       }) {
    Files files = intact;
    c.spoil(files);
    // Each case runs on one thread, on four, and on four in seeking mode; before the seeking run
    // every intact file is dropped from the cache so that it is read from storage.
    for (const auto reading : {VerifyReading{1, false}, VerifyReading{4, false}, VerifyReading{4, true}}) {
      if (reading.storage_seeks) {
        for (const auto& file : intact) drop_from_page_cache(dir.path() / file.relative_path);
      }
      auto result = verify_each_file(dir.path(), files, reading);
      ASSERT_FALSE(result) << c.text;
      EXPECT_EQ(result.error().text(), c.text) << reading.threads << " threads, seeks " << reading.storage_seeks;
      EXPECT_EQ(result.error().kind, c.kind) << c.text;
    }
  }
  // The intact list passes in seeking mode, and an empty list passes too.
  EXPECT_EQ(result_text(verify_each_file(dir.path(), intact, VerifyReading{4, true})), "ok");
  EXPECT_EQ(result_text(verify_each_file(dir.path(), std::span<const VerifiedFile>{}, VerifyReading{4, false})), "ok");
}

// A bind mount of a folder on the same device shows another folder's files as a link would.
TEST(ReparsePoints, BindMountInsideTheFolderIsRefused) {
  // Skips where no private mount namespace can be made; making "/" recursively private keeps the
  // bind mount below from spreading outside this namespace.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no private mount namespace here";
  TempDir dir;
  const fs::path folder = dir.path() / "Demo";
  write_file(folder / "Demo.exe", "x");
  write_file(dir.path() / "elsewhere/secret", "s");
  fs::create_directories(folder / "mounted");
  // The bind mount shows elsewhere's files under folder/mounted with no link anywhere, so only a
  // mount check can catch it.
  ASSERT_EQ(::mount((dir.path() / "elsewhere").c_str(), (folder / "mounted").c_str(), nullptr, MS_BIND, nullptr), 0);
  EXPECT_EQ(result_text(reject_managed_reparse_points(folder)),
            std::string(kManagedReparsePoint) + "：" + (folder / "mounted").string());
  std::uint64_t count = 0;
  EXPECT_EQ(result_text(count_installed_files(folder, count)), kUnsupportedFileType);
  ::umount((folder / "mounted").c_str());
  // After unmounting, the same folder passes, so the refusal came from the mount alone.
  EXPECT_EQ(result_text(reject_managed_reparse_points(folder)), "ok");
}

}  // namespace
}  // namespace launcher::installation
