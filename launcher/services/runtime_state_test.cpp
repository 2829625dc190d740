/*
 * Checks which tokens RuntimeAuthState keeps and how the two kinds of RunningGames claims block
 * each other. Each token case first stores "previous", so an expected nullopt also shows that the
 * old token was dropped.
 */
#include "launcher/services/runtime_state.hpp"

#include <gtest/gtest.h>

namespace launcher::services {
namespace {

TEST(RuntimeAuthState, KeepsATokenOnlyWhenSignedInAndWithinBounds) {
  struct Case {
    bool authenticated;
    std::optional<std::string> token;
    std::optional<std::string> kept;
  };
  const std::string longest(RuntimeAuthState::kMaxTokenBytes, 't');
  // longest is exactly kMaxTokenBytes long and is kept; one more byte, an empty token or no token
  // leaves nothing.
  for (const auto& c : {Case{true, "abc", "abc"}, Case{true, longest, longest}, Case{true, longest + "t", {}},
                        Case{true, "", {}}, Case{true, {}, {}}, Case{false, "abc", {}}}) {
    RuntimeAuthState state;
    state.store(true, "previous");
    state.store(c.authenticated, c.token);
    EXPECT_EQ(state.authenticated(), c.authenticated);
    EXPECT_EQ(state.token(), c.kept) << (c.token ? c.token->size() : 0);
  }
}

TEST(RunningGames, AnOperationMarkKeepsLaunchesAndOtherOperationsAwayButIsNotRunning) {
  using Claim = RunningGames::Claim;
  RunningGames games;
  // The trace shows that a mark blocks a second operation and a launch without making the game
  // running. After release_operation, the launch claims it, and then both a second launch and an
  // operation see kRunning.
  EXPECT_EQ(games.claim_operation("a"), Claim::kGranted);
  EXPECT_EQ(games.claim_operation("a"), Claim::kBusy);
  EXPECT_EQ(games.claim_launch("a"), Claim::kBusy);
  EXPECT_FALSE(games.contains("a"));
  EXPECT_TRUE(games.ids().empty());
  games.release_operation("a");
  EXPECT_EQ(games.claim_launch("a"), Claim::kGranted);
  EXPECT_EQ(games.claim_launch("a"), Claim::kRunning);
  EXPECT_EQ(games.claim_operation("a"), Claim::kRunning);
  EXPECT_FALSE(games.busy("a"));
  EXPECT_EQ(games.claim_operation("b"), Claim::kGranted) << "marks are per game";
}

}  // namespace
}  // namespace launcher::services
