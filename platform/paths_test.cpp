/*
 * Checks that the folder lookups take absolute variables, fall back to defaults under the home
 * folder when a variable is unset or relative, and that the system list keeps only absolute
 * entries.
 */
#include "platform/paths.hpp"

#include <gtest/gtest.h>

#include "platform/thread.hpp"
#include "tests/support/temp_home.hpp"

namespace platform {
namespace {

TEST(Paths, FollowTheXdgVariablesAndTheirDefaults) {
  test_support::TempHome home;
  EXPECT_EQ(*data_home(), home.data_home());
  EXPECT_EQ(*state_home(), home.state_home());
  {
    test_support::ScopedEnv unset_data("XDG_DATA_HOME", std::nullopt);
    // A relative value is ignored like an unset one, so the default under home is used.
    test_support::ScopedEnv relative_state("XDG_STATE_HOME", "relative/state");
    EXPECT_EQ(*data_home(), home.home() / ".local/share");
    EXPECT_EQ(*state_home(), home.home() / ".local/state");
  }
  {
    test_support::ScopedEnv unset_dirs("XDG_DATA_DIRS", std::nullopt);
    EXPECT_EQ(system_data_dirs(), (std::vector<std::filesystem::path>{"/usr/local/share", "/usr/share"}));
    // The empty and the relative entries are dropped; a trailing slash is kept as given.
    test_support::ScopedEnv dirs("XDG_DATA_DIRS", "/opt/share::relative:/usr/share/");
    EXPECT_EQ(system_data_dirs(), (std::vector<std::filesystem::path>{"/opt/share", "/usr/share/"}));
  }
  EXPECT_TRUE(executable_dir()->is_absolute());
  EXPECT_TRUE(desktop_dir()->is_absolute());
}

}  // namespace
}  // namespace platform
