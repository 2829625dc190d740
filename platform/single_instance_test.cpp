/*
 * Tests SingleInstanceGuard::acquire inside a temporary home. A second acquire reports
 * already_running until the first guard is destroyed, and the lock is not inherited across exec. A
 * link, an odd entry or a foreign folder in the lock's path is refused without being followed or
 * waited on. Without XDG_RUNTIME_DIR the lock moves to a private folder under the state home, and
 * instance_lock_path must name the same file that acquire uses.
 */
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "tests/support/answer_within.hpp"
#include "tests/support/odd_files.hpp"
#include "tests/support/temp_home.hpp"

namespace platform {
namespace {

TEST(SingleInstanceGuard, SecondAcquireFailsUntilTheFirstIsGone) {
  test_support::TempHome home;
  {
    auto first = SingleInstanceGuard::acquire("test.guard");
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->path(), home.runtime_dir() / "test.guard.lock");
    // A flock belongs to the open file description, so even a second open in the same process
    // conflicts, and LOCK_NB turns that into EWOULDBLOCK.
    auto second = SingleInstanceGuard::acquire("test.guard");
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().already_running);
  }
  // The guard's destructor closed the descriptor, which releases the flock, so a fresh acquire
  // succeeds.
  EXPECT_TRUE(SingleInstanceGuard::acquire("test.guard"));
}

TEST(SingleInstanceGuard, LockIsNotInheritedByChildren) {
  test_support::TempHome home;
  auto guard = SingleInstanceGuard::acquire("test.guard");
  ASSERT_TRUE(guard);
  // A child that execs keeps no descriptor of the lock file open.
  const std::string command = "ls -l /proc/self/fd | grep -c test.guard.lock";
  // ls inherits only descriptors without close-on-exec, so a count of 0 shows that O_CLOEXEC took
  // effect.
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[16] = {};
  ASSERT_NE(fgets(buffer, sizeof buffer, pipe), nullptr);
  pclose(pipe);
  EXPECT_EQ(std::string(buffer), "0\n");
}

TEST(SingleInstanceGuard, RefusesALinkPlantedInThePlaceOfTheLockFile) {
  test_support::TempHome home;
  test_support::write_file(home.home() / "target", "");
  std::filesystem::create_symlink(home.home() / "target", home.runtime_dir() / "test.guard.lock");
  // Links::refuse keeps open_regular_at from following the link, so acquire fails without creating
  // or locking the target file.
  auto guard = SingleInstanceGuard::acquire("test.guard");
  ASSERT_FALSE(guard);
  EXPECT_FALSE(guard.error().already_running);
}

// Anything but a regular file at the lock's name is refused at once, naming it, and left there: the guard
// cannot be set up, which is no other launcher running.
TEST(SingleInstanceGuard, RefusesAnOddEntryAtTheLockFileAtOnce) {
  using namespace std::chrono_literals;
  for (const auto kind : test_support::kOddEntries) {
    test_support::TempHome home;
    std::filesystem::create_directories(home.runtime_dir());
    const auto lock = home.runtime_dir() / "test.guard.lock";
    test_support::place_odd_entry(lock, kind);
    const test_support::WithoutDacOverride as_a_user;
    // answer_within bounds the call by ten seconds, so an open that blocked, as on a FIFO, fails
    // the test instead of hanging it.
    const auto guard = test_support::answer_within(10s, [] { return SingleInstanceGuard::acquire("test.guard"); });
    ASSERT_TRUE(guard) << odd_entry_name(kind) << ": no answer";
    ASSERT_FALSE(*guard) << odd_entry_name(kind);
    EXPECT_FALSE(guard->error().already_running) << odd_entry_name(kind);
    // failure() appends the full-width colon and the path, so the message must name the refused
    // entry.
    EXPECT_TRUE(guard->error().message.ends_with("：" + lock.string())) << guard->error().message;
    EXPECT_TRUE(test_support::odd_entry_still_there(lock, kind)) << odd_entry_name(kind);
  }
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  // lstat reports a link itself rather than its target. A failed lstat yields 0, which no expected
  // mode equals.
  return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Without a runtime folder the lock lives in a private folder of the user's own, where no other user can
// create it first; a file another user left at a shared name in /tmp blocks nothing.
TEST(SingleInstanceGuard, FallsBackToAPrivateFolderWithoutARuntimeFolder) {
  test_support::TempHome home;
  test_support::ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
  const std::string name = "test.guard." + std::to_string(getpid());
  const auto planted = std::filesystem::path("/tmp") / (name + "-" + std::to_string(getuid()));
  test_support::write_file(planted, "");
  // Handing the file to uid 65534 needs the right to chown, which this test presumes it has.
  ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
  auto guard = SingleInstanceGuard::acquire(name);
  std::filesystem::remove(planted);
  ASSERT_TRUE(guard) << guard.error().message;
  const auto folder = home.state_home() / (name + "-runtime");
  EXPECT_EQ(guard->path(), folder / (name + ".lock"));
  // instance_lock_path opens nothing, yet it must reach the same file as acquire.
  EXPECT_EQ(instance_lock_path(name), guard->path());
  EXPECT_EQ(mode_of(folder), 0700u);
  auto second = SingleInstanceGuard::acquire(name);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().already_running);
}

TEST(SingleInstanceGuard, ChecksThePrivateFolder) {
  test_support::TempHome home;
  test_support::ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
  const auto folder = home.state_home() / "test.guard-runtime";
  const auto elsewhere = home.home() / "elsewhere";
  struct Case {
    std::string what;
    std::function<void()> prepare;
    bool accepted;
  };
  // The open folder passes and is narrowed to 0700 by fchmod. The link fails O_NOFOLLOW, and the
  // folder owned by uid 65534 fails the st_uid check.
  const std::vector<Case> cases = {
      {"open to others",
       [&] {
         std::filesystem::create_directories(folder);
         std::filesystem::permissions(folder, std::filesystem::perms::all);
       },
       true},
      {"a link",
       [&] {
         std::filesystem::create_directories(elsewhere);
         std::filesystem::create_symlink(elsewhere, folder);
       },
       false},
      {"another user's",
       [&] {
         std::filesystem::create_directories(folder);
         ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
       },
       false},
  };
  for (const auto& c : cases) {
    // Needed in the first round, when the state home may not yet exist for prepare to create the
    // folder or link in.
    std::filesystem::create_directories(home.state_home());
    c.prepare();
    auto guard = SingleInstanceGuard::acquire("test.guard");
    EXPECT_EQ(guard.has_value(), c.accepted) << c.what;
    if (guard) {
      EXPECT_EQ(mode_of(folder), 0700u) << c.what;
    } else {
      EXPECT_FALSE(guard.error().already_running) << c.what;
    }
    // No case may reach through the link and create the lock file in the folder it points to.
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "test.guard.lock")) << c.what;
    // remove_all removes a link itself, not its target, so each case starts from a clean state
    // home.
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(elsewhere);
  }
}

}  // namespace
}  // namespace platform
