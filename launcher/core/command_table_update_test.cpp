/*
 * Exercises the update commands through the dispatcher: the manifest check on an unsigned manifest
 * and on a mistyped one, then the installer start and download against a simulated platform that
 * publishes a release signed with the test key. Argument errors come back as the bridge's own text
 * naming the argument and command, while check, download and start failures come back as the
 * command's plain text. The start is tried before any download, so it must refuse for lack of a
 * file.
 */
#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "launcher/core/dispatcher.hpp"
#include "tests/support/dispatch_call.hpp"
#include "tests/support/temp_home.hpp"
#include "tools/platform-sim/launcher_releases.hpp"

namespace launcher::core {
namespace {

// Builds a manifest whose signed payload is the base64 of the same fields. They go through
// ordered_json so the dump keeps this member order in both the payload and the reparsed copy. The
// envelope members are added afterwards, outside the signed payload, and the signature is left
// empty.
nlohmann::json unsigned_manifest() {
  const nlohmann::ordered_json fields = {{"version", "0.3.0"},
                                         {"channel", "stable"},
                                         {"platform", "linux-x86_64"},
                                         {"mandatory", true},
                                         {"notes", ""},
                                         {"artifactPath", "/launcher/Fennravel/updates/setup.exe"},
                                         {"size", 10},
                                         {"sha256", std::string(64, '0')},
                                         {"publishedAt", ""},
                                         {"minimumVersion", "0.1.0"}};
  nlohmann::json manifest = nlohmann::json::parse(fields.dump());
  manifest["schemaVersion"] = 1;
  manifest["canonicalization"] = "launcher-manifest-v1";
  manifest["signatureAlgorithm"] = "rsa-sha256-pkcs1";
  manifest["signedPayload"] = base::base64_encode(base::as_bytes(fields.dump()));
  manifest["signature"] = "";
  return manifest;
}

TEST(UpdateCommands, VerifyReadsItsArgumentAndAnswersWithTheCheckMessage) {
  App app;
  using test_support::call_command;
  // The fields and the signed copy pass, and the key this build carries loads: only the signature fails.
  const auto unsigned_answer = call_command(app, "verify_launcher_manifest", {{"manifest", unsigned_manifest()}});
  EXPECT_FALSE(unsigned_answer.ok);
  EXPECT_EQ(unsigned_answer.value, "Launcher manifest 签名校验失败。");

  EXPECT_EQ(call_command(app, "verify_launcher_manifest", {}).value,
            "invalid args `manifest` for command `verify_launcher_manifest`: missing required value");
  // Turning `size` into a text makes manifest parsing fail, so the call is rejected as an argument
  // error and no signature check is reached.
  auto mistyped = unsigned_manifest();
  mistyped["size"] = "10";
  const auto answer = call_command(app, "verify_launcher_manifest", {{"manifest", mistyped}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "invalid args `manifest` for command `verify_launcher_manifest`: invalid type for field "
                          "`size`: a string, expected an integer from 0 to 18446744073709551615");
}

TEST(UpdateCommands, DownloadAndStartAnswerWithPathsAndPlainTexts) {
  using test_support::call_command;
  test_support::TempDir dir;
  platform_sim::PlatformSim sim;
  // The simulated platform publishes a 4096-byte installer signed with the test key; the manifest
  // is reparsed so the command gets the plain JSON a page would send.
  const auto manifest =
      platform_sim::add_launcher_release(sim, {}, std::string(4096, 'i'), platform_sim::test_update_private_key());
  ASSERT_TRUE(manifest);
  const auto page_manifest = nlohmann::json::parse(manifest->dump());
  App app;
  app.native.updates_dir = dir.path() / "updates";

  // Nothing downloaded yet: the start refuses, and the launcher goes on.
  const auto not_there = call_command(app, "launch_verified_launcher_installer", {{"manifest", page_manifest}});
  EXPECT_FALSE(not_there.ok);
  EXPECT_EQ(not_there.value, "Launcher 安装器不存在。");

  // Without authorityBaseUrl the call stops at the first argument read, before the access token or
  // the manifest are looked at.
  EXPECT_EQ(call_command(app, "download_launcher_installer", {{"accessToken", ""}, {"manifest", page_manifest}}).value,
            "invalid args `authorityBaseUrl` for command `download_launcher_installer`: missing required value");
  // An authority address the download does not accept is answered with the command's plain text,
  // not an argument error.
  const auto refused = call_command(
      app, "download_launcher_installer",
      {{"authorityBaseUrl", "http://example.com"}, {"accessToken", ""}, {"manifest", page_manifest}});
  EXPECT_EQ(refused.value, "Authority 地址无效。");

  const auto downloaded = call_command(
      app, "download_launcher_installer",
      {{"authorityBaseUrl", sim.base_url()}, {"accessToken", ""}, {"manifest", page_manifest}});
  ASSERT_TRUE(downloaded.ok) << downloaded.text;
  // The installer is stored in the updates folder as `<version>-<sha256>.exe`; for this release
  // that is `0.3.0-` followed by the manifest's hash and `.exe`.
  EXPECT_EQ(downloaded.value, (app.native.updates_dir / ("0.3.0-" + (*manifest)["sha256"].get<std::string>() + ".exe")).string());
}

}  // namespace
}  // namespace launcher::core
