/*
 * Runs SecretServiceStore against a real Secret Service that the global test environment provides,
 * against a bus name nobody owns, and in a session without a bus. The fixture removes kTarget
 * after every test, so each test starts with no entry. The tests hold the store to its header: one
 * entry per target, bytes kept exactly, a locked entry reported as locked rather than absent, and
 * an immediate error when no service is reachable.
 */
#include "platform/secrets.hpp"

#include <gtest/gtest.h>

#include "tests/support/secret_service.hpp"

namespace platform {
namespace {

// Registering at static initialisation lets gtest set this environment up before any test runs.
const auto* const kSecretService = ::testing::AddGlobalTestEnvironment(new test_support::SecretServiceEnvironment);

constexpr std::string_view kTarget = "cn.orvalesk.launcher.test-entry";

class SecretServiceStoreTest : public ::testing::Test {
 protected:
  // Removing an absent entry succeeds, so this cleanup passes even after a test has removed the
  // entry itself.
  void TearDown() override { ASSERT_TRUE(store.remove(kTarget)); }
  SecretServiceStore store;
};

TEST_F(SecretServiceStoreTest, WritesReadsReplacesAndRemoves) {
  auto absent = store.read(kTarget);
  ASSERT_TRUE(absent) << absent.error().message;
  EXPECT_FALSE(*absent);

  ASSERT_TRUE(store.write(kTarget, "someone else", "first"));
  // The user name differs on purpose: write deletes every other entry of the target, so the read
  // below must find only the second write.
  ASSERT_TRUE(store.write(kTarget, "Authority", "second"));
  auto read = store.read(kTarget);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->view(), "second") << "one entry per target, whatever user name an older one carried";
  ASSERT_TRUE(store.write(kTarget, "Authority", "third"));
  EXPECT_EQ((*store.read(kTarget))->view(), "third");

  ASSERT_TRUE(store.remove(kTarget));
  ASSERT_TRUE(store.remove(kTarget)) << "removing an absent entry succeeds";
  auto gone = store.read(kTarget);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
}

TEST_F(SecretServiceStoreTest, KeepsBytesExactly) {
  // The explicit length keeps all ten bytes in the view. The empty view checks that a zero-length
  // secret reads back as present, not as absent.
  for (std::string_view bytes : {std::string_view("\xff\xfe\x00\x01 tail", 10), std::string_view()}) {
    ASSERT_TRUE(store.write(kTarget, "Authority", bytes));
    auto read = store.read(kTarget);
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->view(), bytes);
  }
}

// Locked in the session (as by a screen lock) or never unlocked since the keyring daemon started (read
// locked from its file): a locked entry is never taken for an absent one.
TEST_F(SecretServiceStoreTest, LockedKeyringFailsWithoutAskingTheUser) {
  auto& session = test_support::secret_service_session();
  for (const bool since_start : {false, true}) {
    ASSERT_TRUE(store.write(kTarget, "Authority", "kept"));
    if (since_start) {
      // Here the keyring is read locked from its file, the case where search() must name only the
      // target.
      session.restart_keyring_locked();
    } else {
      session.lock_default_keyring();
    }
    auto read = store.read(kTarget);
    auto written = store.write(kTarget, "Authority", "other");
    auto removed = store.remove(kTarget);
    // Unlocking comes before any ASSERT, so an early stop still leaves TearDown an unlocked
    // keyring to remove from.
    session.unlock_default_keyring();

    ASSERT_FALSE(read) << since_start;
    EXPECT_EQ(read.error().message, "the keyring that holds the entry is locked");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "the default keyring is locked");
    ASSERT_FALSE(removed);
    auto after = store.read(kTarget);
    ASSERT_TRUE(after && *after);
    EXPECT_EQ((*after)->view(), "kept") << "nothing changed while locked";
  }
}

TEST(SecretServiceStoreUnavailable, FailsAtOnceWithoutAService) {
  SecretServiceStore nobody("org.orvalesk.test.NoSuchSecrets");
  auto read = nobody.read(kTarget);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "the Secret Service is not running");
  EXPECT_FALSE(nobody.write(kTarget, "Authority", "x"));
  EXPECT_FALSE(nobody.remove(kTarget));
}

TEST(SecretServiceStoreUnavailable, FailsAtOnceWithoutASessionBus) {
  test_support::TempDir runtime;
  // With no bus address and a runtime folder that has no bus socket, session_bus_configured() is
  // false, so no bus is contacted.
  test_support::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  test_support::ScopedEnv empty_runtime("XDG_RUNTIME_DIR", runtime.path().string());
  SecretServiceStore store;
  auto read = store.read(kTarget);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "no D-Bus session bus, so no Secret Service is running");
}

}  // namespace
}  // namespace platform
