/*
 * Exercises validate_writable_directory and disk_free_bytes on real folders made in a TempDir.
 * message_of turns each result into one comparable string, and fixed_space pins the free space
 * where the bound matters. Cases that need a mount namespace or a user without write rights run in
 * forked children, and the parent checks their exit status or piped message. Tests that depend on
 * the host, such as a separate /dev/shm or a working unshare, skip when it is missing.
 */
#include "launcher/settings/managed_folders.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_home.hpp"

namespace launcher::settings {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

constexpr std::string_view kNotRootAbsolute = "目录必须是非根绝对路径。";
constexpr std::string_view kThroughLink = "目录不能经过符号链接或重解析点。";
constexpr std::string_view kCannotCreate = "无法创建目录。";
constexpr std::string_view kNotWritable = "目录不可写。";

// The total is just twice the available figure; only the available bytes matter to the check.
DiskSpaceQuery fixed_space(std::uint64_t available) {
  return [available](const fs::path&) -> std::expected<DiskSpace, std::string> {
    return DiskSpace{available, available * 2};
  };
}

// The "passed: " prefix keeps a successful result from ever equaling one of the expected error
// messages.
std::string message_of(const std::expected<WritableDirectory, std::string>& result) {
  return result ? "passed: " + result->path : result.error();
}

TEST(ValidateWritableDirectory, RefusesRootsAndPathsThatAreNotPlainAbsolute) {
  TempDir dir;
  for (const std::string& path :
       std::vector<std::string>{"", "relative", "relative/deeper", "./x", "/", "//", "/..", "/tmp/..",
                                dir.path().string() + "/a/../b", dir.path().string() + "/./b"}) {
    // "" and relative paths are not absolute. "/" and "//" have no relative part once trailing
    // separators are stripped. The rest contain a "." or ".." component.
    EXPECT_EQ(message_of(validate_writable_directory(path, 0)), kNotRootAbsolute) << path;
  }
}

TEST(ValidateWritableDirectory, CreatesADeepMissingFolderAndLeavesNoProbe) {
  TempDir dir;
  // The second suffix ends in a separator; the returned text must still equal the input, trailing
  // slash included.
  for (const char* suffix : {"/a/b/c", "/x/y/"}) {
    const std::string path = dir.path().string() + suffix;
    auto result = validate_writable_directory(path, 0);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->path, path);
    struct statvfs volume;
    ASSERT_EQ(statvfs(dir.path().c_str(), &volume), 0);
    EXPECT_GT(result->available_bytes, 0u);
    EXPECT_TRUE(fs::is_directory(path));
    // The folder is new, so any entry left in it could only be the probe file.
    EXPECT_TRUE(fs::is_empty(path)) << "the probe must be gone";
  }
}

TEST(ValidateWritableDirectory, RefusesALinkAnywhereOnThePath) {
  TempDir dir;
  const fs::path real = dir.path() / "real";
  fs::create_directories(real / "inner");
  fs::create_directory_symlink(real, dir.path() / "link");
  for (const fs::path& path :
       std::vector<fs::path>{dir.path() / "link",                     // the folder itself
                             dir.path() / "link" / "inner",           // an existing folder below a link
                             dir.path() / "link" / "new" / "deeper",  // a missing folder below a link
                             dir.path() / "link/"}) {
    // For "link/inner", stat follows the link and finds the folder, so the walk starts there;
    // lstat sees "link" one step up as a link. "link/" loses its separator before the walk, so the
    // walk starts at "link" itself.
    EXPECT_EQ(message_of(validate_writable_directory(path, 0)), kThroughLink) << path;
  }
  EXPECT_FALSE(fs::exists(real / "new")) << "nothing is created through the link";
}

TEST(ValidateWritableDirectory, DoesNotCreateThroughADanglingLink) {
  TempDir dir;
  fs::create_directory_symlink(dir.path() / "target", dir.path() / "dangling");
  // stat follows the dangling link and finds nothing, so the walk starts at dir and passes. The
  // refusal therefore comes from the creation step, and no target is created.
  EXPECT_EQ(message_of(validate_writable_directory(dir.path() / "dangling", 0)), kCannotCreate);
  EXPECT_EQ(message_of(validate_writable_directory(dir.path() / "dangling" / "sub", 0)), kCannotCreate);
  EXPECT_FALSE(fs::exists(dir.path() / "target"));
}

TEST(ValidateWritableDirectory, AcceptsAWholeFileSystemMountedInAFolder) {
  // /dev/shm is a file system of its own, as a second disk or a USB drive would be.
  struct stat shm, dev;
  // A differing st_dev shows that /dev/shm is a separate file system mounted inside /dev.
  if (stat("/dev/shm", &shm) != 0 || stat("/dev", &dev) != 0 || shm.st_dev == dev.st_dev) {
    GTEST_SKIP() << "no mount point to test with";
  }
  // The TempDir only supplies a unique name; the folder itself is made under /dev/shm and removed
  // at the end.
  test_support::TempDir dir;  // only for a unique name
  const auto folder = fs::path("/dev/shm") / dir.path().filename();
  EXPECT_TRUE(validate_writable_directory(folder, 0));
  fs::remove_all(folder);
}

TEST(ValidateWritableDirectory, AcceptsAFolderUnderABindMount) {
  // A bind-mounted home or a btrfs subvolume shows part of a file system at its mount point; that is how
  // the system mounted it, no link. Binding needs a private mount namespace, so the check runs in a child
  // that makes one.
  TempDir dir;
  fs::create_directories(dir.path() / "srv" / "homes" / "u");
  fs::create_directories(dir.path() / "home" / "u");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Making all mounts private before binding keeps the bind inside the child's namespace. Exit
    // status 77 tells the parent that the namespace could not be set up, and the test is skipped.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount((dir.path() / "srv" / "homes" / "u").c_str(), (dir.path() / "home" / "u").c_str(), nullptr, MS_BIND,
              nullptr) != 0) {
      _exit(77);
    }
    const bool accepted = validate_writable_directory(dir.path() / "home" / "u" / "apps", 0).has_value();
    // The new folder must appear in the bound source, which shows the check wrote through the
    // mount and not into a copy.
    _exit(accepted && fs::is_directory(dir.path() / "srv" / "homes" / "u" / "apps") ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ValidateWritableDirectory, RefusesAPathThatNamesOrRunsThroughAFile) {
  TempDir dir;
  test_support::write_file(dir.path() / "file", "x");
  // Both a regular file at the path and a file on the way to it make create_directories fail.
  EXPECT_EQ(message_of(validate_writable_directory(dir.path() / "file", 0)), kCannotCreate);
  EXPECT_EQ(message_of(validate_writable_directory(dir.path() / "file" / "sub", 0)), kCannotCreate);
}

TEST(ValidateWritableDirectory, FreeSpaceBoundIsInclusive) {
  TempDir dir;
  EXPECT_TRUE(validate_writable_directory(dir.path(), 0, fixed_space(0)));
  auto equal = validate_writable_directory(dir.path(), 1000, fixed_space(1000));
  ASSERT_TRUE(equal) << equal.error();
  EXPECT_EQ(equal->available_bytes, 1000u);
  // One byte below the required amount fails; equal amounts pass, as the previous call shows.
  EXPECT_EQ(message_of(validate_writable_directory(dir.path(), 1001, fixed_space(1000))), "目录剩余空间不足。");
  const DiskSpaceQuery failing = [](const fs::path&) -> std::expected<DiskSpace, std::string> {
    return std::unexpected("无法读取路径 x 的磁盘空间。");
  };
  // The query's own message is passed through unchanged.
  EXPECT_EQ(message_of(validate_writable_directory(dir.path(), 0, failing)), "无法读取路径 x 的磁盘空间。");
}

TEST(ValidateWritableDirectory, ALeftoverProbeFailsOnceAndIsRemoved) {
  TempDir dir;
  test_support::write_file(dir.path() / probe_file_name(), "old");
  // The leftover file makes the exclusive create fail. The probe is deleted whether or not writing
  // succeeded, so the second call finds the name free.
  EXPECT_EQ(message_of(validate_writable_directory(dir.path(), 0)), kNotWritable);
  EXPECT_FALSE(fs::exists(dir.path() / probe_file_name()));
  EXPECT_TRUE(validate_writable_directory(dir.path(), 0));
}

TEST(ValidateWritableDirectory, NeverWritesThroughAProbeNameThatIsALink) {
  TempDir dir;
  test_support::write_file(dir.path() / "victim", "keep");
  fs::create_directory(dir.path() / "folder");
  fs::create_symlink(dir.path() / "victim", dir.path() / "folder" / probe_file_name());
  // The exclusive create refuses the existing link without following it, and the delete that
  // follows removes the link itself, so the victim keeps its content.
  EXPECT_EQ(message_of(validate_writable_directory(dir.path() / "folder", 0)), kNotWritable);
  EXPECT_EQ(test_support::read_file(dir.path() / "victim"), "keep");
  EXPECT_FALSE(fs::is_symlink(dir.path() / "folder" / probe_file_name()));
}

// Runs `check` in a child process that may not write where this process could: the child drops to the
// user "nobody" when the tests run as root, for whom permission bits do not count. Returns its message.
std::string run_without_privileges(const std::function<std::string()>& check) {
  // The pipe carries the child's message to the parent. The parent closes its write end before
  // reading; otherwise read would never see end of file once the child exits.
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    constexpr uid_t kNobody = 65534;
    // Groups and group ids are dropped before the user id, because once the user is nobody they
    // can no longer be changed. Exit status 2 reports a failed drop.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
                           setresuid(kNobody, kNobody, kNobody) != 0)) {
      _exit(2);
    }
    const std::string message = check();
    (void)!write(fds[1], message.data(), message.size());
    _exit(0);
  }
  close(fds[1]);
  std::string message;
  char buffer[512];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child could not drop its privileges";
  return message;
}

TEST(ValidateWritableDirectory, RefusesAFolderItCannotWriteInto) {
  TempDir dir;
  const fs::path folder = dir.path() / "read-only";
  fs::create_directory(folder);
  // dir stays traversable by others, so the unprivileged child can reach the folder; the folder
  // itself has no write bit for anyone.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  EXPECT_EQ(run_without_privileges([&] { return message_of(validate_writable_directory(folder, 0)); }), kNotWritable);
  // Below a folder it cannot write into, the child cannot even create "sub", so the failure is
  // reported at creation.
  EXPECT_EQ(run_without_privileges([&] { return message_of(validate_writable_directory(folder / "sub", 0)); }),
            kCannotCreate);
}

TEST(DiskFreeBytes, AsksTheNearestExistingElement) {
  TempDir dir;
  struct statvfs volume;
  ASSERT_EQ(statvfs(dir.path().c_str(), &volume), 0);
  auto space = disk_free_bytes(dir.path() / "missing" / "deeper");
  ASSERT_TRUE(space) << space.error();
  // The missing elements resolve to dir, so the totals must match the statvfs figures of dir's
  // volume.
  EXPECT_EQ(space->total_bytes, static_cast<std::uint64_t>(volume.f_blocks) * volume.f_frsize);
  EXPECT_GT(space->available_bytes, 0u);

  // A path with no existing element at all is answered for the root.
  ASSERT_EQ(statvfs("/", &volume), 0);
  // For this relative path, stat fails on each element up to the empty path, and the query falls
  // back to "/".
  space = disk_free_bytes("no-such-relative-folder/x");
  ASSERT_TRUE(space) << space.error();
  EXPECT_EQ(space->total_bytes, static_cast<std::uint64_t>(volume.f_blocks) * volume.f_frsize);
}

}  // namespace
}  // namespace launcher::settings
