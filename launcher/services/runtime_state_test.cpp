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
  for (const auto& c : {Case{true, "abc", "abc"}, Case{true, longest, longest}, Case{true, longest + "t", {}},
                        Case{true, "", {}}, Case{true, {}, {}}, Case{false, "abc", {}}}) {
    RuntimeAuthState state;
    state.store(true, "previous");
    state.store(c.authenticated, c.token);
    EXPECT_EQ(state.authenticated(), c.authenticated);
    EXPECT_EQ(state.token(), c.kept) << (c.token ? c.token->size() : 0);
  }
}

}  // namespace
}  // namespace launcher::services
