/*
 * Runs the device key against a Secret Service session started by a global test environment. The
 * first test creates the key and reruns this binary as a child in the same session, to read the
 * key from another process. It then checks that the key stays in memory after its entry is
 * removed. The child test runs only when LAUNCHER_TEST_SECRET_SERVICE is 'inherit'. The last test
 * points a store at a service name nothing answers and expects the unavailable message.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "launcher/services/device_key.hpp"
#include "tests/support/secret_service.hpp"

namespace launcher::services {
namespace {

// Registered during static initialisation, so the session is set up before any test runs.
const auto* const kSecretService = ::testing::AddGlobalTestEnvironment(new test_support::SecretServiceEnvironment);

bool inherited_session() {
  const char* mode = std::getenv("LAUNCHER_TEST_SECRET_SERVICE");
  return mode != nullptr && std::string_view(mode) == "inherit";
}

TEST(DeviceKeyInSecretService, CreatedOnceAndFoundAgainByAnotherProcess) {
  // Skipped in the child, so the child runs only the test its filter names.
  if (inherited_session()) GTEST_SKIP();
  auto first = device_key().public_key_text();
  ASSERT_TRUE(first) << first.error();
  auto kept = platform::SecretServiceStore().read(kDeviceKeyName);
  ASSERT_TRUE(kept && *kept) << "the key lives in the Secret Service";

  const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The child gets the session's environment and a filter that selects only the print test.
  test_support::ChildProcess child({self, "--gtest_filter=DeviceKeyInSecretService.PrintPublicKeyForParent"},
                                   test_support::SecretServiceSession::child_environment());
  EXPECT_EQ(child.wait_for_line("public key: ", std::chrono::seconds(30)), *first) << child.stderr_text();
  EXPECT_EQ(child.wait(std::chrono::seconds(30)), 0);

  // A payload in the shape of a request proof; 86 characters is the fixed signature length.
  auto signature = sign_device_payload("request\ndevice-1\nGET\n/v1/games/g/resources\n1700000000");
  ASSERT_TRUE(signature) << signature.error();
  EXPECT_EQ(signature->size(), 86u);

  // Read once per run: the process goes on with the key it read, whatever happens to the entry.
  ASSERT_TRUE(platform::SecretServiceStore().remove(kDeviceKeyName));
  // device_key() is a process-wide static, so this call still uses the key read by the first one.
  EXPECT_EQ(device_key().public_key_text(), first);
}

// Runs only as the child of the test above, in its Secret Service session.
TEST(DeviceKeyInSecretService, PrintPublicKeyForParent) {
  if (!inherited_session()) GTEST_SKIP();
  auto text = device_key().public_key_text();
  ASSERT_TRUE(text) << text.error();
  std::printf("public key: %s\n", text->c_str());
  std::fflush(stdout);
}

TEST(DeviceKeyInSecretService, NoServiceMeansNoKey) {
  if (inherited_session()) GTEST_SKIP();
  DeviceKey key({std::make_shared<PlatformCryptoKeyStore>(),
                 std::make_shared<SecretKeyStore>(std::make_shared<platform::SecretServiceStore>("org.orvalesk.test.NoSuchSecrets"))});
  EXPECT_EQ(key.public_key_text(), std::unexpected(std::string(kDeviceKeyUnavailable)));
  EXPECT_EQ(key.sign("payload"), std::unexpected(std::string(kDeviceKeyUnavailable)));
}

}  // namespace
}  // namespace launcher::services
