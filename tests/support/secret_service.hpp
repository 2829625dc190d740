// A Secret Service of the test program's own. Test programs run side by side under one desktop session, so
// each brings up a private D-Bus session bus and a gnome-keyring-daemon on it, with a temporary HOME whose
// login keyring is created and unlocked with a test password.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/child_process.hpp"
#include "tests/support/temp_home.hpp"

namespace test_support {

class SecretServiceSession {
 public:
  // Throws std::runtime_error when the bus or the keyring daemon does not come up.
  SecretServiceSession();
  ~SecretServiceSession();
  SecretServiceSession(const SecretServiceSession&) = delete;
  SecretServiceSession& operator=(const SecretServiceSession&) = delete;

  const TempHome& home() const { return home_; }
  // Environment entries for a child process that is to use this session rather than start its own
  // (HOME and the bus address are inherited already).
  static std::vector<std::string> child_environment() { return {"LAUNCHER_TEST_SECRET_SERVICE=inherit"}; }
  // Locks the default keyring, as a desktop does when its screen locks; unlock_default_keyring() undoes it
  // without a prompt.
  void lock_default_keyring();
  void unlock_default_keyring();
  // Stops the keyring daemon and starts it again without the password, as at the start of a session whose
  // login keyring is not unlocked: the keyring is read from its file and stays locked until
  // unlock_default_keyring().
  void restart_keyring_locked();

 private:
  void start_keyring(bool unlock);
  TempHome home_;
  std::unique_ptr<ChildProcess> bus_;
  std::unique_ptr<ScopedEnv> bus_env_;
  std::unique_ptr<ChildProcess> keyring_;
};

// One SecretServiceSession for the whole test program: started before the first test, stopped after the last;
// in a child started with child_environment(), nothing is started.
// Register it once per program with
//   const auto* const kSecretService = ::testing::AddGlobalTestEnvironment(new test_support::SecretServiceEnvironment);
class SecretServiceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
};

// The session of the running SecretServiceEnvironment.
SecretServiceSession& secret_service_session();

}  // namespace test_support
