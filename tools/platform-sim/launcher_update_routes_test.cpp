/*
 * Drives the simulator over HTTP, first through the manifest route's states and then through a
 * whole release: add_launcher_release builds it, the launcher's own parser and verifier accept it,
 * and the signing route hands back the installer bytes. The manifest cases share one simulator and
 * run in table order, so each case sees the state left by the setups before it. The release test
 * signs with test_update_private_key(), so it passes only in a build that made that key, because
 * an empty key cannot be read.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include "launcher/update/launcher_manifest.hpp"
#include "tools/platform-sim/launcher_releases.hpp"
#include "tools/platform-sim/platform_sim.hpp"

namespace platform_sim {
namespace {

constexpr const char* kQuery = "/v1/launcher/manifest?platform=linux-x86_64&channel=stable";

TEST(LauncherManifestRoute, AnswersNoneNotFoundOrTheManifestOfItsPlatformAndChannel) {
  PlatformSim sim;
  sim.add_session({"token", "user", "device", "p256:x.y"});
  httplib::Client client("127.0.0.1", sim.port());
  const nlohmann::ordered_json manifest = {{"version", "0.3.0"}, {"channel", "stable"}, {"platform", "linux-x86_64"}};
  struct Case {
    std::function<void()> setup;
    std::string target;
    httplib::Headers headers;
    int status;
    std::string body;  // a member of the answer, "" for none
  };
  // The fourth and fifth cases rely on the manifest set in the third; "Bearer unknown" is refused
  // 401 because check_bearer runs whenever the header is sent. Rows after the third keep that
  // manifest until the last row clears it.
  const Case cases[] = {
      {[] {}, kQuery, {}, 204, ""},
      {[&] { sim.set_launcher_manifest_not_found(); }, kQuery, {}, 404, "LAUNCHER_MANIFEST_NOT_FOUND"},
      {[&] { sim.set_launcher_manifest(manifest); }, kQuery, {}, 200, "0.3.0"},
      {[] {}, kQuery, {{"Authorization", "Bearer token"}}, 200, "0.3.0"},
      {[] {}, kQuery, {{"Authorization", "Bearer unknown"}}, 401, ""},
      {[] {}, "/v1/launcher/manifest?platform=linux-x86_64&channel=beta", {}, 404, "LAUNCHER_MANIFEST_NOT_FOUND"},
      {[] {}, "/v1/launcher/manifest?platform=windows-x86_64&channel=stable", {}, 404, "LAUNCHER_MANIFEST_NOT_FOUND"},
      {[] {}, "/v1/launcher/manifest?channel=stable", {}, 400, ""},
      {[&] { sim.set_launcher_manifest(std::nullopt); }, kQuery, {}, 204, ""},
  };
  for (const auto& c : cases) {
    c.setup();
    // A null result means no connection at all, as opposed to an HTTP status.
    const auto answer = client.Get(c.target, c.headers);
    ASSERT_TRUE(answer) << c.target;
    EXPECT_EQ(answer->status, c.status) << c.target;
    // Only 200 and 404 carry a JSON body to inspect; 401 and 400 are checked by status alone.
    if (c.status == 200) {
      EXPECT_EQ(nlohmann::json::parse(answer->body)["version"], c.body);
    } else if (c.status == 404) {
      EXPECT_EQ(nlohmann::json::parse(answer->body)["code"], c.body);
    } else if (c.status == 204) {
      EXPECT_TRUE(answer->body.empty());
    }
  }
}

TEST(LauncherReleases, ATestKeyReleaseVerifiesUnderTheBuildsKeyAndItsInstallerIsSignedForLauncherUpdate) {
  PlatformSim sim;
  const std::string installer = "MZ stand-in installer bytes";
  auto manifest = add_launcher_release(sim, {}, installer, test_update_private_key());
  ASSERT_TRUE(manifest) << manifest.error();
  // The release was passed with size 0; add_launcher_release sets it from the installer bytes.
  EXPECT_EQ((*manifest)["size"], installer.size());

  // The manifest is dumped and parsed again, so the launcher's parser reads it as received text
  // rather than the simulator's ordered object.
  const auto parsed = launcher::update::parse_launcher_manifest(nlohmann::json::parse(manifest->dump()));
  ASSERT_TRUE(parsed) << parsed.error();
  const auto verified = launcher::update::verify_signed_launcher_manifest(*parsed);
  EXPECT_TRUE(verified) << (verified ? "" : verified.error());

  // The launcher's request: no token, no device proof.
  httplib::Client client("127.0.0.1", sim.port());
  const nlohmann::ordered_json body = {
      {"purpose", "launcher-update"}, {"resourcePath", (*manifest)["artifactPath"]}, {"ttlSeconds", 30}};
  // Neither Authorization nor device headers are sent, so the launcher-update purpose skips the
  // device check, and the absent token is not looked up.
  const auto signed_answer = client.Post("/v1/fss/sign", body.dump(), "application/json");
  ASSERT_TRUE(signed_answer && signed_answer->status == 200) << (signed_answer ? signed_answer->body : "");
  const std::string url = nlohmann::json::parse(signed_answer->body)["signedUrl"];
  // The signed URL is absolute; cutting off sim.origin() leaves the path and query for the client
  // bound to the same host.
  const auto download = client.Get(url.substr(sim.origin().size()));
  ASSERT_TRUE(download);
  EXPECT_EQ(download->body, installer);
  EXPECT_EQ(sim.requests_to("/v1/fss/sign").at(0).body, body.dump());

  // A key text that does not read yields an error instead of a manifest.
  EXPECT_FALSE(sign_launcher_manifest(launcher_manifest_fields({}), "not a key"));
}

}  // namespace
}  // namespace platform_sim
