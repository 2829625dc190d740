// The main road through the real launcher's pages: WebKitWebDriver drives the main view the way a user
// would (sign in, find the application in the catalog, download it through the install dialog, install and
// launch it, open its manual and video from the local cache, update it by patch and by the full installer
// and start each version, roll it back, uninstall it), against the simulator process with its demonstration
// data.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/launcher_e2e.hpp"
#include "tests/support/secret_service.hpp"

namespace {

const auto* const kSecretService = ::testing::AddGlobalTestEnvironment(new test_support::SecretServiceEnvironment);

using Json = nlohmann::json;
using test_support::WebDriverSession;
using namespace std::chrono_literals;

// Small helpers the page keeps for the test: click the first button (in `scope`) whose text is `text`, and
// fill an input as typing would (React listens to the input event).
constexpr const char* kHelpers = R"JS(
window.__ui = {
  button(scope, text) {
    const root = scope ? document.querySelector(scope) : document;
    return root ? [...root.querySelectorAll("button")].find((b) => b.textContent.trim() === text && !b.disabled) ?? null : null;
  },
  click(scope, text) {
    const found = window.__ui.button(scope, text);
    if (found) found.click();
    return found !== null;
  },
  fill(selector, value) {
    const input = document.querySelector(selector);
    if (!input) return false;
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
    return true;
  },
};
return true;
)JS";

constexpr const char* kCard = "'.catalog-card[aria-label=\"物理虚拟实验室\"]'";

// Runs `probe` (a function body returning a value) until it gives something other than null or false.
std::optional<Json> wait_for(WebDriverSession& session, const std::string& probe, std::chrono::seconds limit) {
  const std::string script = "const done = arguments[arguments.length - 1];\ntry { if (!window.__ui) { (() => {" +
                             std::string(kHelpers) + "})(); }\n done((() => {" + probe +
                             "})() ?? null); } catch (error) { done(null); }";
  return test_support::e2e::poll_page(session, script, limit,
                                      [](const Json& value) { return !value.is_null() && value != false; });
}

// Signs in with the demonstration account, then downloads the physics lab from the catalog through the
// install dialog and installs it from its card; returns the target folder the dialog showed.
std::optional<std::string> sign_in_and_install(WebDriverSession& session) {
  const auto ready = wait_for(session,
                              "const submit = document.querySelector('.login-form button[type=submit]');"
                              "return submit && !submit.disabled;",
                              60s);
  EXPECT_TRUE(ready) << "the login form never became ready";
  if (!ready) return std::nullopt;
  const bool signed_in =
      wait_for(session,
               "return __ui.fill('.login-form input[name=account]', 'teacher01') &&"
               " __ui.fill('.login-form input[name=password]', 'demo-pass-2024');",
               10s) &&
      wait_for(session, "document.querySelector('.login-form button[type=submit]').click(); return true;", 10s) &&
      wait_for(session, "return document.querySelector('.title-bar__title')?.textContent === '工作台';", 60s);
  EXPECT_TRUE(signed_in) << "the workspace never opened";
  if (!signed_in) return std::nullopt;

  wait_for(session, "location.hash = '#catalog'; return true;", 5s);
  const bool offered = wait_for(session, std::string("return __ui.click(") + kCard + ", '下载安装');", 60s).has_value();
  EXPECT_TRUE(offered) << "no download button on the card";
  if (!offered) return std::nullopt;
  const auto target = wait_for(session,
                               "const d = document.querySelector('dialog.install-dialog[open]');"
                               "const start = d && __ui.button('dialog.install-dialog', '开始安装');"
                               "return start ? d.querySelector('.install-dialog__path').textContent : null;",
                               30s);
  EXPECT_TRUE(target) << "the install dialog never offered its start";
  if (!target) return std::nullopt;
  wait_for(session, "return __ui.click('dialog.install-dialog', '开始安装');", 10s);

  const bool downloaded = wait_for(session, std::string("return __ui.click(") + kCard + ", '立即安装');", 120s).has_value();
  EXPECT_TRUE(downloaded) << "the download never completed on the card";
  const bool installed =
      downloaded && wait_for(session, std::string("return __ui.button(") + kCard + ", '开始学习') !== null;", 120s);
  EXPECT_TRUE(installed) << "the installation never showed";
  if (!installed) return std::nullopt;
  return target->get<std::string>();
}

// Starts the application from its card: the card shows it running, then free again once it has ended.
void start_from_the_card(WebDriverSession& session) {
  ASSERT_TRUE(wait_for(session, std::string("return __ui.click(") + kCard + ", '开始学习');", 10s));
  ASSERT_TRUE(wait_for(session, std::string("return document.querySelector(") + kCard +
                                    ")?.querySelector('.rsc-action__main')?.textContent === '正在运行';",
                       60s))
      << "the application never showed as running";
  ASSERT_TRUE(wait_for(session, std::string("return __ui.button(") + kCard + ", '开始学习') !== null;", 60s))
      << "the application never ended";
}

// The demonstration application's scenario for a short run: it submits one record, stays a moment so the
// pages see it run, and ends; what it sees goes into transcript.jsonl beside the scenario in `folder`.
std::filesystem::path short_run_scenario(const std::filesystem::path& folder) {
  const auto scenario = folder / "scenario.json";
  const Json steps = Json::parse(R"([{"do": "connect"}, {"do": "hello"},
      {"do": "wait_for", "match": {"type": "session.context"}},
      {"do": "submit", "eventId": "pages-${nonce}", "requestId": 1, "steps": 2},
      {"do": "wait_for", "match": {"type": "operation.submit.result", "requestId": 1}},
      {"do": "sleep", "ms": 1500}, {"do": "exit", "code": 0}])");
  std::ofstream(scenario) << Json{{"demo-physics-lab", {{"transcript", (folder / "transcript.jsonl").string()},
                                                        {"steps", steps}}}}
                                 .dump();
  return scenario;
}

TEST(LauncherPages, SignInDownloadInstallLaunchReadWatchAndUninstallThroughThePages) {
  test_support::TempDir dir;
  const auto scenario = short_run_scenario(dir.path());
  test_support::e2e::SimulatorProcess sim(PLATFORM_SIM_BINARY);
  ASSERT_FALSE(sim.authority().empty());

  auto env = test_support::e2e::launcher_environment(sim.authority());
  env.push_back("LAUNCHER_REGISTRY_ROOT=" + (dir.path() / "registry").string());
  env.push_back("ORVLESK_TEST_APP_SCENARIO=" + scenario.string());
  {
    auto session = WebDriverSession::start(LAUNCHER_BINARY, env);
    ASSERT_TRUE(session);

    const auto target = sign_in_and_install(*session);
    ASSERT_TRUE(target);
    // Exactly where the dialog said.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(*target) / "bin/physics-lab"))
        << *target;

    // Launch; its record reaches the detail page.
    ASSERT_NO_FATAL_FAILURE(start_from_the_card(*session));
    ASSERT_TRUE(wait_for(*session, "location.hash = '#resource/demo-physics-lab'; return true;", 5s));
    ASSERT_TRUE(wait_for(*session, "return document.querySelectorAll('.detail-record__recent li').length === 1;", 30s))
        << "the record never reached the detail page";

    // The manual from the local cache, shown in its frame from the media scheme.
    ASSERT_TRUE(wait_for(*session, "location.hash = '#resource/demo-physics-lab/manuals'; return true;", 5s));
    ASSERT_TRUE(wait_for(*session, "return __ui.click('dialog.detail-workspace', '查看操作手册');", 60s));
    const auto frame = wait_for(*session,
                                "const f = document.querySelector('iframe.detail-materials__frame');"
                                "return f && f.src.startsWith(window.__LAUNCHER__.media.fetchBase) ? f.src : null;",
                                90s);
    ASSERT_TRUE(frame) << "the manual never showed";

    // The video, playing from the launcher's loopback address.
    ASSERT_TRUE(wait_for(*session, "location.hash = '#resource/demo-physics-lab/videos'; return true;", 5s));
    ASSERT_TRUE(wait_for(*session, "return __ui.click('dialog.detail-workspace', '播放教学视频');", 60s));
    const auto video = wait_for(*session,
                                "const v = document.querySelector('video.detail-materials__video');"
                                "return v && v.src.startsWith(window.__LAUNCHER__.media.streamBase) && v.readyState >= 2"
                                " ? v.src : null;",
                                90s);
    ASSERT_TRUE(video) << "the video never played";
    EXPECT_EQ(video->get<std::string>().rfind("http://127.0.0.1:", 0), 0u) << *video;

    // Uninstall from the detail page's menu, confirmed.
    ASSERT_TRUE(wait_for(*session, "location.hash = '#resource/demo-physics-lab'; return true;", 5s));
    ASSERT_TRUE(wait_for(*session,
                         "const more = document.querySelector('.detail .rsc-action__more-button');"
                         "if (!more) return false; more.click(); return true;",
                         60s));
    ASSERT_TRUE(wait_for(*session, "return __ui.click('.rsc-action__menu', '卸载');", 10s));
    ASSERT_TRUE(wait_for(*session, "return __ui.click('dialog[open]', '卸载');", 10s)) << "no confirmation";
    ASSERT_TRUE(wait_for(*session, "return __ui.button('.detail .rsc-action', '立即安装') !== null;", 120s))
        << "the uninstall never showed";
    EXPECT_FALSE(std::filesystem::exists(*target));

    test_support::e2e::close_launcher(*session);
  }
  EXPECT_TRUE(test_support::e2e::launcher_gone(60s));
}

// The lines the application received, from its transcript, that are of `type`.
std::size_t received(const std::filesystem::path& transcript, std::string_view type) {
  std::size_t count = 0;
  std::ifstream file(transcript);
  for (std::string line; std::getline(file, line);) {
    const Json entry = Json::parse(line, nullptr, false);
    if (entry.is_discarded() || entry.value("event", "") != "received") continue;
    const Json message = Json::parse(entry.value("line", ""), nullptr, false);
    count += !message.is_discarded() && message.is_object() && message.value("type", "") == type ? 1 : 0;
  }
  return count;
}

TEST(LauncherPages, UpdateByPatchStartRollBackThenUpdateByTheFullInstallerAndStartThroughThePages) {
  test_support::TempDir dir;
  const auto scenario = short_run_scenario(dir.path());
  test_support::e2e::SimulatorProcess sim(PLATFORM_SIM_BINARY);
  ASSERT_FALSE(sim.authority().empty());

  auto env = test_support::e2e::launcher_environment(sim.authority());
  env.push_back("LAUNCHER_REGISTRY_ROOT=" + (dir.path() / "registry").string());
  env.push_back("ORVLESK_TEST_APP_SCENARIO=" + scenario.string());
  {
    auto session = WebDriverSession::start(LAUNCHER_BINARY, env);
    ASSERT_TRUE(session);
    const auto target = sign_in_and_install(*session);
    ASSERT_TRUE(target);

    // Starts the installed version from its card: the application gets through the handshake and ends by
    // itself, and every run so far is recorded as a normal one.
    std::size_t starts = 0;
    const auto start = [&](const std::string& version) {
      const std::string entry = test_support::read_file(std::filesystem::path(*target) / "bin/physics-lab");
      EXPECT_NE(entry.find("\n# version " + version + "\n"), std::string::npos) << entry;
      ASSERT_NO_FATAL_FAILURE(start_from_the_card(*session));
      ++starts;
      EXPECT_EQ(received(dir.path() / "transcript.jsonl", "session.context"), starts) << "no handshake";
      const Json snapshot =
          test_support::e2e::run_command(*session, "get_local_resource_snapshot", {{"userId", "u-teacher01"}}, 30s);
      ASSERT_EQ(snapshot["ok"], true) << snapshot.dump();
      const Json& launches = snapshot["value"]["launches"];
      ASSERT_EQ(launches.size(), starts) << launches.dump();
      for (const Json& launch : launches) {
        EXPECT_EQ(launch["result"], "completed") << launches.dump();
        EXPECT_EQ(launch["exitCode"], 0) << launches.dump();
      }
    };

    // 1.1.0 comes out with a direct patch; the reloaded pages offer it.
    ASSERT_EQ(sim.post("/__sim/releases/current", Json{{"gameId", "demo-physics-lab"}, {"releaseId", "rel-2024.2"}}), 204);
    ASSERT_TRUE(wait_for(*session, "location.hash = '#catalog'; location.reload(); return true;", 5s));
    ASSERT_TRUE(wait_for(*session, std::string("return __ui.click(") + kCard + ", '更新到新版 v1.1.0');", 90s))
        << "the update was never offered";
    // The patch and its file lists download on the downloads page, then the update applies itself.
    ASSERT_TRUE(wait_for(*session, "return location.hash === '#downloads';", 10s));
    ASSERT_TRUE(wait_for(*session, "location.hash = '#catalog'; return true;", 5s));
    ASSERT_TRUE(wait_for(*session, std::string("return __ui.button(") + kCard + ", '开始学习') !== null;", 180s))
        << "the update never completed";
    EXPECT_TRUE(wait_for(*session, "return [...document.querySelectorAll('.toast__message')].some((t) => t.textContent === '课程资源已更新到最新版本。');", 10s));
    // The installed-file lists stay off the downloads page: one completed group, the application's.
    ASSERT_TRUE(wait_for(*session, "location.hash = '#downloads'; return true;", 5s));
    const auto kinds = wait_for(*session,
                                "const rows = document.querySelectorAll('.downloads-done');"
                                "return rows.length ? [...rows].map((r) => r.getAttribute('aria-label')) : null;",
                                30s);
    ASSERT_TRUE(kinds);
    EXPECT_EQ(*kinds, Json::array({"物理虚拟实验室"}));
    ASSERT_TRUE(wait_for(*session, "location.hash = '#catalog'; return true;", 5s));
    ASSERT_NO_FATAL_FAILURE(start("1.1.0"));

    // Roll back from the detail page's menu: 1.0.0 again, so the update is offered again.
    ASSERT_TRUE(wait_for(*session, "location.hash = '#resource/demo-physics-lab'; return true;", 5s));
    ASSERT_TRUE(wait_for(*session,
                         "const more = document.querySelector('.detail .rsc-action__more-button');"
                         "if (!more) return false; more.click(); return true;",
                         60s));
    ASSERT_TRUE(wait_for(*session, "return __ui.click('.rsc-action__menu', '版本回退');", 10s)) << "no rollback offered";
    ASSERT_TRUE(wait_for(*session, "return __ui.click('dialog[open]', '回退');", 10s)) << "no confirmation";
    ASSERT_TRUE(wait_for(*session, "return __ui.button('.detail .rsc-action', '更新到新版 v1.1.0') !== null;", 120s))
        << "the rollback never showed";
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(*target) / "bin/physics-lab"));

    // 1.2.0 has no direct patch from 1.0.0: the full installer downloads and installs itself.
    ASSERT_EQ(sim.post("/__sim/releases/current", Json{{"gameId", "demo-physics-lab"}, {"releaseId", "rel-2024.3"}}), 204);
    ASSERT_TRUE(wait_for(*session, "location.hash = '#catalog'; location.reload(); return true;", 5s));
    ASSERT_TRUE(wait_for(*session, std::string("return __ui.click(") + kCard + ", '更新到新版 v1.2.0');", 90s))
        << "the second update was never offered";
    ASSERT_TRUE(wait_for(*session, "return location.hash === '#downloads';", 10s));
    ASSERT_TRUE(wait_for(*session, "location.hash = '#catalog'; return true;", 5s));
    ASSERT_TRUE(wait_for(*session, std::string("return __ui.button(") + kCard + ", '开始学习') !== null;", 180s))
        << "the full package never installed itself";
    ASSERT_NO_FATAL_FAILURE(start("1.2.0"));

    test_support::e2e::close_launcher(*session);
  }
  EXPECT_TRUE(test_support::e2e::launcher_gone(60s));
}

}  // namespace
