#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/temp_home.hpp"

namespace platform {
namespace {

TEST(SingleInstanceGuard, SecondAcquireFailsUntilTheFirstIsGone) {
  test_support::TempHome home;
  {
    auto first = SingleInstanceGuard::acquire("test.guard");
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->path(), home.runtime_dir() / "test.guard.lock");
    auto second = SingleInstanceGuard::acquire("test.guard");
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().already_running);
  }
  EXPECT_TRUE(SingleInstanceGuard::acquire("test.guard"));
}

TEST(SingleInstanceGuard, LockIsNotInheritedByChildren) {
  test_support::TempHome home;
  auto guard = SingleInstanceGuard::acquire("test.guard");
  ASSERT_TRUE(guard);
  // A child that execs keeps no descriptor of the lock file open.
  const std::string command = "ls -l /proc/self/fd | grep -c test.guard.lock";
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
  auto guard = SingleInstanceGuard::acquire("test.guard");
  ASSERT_FALSE(guard);
  EXPECT_FALSE(guard.error().already_running);
}

TEST(SingleInstanceGuard, FallsBackToTmpWithoutARuntimeFolder) {
  test_support::ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
  EXPECT_EQ(instance_lock_path("x.y"), std::filesystem::path("/tmp/x.y-" + std::to_string(getuid())));
}

}  // namespace
}  // namespace platform
