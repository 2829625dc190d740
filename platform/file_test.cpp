/*
 * Exercises the platform file helpers against real files in a fresh temporary folder per test,
 * checking results and error codes rather than mocks. Descriptor ownership, whole-file writes and
 * limited reads, appends, atomic replacement, hashing, tree walks, tree flushing, tree removal and
 * free space are each driven through the public functions. The TreeWalk fixture builds a small
 * tree with a link leading outside it, so the walk, flush and removal tests can show that nothing
 * beyond the root is touched. Tests that depend on the kernel or the file system skip themselves
 * when the machine cannot show the behaviour.
 */
#include "platform/file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "platform/regular_file.hpp"
#include "platform/regular_file.hpp"
#include "tests/support/temp_home.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

// fcntl(F_GETFD) fails with EBADF on a descriptor that is not open, so this tells whether a close
// really happened.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(FileDescriptor, OwnsOneDescriptorClosedOnExecAndClosesItOnce) {
  test_support::TempDir dir;
  auto file = open_file(dir.path() / "f", O_WRONLY | O_CREAT);
  ASSERT_TRUE(file) << file.error().message();
  const int fd = file->get();
  // Set because open_file adds O_CLOEXEC to whatever flags the caller gave.
  EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);

  FileDescriptor moved = std::move(*file);
  EXPECT_FALSE(*file);
  EXPECT_EQ(moved.get(), fd);
  FileDescriptor assigned;
  assigned = std::move(moved);
  // Moving into an empty holder must not close the descriptor; only the explicit close() below
  // may.
  EXPECT_TRUE(is_open(fd));
  EXPECT_TRUE(assigned.close());
  EXPECT_FALSE(is_open(fd));
  EXPECT_FALSE(assigned);

  { FileDescriptor dropped(::dup(STDIN_FILENO)); ASSERT_TRUE(dropped); }
  // The errno from the failed open compares equal to the portable std::errc value.
  EXPECT_EQ(open_file(dir.path() / "missing", O_RDONLY).error(), std::errc::no_such_file_or_directory);
}

TEST(WholeFile, WritesAllReadsAllAndAppendsLines) {
  test_support::TempDir dir;
  const std::string big(300'000, 'x');
  {
    auto file = open_file(dir.path() / "big", O_WRONLY | O_CREAT);
    ASSERT_TRUE(file);
    ASSERT_TRUE(write_all(file->get(), big));
  }
  EXPECT_EQ(read_regular_file(dir.path() / "big", big.size()).value(), big);
  // With a limit of 299,999 for a 300,000-byte file the read is refused rather than cut short.
  EXPECT_EQ(read_regular_file(dir.path() / "big", big.size() - 1).error(), std::errc::file_too_large);
  EXPECT_EQ(read_regular_file(dir.path() / "none", 1).error(), std::errc::no_such_file_or_directory);

  ASSERT_TRUE(append_to_file(dir.path() / "log", "one\n"));
  // The second append must land after the first, not truncate the file.
  ASSERT_TRUE(append_to_file(dir.path() / "log", "two\n"));
  EXPECT_EQ(read_regular_file(dir.path() / "log", 100).value(), "one\ntwo\n");
  struct stat info {};
  ASSERT_EQ(::stat((dir.path() / "log").c_str(), &info), 0);
  // 0600 is append_to_file's default mode for a file it creates.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(ReplaceFile, SwapsTheContentAndLeavesNoTemporary) {
  test_support::TempDir dir;
  const auto path = dir.path() / "settings.json";
  test_support::write_file(path, "old");
  // After the rename the sibling "settings.json.tmp" no longer exists under its own name.
  ASSERT_TRUE(replace_file(path, "new", ".tmp"));
  EXPECT_EQ(test_support::read_file(path), "new");
  EXPECT_FALSE(fs::exists(dir.path() / "settings.json.tmp"));

  // Nothing is created when the folder is missing.
  auto missing = replace_file(dir.path() / "gone" / "f", "x");
  ASSERT_FALSE(missing);
  // The temporary cannot be created in a missing folder, so the failure is reported at kWrite and
  // nothing exists at the path.
  EXPECT_EQ(missing.error().step, ReplaceStep::kWrite);
}

TEST(ReplaceFile, NeverWritesThroughALinkAtTheTemporaryName) {
  test_support::TempDir dir;
  const auto path = dir.path() / "settings.json";
  test_support::write_file(path, "old");
  test_support::write_file(dir.path() / "elsewhere", "keep");
  // A link at the temporary name points to another file; following it would overwrite "elsewhere".
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "settings.json.tmp");
  auto replaced = replace_file(path, "new", ".tmp");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().step, ReplaceStep::kWrite);
  EXPECT_EQ(test_support::read_file(dir.path() / "elsewhere"), "keep");
  EXPECT_EQ(test_support::read_file(path), "old");
}

TEST(ReplaceFile, NeitherWaitsForNorWritesIntoAnythingButAFileAtTheTemporaryName) {
  test_support::TempDir dir;
  const auto path = dir.path() / "note.json";
  test_support::write_file(path, "old");
  const auto temporary = dir.path() / "note.json.tmp";
  // Runs twice, once with a FIFO and once with a folder at the temporary name; each is removed
  // after its round so the next kind can be created there.
  for (const bool fifo : {true, false}) {
    if (fifo) {
      ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0);
    } else {
      ASSERT_TRUE(fs::create_directory(temporary));
    }
    auto replaced = replace_file(path, "new", ".tmp");
    ASSERT_FALSE(replaced) << fifo;
    EXPECT_EQ(replaced.error().step, ReplaceStep::kWrite);
    EXPECT_EQ(test_support::read_file(path), "old");
    // symlink_status checks the entry itself, so whatever sat at the temporary name must still be
    // there.
    EXPECT_TRUE(fs::exists(fs::symlink_status(temporary))) << "left where it is";
    fs::remove(temporary);
  }
  // A FIFO that has a reader opens without blocking, and is still refused before a byte goes into it.
  ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0);
  // O_NONBLOCK lets the read end open without a writer; once a reader exists, opening for writing
  // would not block, so the refusal below must come from the file-type check.
  auto reader = open_file(temporary, O_RDONLY | O_NONBLOCK);
  ASSERT_TRUE(reader);
  auto writer = open_regular_for_writing(temporary, 0600);
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error(), FileRefusal::not_regular_file);
}

TEST(Sha256File, HashesFromTheCurrentPositionToTheEnd) {
  test_support::TempDir dir;
  std::string data(20'000, '\0');
  // i * 7 wraps into char, giving varied bytes rather than a repeated one.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  test_support::write_file(dir.path() / "f", data);
  auto file = open_file(dir.path() / "f", O_RDONLY);
  ASSERT_TRUE(file);
  // Hashing starts at offset 100, so 20,000 - 100 = 19,900 bytes are fed.
  ASSERT_EQ(::lseek(file->get(), 100, SEEK_SET), 100);
  base::Sha256 state;
  auto bytes = sha256_file(file->get(), state);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, 19'900u);
  EXPECT_EQ(state.finish_hex(), base::sha256_hex(std::string_view(data).substr(100)));
  EXPECT_EQ(sha256_file_hex(dir.path() / "f").value(), base::sha256_hex(data));
  // A folder is not a regular file, so the hash fails with EISDIR.
  EXPECT_EQ(sha256_file_hex(dir.path()).error(), std::error_code(EISDIR, std::system_category()));
}

TEST(Sha256File, StopsBeforeAReadWhenTold) {
  test_support::TempDir dir;
  // 3 MiB against reads of at most 1 MiB: stop answers false on calls 1 and 2, true on call 3,
  // which ends the hash with ECANCELED before a third read.
  test_support::write_file(dir.path() / "f", std::string(3 << 20, 'x'));
  auto file = open_file(dir.path() / "f", O_RDONLY);
  ASSERT_TRUE(file);
  base::Sha256 state;
  int asked = 0;
  auto bytes = sha256_file(file->get(), state, [&] { return ++asked > 2; });
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), std::errc::operation_canceled);
  EXPECT_EQ(asked, 3);
}

TEST(RegularFile, TellsWhetherThePageCacheHoldsAllOfIt) {
  test_support::TempDir dir;
  const fs::path path = dir.path() / "f";
  // 256 KiB, fed back below as 256u << 10 = 262,144 bytes.
  test_support::write_file(path, std::string(256 << 10, 'x'));
  test_support::write_file(dir.path() / "empty", "");
  // An empty file has no pages to miss, so it counts as cached.
  EXPECT_TRUE(RegularFile::open(dir.path() / "empty")->in_page_cache());
  auto file = RegularFile::open(path);
  ASSERT_TRUE(file);
  // Just written, the file should be cached; false here means the query is unsupported.
  if (!file->in_page_cache()) GTEST_SKIP() << "the kernel does not tell (cachestat came with Linux 6.5)";
  // Dirty pages are not dropped by POSIX_FADV_DONTNEED, so the data is flushed first.
  ASSERT_TRUE(flush_file_data(file->descriptor()));
  ASSERT_EQ(::posix_fadvise(file->descriptor(), 0, 0, POSIX_FADV_DONTNEED), 0);
  // Still cached after the drop means the pages cannot be evicted, so the test cannot observe a
  // reload.
  if (file->in_page_cache()) GTEST_SKIP() << "this file system keeps its files in memory";
  base::Sha256 state;
  // Reading the whole file through the hash brings its pages back into the cache.
  ASSERT_EQ(file->feed_sha256(state).value_or(0), 256u << 10);
  EXPECT_TRUE(file->in_page_cache());
}

// Shared by the handler, which runs on the reader thread, and the test thread, hence atomic.
std::atomic<int> interruptions{0};
void count_interruption(int) { interruptions.fetch_add(1); }

TEST(Sha256File, RepeatsAnInterruptedRead) {
  struct sigaction action {};
  action.sa_handler = count_interruption;  // no SA_RESTART: the blocked read returns EINTR
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  FileDescriptor read_end(fds[0]), write_end(fds[1]);

  std::expected<std::uint64_t, std::error_code> result;
  std::string digest;
  std::thread reader([&] {
    base::Sha256 state;
    result = sha256_file(read_end.get(), state);
    digest = state.finish_hex();
  });
  // Interrupt the reader while it waits for data, then give it the data.
  for (int i = 0; i < 200 && interruptions.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pthread_kill(reader.native_handle(), SIGUSR1);
  }
  ASSERT_EQ(::write(write_end.get(), "abc", 3), 3);
  // Closing the write end gives the reader end of file; without it the hash would wait forever.
  write_end.reset();
  reader.join();
  // Restores the previous handler so later tests see the old SIGUSR1 behaviour.
  sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_GT(interruptions.load(), 0);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, 3u);
  EXPECT_EQ(digest, base::sha256_hex("abc"));
}

// root/a/b/file, root/top, root/link -> outside (a folder with a file of its own).
class TreeWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::write_file(root() / "a" / "b" / "file", "12345");
    test_support::write_file(root() / "top", "1");
    test_support::write_file(dir_.path() / "outside" / "secret", "never");
    // The link leads out of the tree to a folder whose file must never be visited, flushed or
    // removed.
    fs::create_symlink(dir_.path() / "outside", root() / "link");
  }
  fs::path root() const { return dir_.path() / "root"; }
  test_support::TempDir dir_;
};

// The visitor asks to enter every entry; the link is visited as a link but not entered, so
// "secret" never appears and the sizes are 5 + 1 = 6. A set is used because sibling order is not
// fixed.
TEST_F(TreeWalk, EntersWhatTheVisitorAsksButNeverALink) {
  std::set<std::string> seen;
  std::uint64_t bytes = 0;
  auto walked = walk_tree(root(), [&](const TreeEntry& entry) {
    seen.insert(std::to_string(entry.depth) + ":" + std::string(entry.name) + (entry.is_link() ? "@" : ""));
    if (entry.is_regular()) bytes += static_cast<std::uint64_t>(entry.info.st_size);
    return TreeStep::kEnter;
  });
  ASSERT_TRUE(walked);
  EXPECT_TRUE(*walked);
  EXPECT_EQ(seen, (std::set<std::string>{"0:a", "0:top", "0:link@", "1:b", "2:file"}));
  EXPECT_EQ(bytes, 6u);
}

TEST_F(TreeWalk, ChildrenComeRightAfterTheirFolderAndStopEndsTheWalk) {
  std::vector<std::pair<std::size_t, std::string>> order;
  auto walked = walk_tree(root(), [&](const TreeEntry& entry) {
    order.emplace_back(entry.depth, entry.name);
    if (entry.name == "file") return TreeStep::kStop;
    // Only "a" and "b" are entered, so after "a" the next entries must be "b" then "file",
    // whatever came before "a".
    return entry.name == "top" || entry.name == "link" ? TreeStep::kNext : TreeStep::kEnter;
  });
  ASSERT_TRUE(walked);
  EXPECT_FALSE(*walked);
  const auto a = std::ranges::find(order, std::pair<std::size_t, std::string>{0, "a"});
  ASSERT_NE(a, order.end());
  ASSERT_GE(order.end() - a, 3);
  EXPECT_EQ(a[1], (std::pair<std::size_t, std::string>{1, "b"}));
  EXPECT_EQ(a[2], (std::pair<std::size_t, std::string>{2, "file"}));
  // The stop on "file" ends the walk there and makes walk_tree return false.
  EXPECT_EQ(a + 3, order.end()) << "nothing after the stop";
}

TEST_F(TreeWalk, RefusesALinkAsRootAndReportsAMissingOne) {
  fs::create_symlink(root(), dir_.path() / "root-link");
  for (const auto& path : {dir_.path() / "root-link", dir_.path() / "missing"}) {
    // A root that is a link and a missing root both fail at opening the folder.
    auto walked = walk_tree(path, [](const TreeEntry&) { return TreeStep::kNext; });
    ASSERT_FALSE(walked) << path;
    EXPECT_EQ(walked.error().kind, TreeWalkError::Kind::kOpenFolder);
  }
}

TEST_F(TreeWalk, FlushTreeFlushesEveryFileAndFolderButNoLinkOrFifo) {
  // The FIFO is inside the tree but must never be opened or flushed.
  ASSERT_EQ(::mkfifo((root() / "a" / "fifo").c_str(), 0600), 0);
  std::set<std::string> flushed;
  ASSERT_TRUE(flush_tree(root(), [&](const fs::path& path) -> std::expected<void, std::error_code> {
    flushed.insert(fs::relative(path, dir_.path()).string());
    return {};
  }));
  // Folders and regular files only; the link, the FIFO and everything outside are absent.
  EXPECT_EQ(flushed, (std::set<std::string>{"root", "root/a", "root/a/b", "root/a/b/file", "root/top"}));

  int told = 0;
  auto stopped = flush_tree(root(), [&](const fs::path&) -> std::expected<void, std::error_code> {
    // The root is always told first, so an error on the second call stops the flush after one more
    // entry.
    if (++told == 2) return std::unexpected(std::make_error_code(std::errc::io_error));
    return {};
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), std::errc::io_error);
  EXPECT_EQ(told, 2) << "nothing after the error";
}

TEST(TreeWalkDevices, NeverEntersAnotherFileSystem) {
  // /proc is a file system of its own on every Linux system.
  struct stat root {}, proc {};
  ASSERT_EQ(::stat("/", &root), 0);
  ASSERT_EQ(::stat("/proc", &proc), 0);
  if (root.st_dev == proc.st_dev) GTEST_SKIP() << "/proc shares the root's device here";
  bool crossed = false, below = false;
  auto walked = walk_tree("/", [&](const TreeEntry& entry) {
    if (entry.depth > 0) below = true;
    // Only /proc is entered; since it is on another device, kEnter is taken as kNext and no entry
    // below depth 0 is ever seen.
    if (entry.depth == 0 && entry.name == "proc") {
      crossed = entry.on_other_device();
      return TreeStep::kEnter;
    }
    return TreeStep::kNext;
  });
  ASSERT_TRUE(walked);
  EXPECT_TRUE(crossed);
  EXPECT_FALSE(below);
}

TEST(RemoveTree, RemovesEverythingBelowButNeverFollowsALink) {
  test_support::TempDir dir;
  const auto root = dir.path() / "root";
  test_support::write_file(root / "a/b/c.txt", "c");
  test_support::write_file(root / "d.txt", "d");
  test_support::write_file(dir.path() / "outside/keep.txt", "keep");
  // The link is removed as a link; the folder it points to must survive.
  std::filesystem::create_directory_symlink(dir.path() / "outside", root / "a/link");
  ASSERT_TRUE(remove_tree(root));
  EXPECT_FALSE(std::filesystem::exists(root));
  EXPECT_EQ(test_support::read_file(dir.path() / "outside/keep.txt"), "keep");

  std::filesystem::create_directory_symlink(dir.path() / "outside", dir.path() / "root-link");
  // A link given as the root is refused with ENOTDIR, and a missing one with ENOENT.
  EXPECT_EQ(remove_tree(dir.path() / "root-link").error(), std::errc::not_a_directory);
  EXPECT_EQ(remove_tree(dir.path() / "missing").error(), std::errc::no_such_file_or_directory);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "outside/keep.txt"));
}

TEST(FreeSpace, ReportsTheFileSystemOfThePath) {
  test_support::TempDir dir;
  auto space = free_space(dir.path());
  ASSERT_TRUE(space) << space.error().message();
  EXPECT_GT(space->total_bytes, 0u);
  // The space an ordinary user may still write can never exceed the total.
  EXPECT_LE(space->available_bytes, space->total_bytes);
  EXPECT_EQ(free_space(dir.path() / "missing").error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace platform
