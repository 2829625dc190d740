// Sign-in through the real launcher: its device key in a private Secret Service, the pages' login form and
// keep-alive, and the platform simulator, which verifies the key at the exchange and every proof after it.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/launcher_e2e.hpp"
#include "tests/support/secret_service.hpp"
#include "tools/platform-sim/platform_sim.hpp"

namespace {

const auto* const kSecretService = ::testing::AddGlobalTestEnvironment(new test_support::SecretServiceEnvironment);

using test_support::e2e::close_launcher;
using test_support::e2e::kLoginFormReady;
using test_support::e2e::kSignedIn;
using test_support::e2e::launcher_gone;
using test_support::e2e::sign_in;
using test_support::e2e::wait_for;
using test_support::WebDriverSession;

constexpr const char* kAlert = "const a = document.querySelector('.login-form__alert'); return a ? a.textContent : null;";

// The requests of `method` to `path` (the web view also sends CORS preflights there).
std::vector<platform_sim::RecordedRequest> requests(const platform_sim::PlatformSim& sim, const std::string& method,
                                                    const std::string& path) {
  auto all = sim.requests_to(path);
  std::erase_if(all, [&](const auto& request) { return request.method != method; });
  return all;
}

std::vector<platform_sim::RecordedRequest> posts(const platform_sim::PlatformSim& sim, const std::string& path) {
  return requests(sim, "POST", path);
}

TEST(LauncherSignIn, WrongPasswordThenSignInRestartAndARevokedSession) {
  platform_sim::PlatformSim sim;
  platform_sim::load_demo_catalog(sim);
  {
    auto session = WebDriverSession::start(LAUNCHER_BINARY, test_support::e2e::launcher_environment(sim.base_url()));
    ASSERT_TRUE(session);
    ASSERT_TRUE(wait_for(*session, kLoginFormReady, std::chrono::seconds(60))) << "the bootstrap never let the form open";

    sign_in(*session, "teacher01", "wrong");
    const auto refused = wait_for(*session, kAlert, std::chrono::seconds(30));
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, "账号或密码错误。");

    ASSERT_TRUE(wait_for(*session, kLoginFormReady, std::chrono::seconds(30)));
    sign_in(*session, "teacher01", "demo-pass-2024");
    ASSERT_TRUE(wait_for(*session, kSignedIn, std::chrono::seconds(60))) << "the workspace never opened";
    const auto exchanges = posts(sim, "/v1/auth/exchange");
    ASSERT_EQ(exchanges.size(), 2u);
    EXPECT_EQ(exchanges[1].status, 200) << "the simulator accepted the launcher's device key";
    close_launcher(*session);
  }
  ASSERT_TRUE(launcher_gone(std::chrono::seconds(60)));
  {
    // A new start of the launcher forgets the session: the login form comes first.
    auto session = WebDriverSession::start(LAUNCHER_BINARY, test_support::e2e::launcher_environment(sim.base_url()));
    ASSERT_TRUE(session);
    ASSERT_TRUE(wait_for(*session, kLoginFormReady, std::chrono::seconds(60)));
    sign_in(*session, "teacher01", "demo-pass-2024");
    ASSERT_TRUE(wait_for(*session, kSignedIn, std::chrono::seconds(60)));

    // The platform ends the session; the next keep-alive probe (every 15 s) finds out.
    sim.clear_requests();
    EXPECT_GE(sim.revoke_sessions("u-teacher01"), 1);
    const auto message = wait_for(*session, kAlert, std::chrono::seconds(60));
    ASSERT_TRUE(message) << "the revoked session did not end";
    EXPECT_EQ(*message, "该账号已在其他平台登录，本次登录已退出。");
    const auto probes = requests(sim, "GET", "/api/me");
    ASSERT_FALSE(probes.empty());
    EXPECT_TRUE(probes.back().refusal.starts_with("SESSION_INVALID")) << "the probe's proof verified: " << probes.back().refusal;
    EXPECT_TRUE(posts(sim, "/v1/auth/logout").empty()) << "a lost session sends no sign-out";
    close_launcher(*session);
  }
  EXPECT_TRUE(launcher_gone(std::chrono::seconds(60)));
}

// The close dialog's "直接退出客户端" with "下次不再提示": the choice reaches the device settings before the
// launcher ends, so the next close does not ask again.
TEST(LauncherSignIn, ARememberedExitIsSavedBeforeTheLauncherEnds) {
  platform_sim::PlatformSim sim;
  platform_sim::load_demo_catalog(sim);
  const auto settings =
      test_support::secret_service_session().home().data_home() / "cn.orvalesk.launcher" / "device-settings.json";
  std::filesystem::remove(settings);
  {
    auto session = WebDriverSession::start(LAUNCHER_BINARY, test_support::e2e::launcher_environment(sim.base_url()));
    ASSERT_TRUE(session);
    ASSERT_TRUE(wait_for(*session, kLoginFormReady, std::chrono::seconds(60)));
    sign_in(*session, "teacher01", "demo-pass-2024");
    ASSERT_TRUE(wait_for(*session, kSignedIn, std::chrono::seconds(60))) << "the workspace never opened";
    const auto asked = wait_for(*session,
                                "const close = document.querySelector('.title-bar button[aria-label=\"关闭窗口\"]');"
                                "if (!close) return null; close.click();"
                                "return document.querySelector('dialog.close-dialog[open]') ? true : null;",
                                std::chrono::seconds(30));
    ASSERT_TRUE(asked) << "the close dialog never opened";
    // Chosen as a user chooses: what is clicked shows as chosen before 确定. A click in the very moment the
    // dialog opens, sooner than any user's, can meet a render of the opening still under way, which puts
    // the controlled choice back as it was.
    const auto chosen = wait_for(*session,
                                 "const d = document.querySelector('dialog.close-dialog[open]');"
                                 "const exit = [...d.querySelectorAll('label')].find((l) => l.textContent.includes('直接退出客户端')).querySelector('input');"
                                 "const box = d.querySelector('input[type=checkbox]');"
                                 "if (exit.checked && box.checked) return true;"
                                 "if (!exit.checked) exit.click();"
                                 "if (!box.checked) box.click();"
                                 "return null;",
                                 std::chrono::seconds(10));
    ASSERT_TRUE(chosen) << "the choice never showed";
    const auto confirmed = wait_for(*session,
                                    "const d = document.querySelector('dialog.close-dialog[open]');"
                                    "setTimeout(() => [...d.querySelectorAll('button')].find((b) => b.textContent === '确定').click(), 0);"
                                    "return true;",
                                    std::chrono::seconds(10));
    ASSERT_TRUE(confirmed);
    ASSERT_TRUE(launcher_gone(std::chrono::seconds(60))) << "the launcher did not end";
  }
  EXPECT_NE(test_support::read_file(settings).find("\"closeAction\": \"exit\""), std::string::npos)
      << test_support::read_file(settings);
}

}  // namespace
