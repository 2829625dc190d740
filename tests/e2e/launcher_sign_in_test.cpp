// Sign-in through the real launcher: its device key in a private Secret Service, the pages' login form and
// keep-alive, and the platform simulator, which verifies the key at the exchange and every proof after it.
#include <gtest/gtest.h>

#include <thread>

#include "platform/single_instance.hpp"
#include "tests/support/secret_service.hpp"
#include "tests/support/webdriver.hpp"
#include "tools/platform-sim/platform_sim.hpp"

namespace {

const auto* const kSecretService = ::testing::AddGlobalTestEnvironment(new test_support::SecretServiceEnvironment);

using test_support::WebDriverSession;

// Runs `probe` (a script body whose value is returned) until it gives something other than null.
std::optional<nlohmann::json> wait_for(WebDriverSession& session, const std::string& probe, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string script = "const done = arguments[arguments.length - 1];\ntry { done((() => {" + probe +
                             "})()); } catch (error) { done(null); }";
  while (std::chrono::steady_clock::now() < deadline) {
    auto value = session.execute_async(script);
    if (value && !value->is_null()) return value;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return std::nullopt;
}

constexpr const char* kFormReady =
    "const b = document.querySelector('.login-form button[type=submit]'); return b && !b.disabled ? true : null;";
constexpr const char* kSignedIn =
    "return sessionStorage.getItem('orvalesk.runtime-session') && !document.querySelector('.login-form') ? true : null;";
constexpr const char* kAlert = "const a = document.querySelector('.login-form__alert'); return a ? a.textContent : null;";

// Types into the form as a user would (React sees input events) and submits it.
void sign_in(WebDriverSession& session, const std::string& account, const std::string& password) {
  auto submitted = session.execute_async(R"JS(
    const [account, password, done] = arguments;
    const type = (element, value) => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(element, value);
      element.dispatchEvent(new Event("input", { bubbles: true }));
    };
    type(document.querySelector(".login-form input[name=account]"), account);
    type(document.querySelector(".login-form input[name=password]"), password);
    setTimeout(() => { document.querySelector(".login-form button[type=submit]").click(); done(true); }, 0);
  )JS",
                                         nlohmann::json::array({account, password}));
  ASSERT_TRUE(submitted) << session.last_error();
}

// Ends the launcher through its own exit command. Ending the WebDriver session only asks the window to
// close, which the pages may turn into hiding it, and a launcher left running blocks every later start.
void close_launcher(WebDriverSession& session) {
  session.execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    window.__LAUNCHER__.invoke("close_window", {}).catch(() => {});
    setTimeout(() => done(true), 0);
  )JS");
}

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

// Waits until the launcher that a closed session started has left (one launcher per user session).
bool launcher_gone(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (platform::SingleInstanceGuard::acquire("cn.orvalesk.launcher")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::vector<std::string> environment(const platform_sim::PlatformSim& sim) {
  auto env = test_support::SecretServiceSession::child_environment();
  env.push_back("LAUNCHER_HARDWARE_ACCELERATION=never");
  env.push_back("LAUNCHER_TEST_AUTHORITY_URL=" + sim.base_url());
  return env;
}

TEST(LauncherSignIn, WrongPasswordThenSignInRestartAndARevokedSession) {
  platform_sim::PlatformSim sim;
  platform_sim::load_demo_catalog(sim);
  {
    auto session = WebDriverSession::start(LAUNCHER_BINARY, environment(sim));
    ASSERT_TRUE(session);
    ASSERT_TRUE(wait_for(*session, kFormReady, std::chrono::seconds(60))) << "the bootstrap never let the form open";

    sign_in(*session, "teacher01", "wrong");
    const auto refused = wait_for(*session, kAlert, std::chrono::seconds(30));
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, "账号或密码错误。");

    ASSERT_TRUE(wait_for(*session, kFormReady, std::chrono::seconds(30)));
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
    auto session = WebDriverSession::start(LAUNCHER_BINARY, environment(sim));
    ASSERT_TRUE(session);
    ASSERT_TRUE(wait_for(*session, kFormReady, std::chrono::seconds(60)));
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

}  // namespace
