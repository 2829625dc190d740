// The real launcher updates itself: the pages hand it a signed manifest, it downloads the installer from the
// simulator, starts it (the stand-in, which records how) and ends, and a new launcher can start at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/child_process.hpp"
#include "tests/support/temp_home.hpp"
#include "tools/platform-sim/launcher_releases.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
namespace fs = std::filesystem;

// A page script that has the manifest, the authority address and the bridge at hand.
std::string page_script(const nlohmann::ordered_json& manifest, const std::string& authority, std::string_view body) {
  return "const manifest = " + manifest.dump() + ";\nconst authorityBaseUrl = " + nlohmann::json(authority).dump() +
         ";\nconst b = window.__LAUNCHER__;\n" + std::string(body);
}

std::string update_script(const nlohmann::ordered_json& manifest, const std::string& authority) {
  return page_script(manifest, authority, R"JS(
const out = {};
out.verified = await b.invoke("verify_launcher_manifest", { manifest });
out.path = await b.invoke("download_launcher_installer", { authorityBaseUrl, accessToken: "", manifest });
out.launched = await b.invoke("launch_verified_launcher_installer", { manifest });
return out;
)JS");
}

constexpr const char* kStartedScript = R"JS(
setTimeout(() => window.__LAUNCHER__.invoke("close_window", {}).catch(() => {}), 0);
return "started";
)JS";

nlohmann::json wait_for_record(const fs::path& record, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(record)) return nlohmann::json::parse(test_support::read_file(record), nullptr, false);
    std::this_thread::sleep_for(50ms);
  }
  return nullptr;
}

// A home of its own, and the simulator publishing the stand-in installer as the next launcher.
class LauncherUpdate : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(manifest) << manifest.error(); }

  test_support::TempHome home;
  test_support::TempDir scripts;
  platform_sim::PlatformSim sim;
  const std::expected<nlohmann::ordered_json, std::string> manifest = platform_sim::add_launcher_release(
      sim, {}, test_support::read_file(LAUNCHER_INSTALLER_STANDIN), platform_sim::test_update_private_key());
};

TEST_F(LauncherUpdate, VerifiesDownloadsHandsOverToTheInstallerAndEndsSoANewLauncherStarts) {
  test_support::write_file(scripts.path() / "update.js", update_script(*manifest, sim.base_url()));
  test_support::write_file(scripts.path() / "started.js", kStartedScript);
  const fs::path record = scripts.path() / "installer.json";
  const std::vector<std::string> env = {"LAUNCHER_HARDWARE_ACCELERATION=never",
                                        "LAUNCHER_TEST_AUTHORITY_URL=" + sim.base_url(),
                                        "LAUNCHER_INSTALLER_STANDIN_RECORD=" + record.string()};

  ChildProcess launcher({LAUNCHER_BINARY}, [&] {
    auto with_script = env;
    with_script.push_back("LAUNCHER_TEST_SCRIPT=" + (scripts.path() / "update.js").string());
    return with_script;
  }());
  const auto result = launcher.wait_for_line("test-script-result ", 90s);
  ASSERT_TRUE(result) << launcher.stderr_text();
  const auto out = nlohmann::json::parse(*result, nullptr, false);
  ASSERT_TRUE(out.is_object()) << *result;
  EXPECT_TRUE(out["verified"].is_null());
  const fs::path installer = home.data_home() / "cn.orvalesk.launcher" / "updates" /
                             ("0.3.0-" + (*manifest)["sha256"].get<std::string>() + ".exe");
  EXPECT_EQ(out["path"], installer.string());
  EXPECT_TRUE(out["launched"].is_null());

  // The launcher ends by itself, past its close guard, with exit code 0.
  EXPECT_EQ(launcher.wait(30s), 0) << launcher.stderr_text();

  const auto started = wait_for_record(record, 30s);
  ASSERT_TRUE(started.is_object());
  EXPECT_EQ(started["argv"],
            nlohmann::json::array({installer.string(), "/UPDATE", "/P", "/R",
                                   "/DIR=" + fs::path(LAUNCHER_BINARY).parent_path().string(),
                                   "/PID=" + std::to_string(launcher.pid())}));
  EXPECT_EQ(started["ppid"], launcher.pid());
  EXPECT_EQ(started["sid"], started["pid"]);
  for (const auto& fd : started["descriptors"]) EXPECT_LT(fd.get<int>(), 3) << started.dump();

  // Nothing of the old launcher is held any more: a new one starts (a blocked one would leave at once
  // without running its script).
  ChildProcess next({LAUNCHER_BINARY}, [&] {
    auto with_script = env;
    with_script.push_back("LAUNCHER_TEST_SCRIPT=" + (scripts.path() / "started.js").string());
    return with_script;
  }());
  EXPECT_EQ(next.wait_for_line("test-script-result ", 90s), "\"started\"") << next.stderr_text();
  EXPECT_EQ(next.wait(60s), 0);
}

// A download that trickles runs on while the start of the same manifest answers from the file on disk.
std::string start_during_download_script(const nlohmann::ordered_json& manifest, const std::string& authority) {
  return page_script(manifest, authority, R"JS(
let downloadEnded = false;
b.invoke("download_launcher_installer", { authorityBaseUrl, accessToken: "", manifest })
  .finally(() => { downloadEnded = true; });
// By then the download is fetching the installer.
await new Promise((resolve) => setTimeout(resolve, 2000));
const launched = await b.invoke("launch_verified_launcher_installer", { manifest }).then(() => null, (error) => error);
return { launched, downloadEnded };
)JS");
}

TEST_F(LauncherUpdate, TheStartAnswersAtOnceWhileADownloadOfTheSameInstallerTrickles) {
  // Ten bytes a second: never silent, so only the download's rate floor could end it.
  sim.set_asset_pace(0ms, 1, 100ms);
  test_support::write_file(scripts.path() / "start.js", start_during_download_script(*manifest, sim.base_url()));

  ChildProcess launcher({LAUNCHER_BINARY}, {"LAUNCHER_HARDWARE_ACCELERATION=never",
                                            "LAUNCHER_TEST_AUTHORITY_URL=" + sim.base_url(),
                                            "LAUNCHER_TEST_SCRIPT=" + (scripts.path() / "start.js").string()});
  const auto result = launcher.wait_for_line("test-script-result ", 90s);
  ASSERT_TRUE(result) << launcher.stderr_text();
  const auto out = nlohmann::json::parse(*result, nullptr, false);
  EXPECT_EQ(out["launched"], "Launcher 安装器不存在。") << *result;
  EXPECT_EQ(out["downloadEnded"], false) << *result;
  EXPECT_EQ(sim.requests_to("/v1/fss/sign").size(), 1u);
  const auto requests = sim.requests();
  EXPECT_TRUE(std::ranges::any_of(requests, [](const auto& request) { return request.path.starts_with("/assets/"); }));
  EXPECT_TRUE(launcher.running());
  launcher.terminate();
}

}  // namespace
