/*
 * Checks that a missing RunningGames is rejected with its type and argument names, and that a
 * present one resolves to the very same object.
 */
#include "launcher/services/managed_states.hpp"

#include <gtest/gtest.h>

namespace launcher::services {
namespace {

TEST(ResolveStateArg, AMissingStateIsRejectedByName) {
  std::shared_ptr<RunningGames> missing;
  EXPECT_EQ(resolve_running_games_arg(missing).error(),
            "state `RunningGames` is not registered for argument `runningGames`");
  auto present = std::make_shared<RunningGames>();
  auto resolved = resolve_running_games_arg(present);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(&resolved->get(), present.get());
}

}  // namespace
}  // namespace launcher::services
