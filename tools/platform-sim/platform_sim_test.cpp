/*
 * Tests of the simulator, run over real HTTP by an httplib client against the port it bound. Each
 * test builds its own Fixture, which holds a simulator with one session tied to a device key kept
 * in a memory secret store, so no state passes between tests. proof() builds the bearer and
 * device-proof headers a protected route checks. address() asks POST /v1/fss/sign for a release
 * file's signed address, and target_of() strips the origin so the same client can fetch it from
 * the asset host.
 */
#include "tools/platform-sim/platform_sim.hpp"

#include <gtest/gtest.h>
#include <map>
#include <httplib.h>

#include "base/sha256.hpp"
#include "launcher/services/device_key.hpp"

namespace platform_sim {
namespace {

using launcher::services::DeviceKey;

// Members are initialized in declaration order, so sim has bound its port before client reads
// sim.port(), and secrets exists before key is built over it.
struct Fixture {
  PlatformSim sim;
  std::shared_ptr<platform::MemorySecretStore> secrets = std::make_shared<platform::MemorySecretStore>();
  DeviceKey key{{std::make_shared<launcher::services::SecretKeyStore>(secrets)}};
  httplib::Client client{"127.0.0.1", sim.port()};

  explicit Fixture(PlatformSim::Options options = {}) : sim(std::move(options)) {
    // A session given by add_session has no refresh token and an expires_at of 0, so "token" stays
    // valid however far a test moves the clock. Its device id "device" must match the second line
    // of every proof text.
    sim.add_session({"token", "user", "device", key.public_key_text().value()});
  }
  // Wall-clock seconds. The tests use them as the simulator's present until they call
  // advance_clock.
  std::int64_t now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  httplib::Headers proof(const std::string& method, const std::string& path, std::int64_t seconds, std::string token = "token") {
    // The signed text is five lines: "request", the device id, the method, the path and the
    // timestamp. A GET of /v1/games/g/resources at time T signs
    // "request\ndevice\nGET\n/v1/games/g/resources\nT", so changing any of these makes the proof
    // fail.
    const std::string text = "request\ndevice\n" + method + "\n" + path + "\n" + std::to_string(seconds);
    return {{"Authorization", "Bearer " + token},
            {"X-Device-Timestamp", std::to_string(seconds)},
            {"X-Device-Signature", key.sign(text).value()}};
  }
  // The signed address of a release file.
  std::string address(const std::string& resource_id) {
    // A ttlSeconds of 30 is why the asset test advances the clock by 31 s to reach an expired
    // address.
    const nlohmann::json body = {{"gameId", "g"},   {"releaseId", "r"}, {"resourceId", resource_id},
                                 {"purpose", "resource-download"}, {"ttlSeconds", 30}};
    auto answer = client.Post("/v1/fss/sign", proof("POST", "/v1/fss/sign", now()), body.dump(), "application/json");
    EXPECT_TRUE(answer && answer->status == 200) << (answer ? answer->body : "no answer");
    // On failure the test is marked failed through EXPECT, and an empty string is returned rather
    // than reading a body that is not there.
    return answer ? nlohmann::json::parse(answer->body)["signedUrl"].get<std::string>() : "";
  }
  // This works only while the signed address starts with the simulator's own origin, which is true
  // unless set_asset_origin has been called.
  std::string target_of(const std::string& url) { return url.substr(sim.origin().size()); }
};

TEST(PlatformSim, ChecksTokensAndDeviceProofs) {
  Fixture f;
  f.sim.set_release("g", {{"releaseId", "r"}});
  const std::string path = "/v1/games/g/resources";
  const auto t = f.now();
  struct Case {
    httplib::Headers headers;
    int status;
  };
  auto wrong_path = f.proof("GET", "/v1/games/h/resources", t);
  auto stale = f.proof("GET", path, t - 301);
  auto no_token = f.proof("GET", path, t);
  no_token.erase("Authorization");
  // The timestamps show the freshness window: T+299 is accepted and T-301 is refused. A proof
  // signed for POST fails on a GET because the method is part of the signed text.
  for (const auto& c : {Case{f.proof("GET", path, t), 200}, Case{f.proof("GET", path, t + 299), 200},
                        Case{wrong_path, 401}, Case{stale, 401}, Case{no_token, 401},
                        Case{f.proof("GET", path, t, "other-token"), 401}, Case{f.proof("POST", path, t), 401}}) {
    auto answer = f.client.Get(path, c.headers);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << answer->body;
  }
  const auto recorded = f.sim.requests_to(path);
  // A refused request is still recorded, so all seven cases appear, in the order they were sent.
  ASSERT_EQ(recorded.size(), 7u);
  // Index 2 is the wrong-path proof, 3 the stale one and 4 the one without an Authorization
  // header. Each is refused for a different reason, and the reasons differ as the assertions show.
  EXPECT_EQ(recorded[0].refusal, "");
  EXPECT_EQ(recorded[2].refusal, "设备安全证明无效。");
  EXPECT_EQ(recorded[3].refusal, "设备安全证明缺失或已过期。");
  EXPECT_EQ(recorded[4].refusal, "访问令牌无效。");
}

TEST(PlatformSim, PrefixedRoutesSignThePathAfterThePrefix) {
  Fixture f({.port = 0, .path_prefix = "/platform/api"});
  f.sim.set_content("g", {{"contentId", "c"}});
  // The proof covers the path after the prefix, so the client requests "/platform/api/v1/..." but
  // signs "/v1/...".
  auto answer = f.client.Get("/platform/api/v1/games/g/content", f.proof("GET", "/v1/games/g/content", f.now()));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // Without the prefix the route does not exist, so even a valid proof gets 404.
  EXPECT_EQ(f.client.Get("/v1/games/g/content", f.proof("GET", "/v1/games/g/content", f.now()))->status, 404);
}

TEST(PlatformSim, CorsAndEtag) {
  Fixture f;
  auto preflight = f.client.Options("/v1/games", {{"Origin", "app://localhost"},
                                                  {"Access-Control-Request-Method", "GET"},
                                                  {"Access-Control-Request-Headers", "authorization,x-device-signature"}});
  ASSERT_TRUE(preflight);
  // The preflight echoes the request's Origin and requested headers back, rather than a fixed
  // list.
  EXPECT_EQ(preflight->status, 204);
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), "app://localhost");
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Headers"), "authorization,x-device-signature");

  f.sim.set_release("g", {{"releaseId", "r"}});
  auto first = f.client.Get("/v1/games/g/resources", f.proof("GET", "/v1/games/g/resources", f.now()));
  ASSERT_TRUE(first);
  const auto tag = first->get_header_value("ETag");
  EXPECT_FALSE(tag.empty());
  EXPECT_EQ(first->get_header_value("Access-Control-Expose-Headers"), "ETag");
  auto headers = f.proof("GET", "/v1/games/g/resources", f.now());
  headers.emplace("If-None-Match", tag);
  // Sending the tag back unchanged gets 304, because the release answer has not changed.
  EXPECT_EQ(f.client.Get("/v1/games/g/resources", headers)->status, 304);
}

TEST(PlatformSim, SignsEveryForm) {
  Fixture f;
  f.sim.add_release_file("g", "r", "setup", "release bytes");
  f.sim.add_content_file("g", "c", "video", "content bytes");
  f.sim.add_path_file("/launcher/setup.exe", "installer bytes");
  struct Case {
    nlohmann::json body;
    bool device_proof;
    int status;
    std::string bytes;
  };
  for (const auto& c : std::vector<Case>{
           {{{"gameId", "g"}, {"releaseId", "r"}, {"resourceId", "setup"}, {"purpose", "resource-download"}, {"ttlSeconds", 30}},
            true, 200, "release bytes"},
           {{{"gameId", "g"}, {"contentId", "c"}, {"assetId", "video"}, {"purpose", "content-download"}, {"ttlSeconds", 30}},
            true, 200, "content bytes"},
           {{{"resourcePath", "/launcher/setup.exe"}, {"purpose", "resource-download"}, {"ttlSeconds", 30}}, true, 200,
            "installer bytes"},
           {{{"resourcePath", "/launcher/setup.exe"}, {"purpose", "launcher-update"}, {"ttlSeconds", 30}}, false, 200,
            "installer bytes"},
           {{{"resourcePath", "/launcher/setup.exe"}, {"purpose", "resource-download"}, {"ttlSeconds", 30}}, false, 401, ""},
           {{{"gameId", "g"}, {"releaseId", "r"}, {"resourceId", "other"}, {"purpose", "resource-download"}, {"ttlSeconds", 30}},
            true, 404, ""},
           {{{"gameId", "g"}, {"releaseId", "r"}, {"resourceId", "setup"}, {"purpose", "resource-download"}, {"ttlSeconds", 0}},
            true, 400, ""},
           {{{"gameId", "g"}, {"contentId", "c"}, {"purpose", "content-download"}, {"ttlSeconds", 30}}, true, 400, ""},
       }) {
    // Only the launcher-update form with a resourcePath passes without a proof. The same path for
    // resource-download without a proof gets 401.
    const auto headers = c.device_proof ? f.proof("POST", "/v1/fss/sign", f.now()) : httplib::Headers{};
    auto answer = f.client.Post("/v1/fss/sign", headers, c.body.dump(), "application/json");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, c.status) << c.body << " " << answer->body;
    if (c.status != 200) continue;
    const auto url = nlohmann::json::parse(answer->body)["signedUrl"].get<std::string>();
    // The address is fetched with no headers at all: the signed address is the only permission the
    // asset host needs.
    auto file = f.client.Get(f.target_of(url));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    EXPECT_EQ(file->body, c.bytes);
  }
}

TEST(PlatformSim, AssetHostServesRangesAndScriptedFaults) {
  Fixture f;
  std::string bytes(1000, '\0');
  // Multiplying i by 7 and truncating to char makes neighbouring bytes differ, so a shifted or
  // altered range cannot match the expected slice by chance.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  f.sim.add_release_file("g", "r", "setup", bytes);
  const auto target = f.target_of(f.address("setup"));
  const auto slice = bytes.substr(100, 100);
  struct Case {
    std::optional<AssetFault> fault;
    int status;
    std::string body;
    std::string content_range;
  };
  std::string wrong = slice;
  // XOR with 0x5a changes byte 50 of the slice, which is byte 150 of the file. The expected body
  // for kWrongByte is built the same way.
  wrong[50] = static_cast<char>(wrong[50] ^ 0x5a);
  // Each fault is used up by exactly one GET, so the cases run in order. The first case pushes no
  // fault and gets the plain 206 for "bytes=100-199".
  for (const auto& c : {Case{std::nullopt, 206, slice, "bytes 100-199/1000"},
                        Case{AssetFault::kWrongByte, 206, wrong, "bytes 100-199/1000"},
                        Case{AssetFault::kShortBody, 206, slice.substr(0, 99), "bytes 100-199/1000"},
                        Case{AssetFault::kLongBody, 206, slice + std::string(1, '\0'), "bytes 100-199/1000"},
                        Case{AssetFault::kWholeFile200, 200, bytes, ""},
                        Case{AssetFault::kWrongContentRange, 206, slice, "bytes 101-200/1000"},
                        Case{AssetFault::kExpired401, 401, "", ""}, Case{AssetFault::kExpired403, 403, "", ""}}) {
    if (c.fault) f.sim.push_asset_fault(*c.fault);
    auto answer = f.client.Get(target, {{"Range", "bytes=100-199"}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    // The 401 and 403 answers carry no range to check.
    if (c.status >= 400) continue;
    EXPECT_EQ(answer->body, c.body);
    EXPECT_EQ(answer->get_header_value("Content-Range"), c.content_range);
  }
  f.sim.push_asset_fault(AssetFault::kDropConnection);
  // The head promises 1000 bytes and the connection closes partway through, so httplib returns no
  // result.
  EXPECT_FALSE(f.client.Get(target, {{"Range", "bytes=0-999"}})) << "the body ends early";
  // The file's last byte is 999, so a range starting at 1000 cannot be met and gets 416.
  EXPECT_EQ(f.client.Get(target, {{"Range", "bytes=1000-1001"}})->status, 416);
  EXPECT_EQ(f.client.Get(target, {{"Range", "bytes=990-"}})->body, bytes.substr(990));
  EXPECT_EQ(f.client.Get(target + "0")->status, 403) << "a changed signature";

  // 31 s is past the address's 30-s lifetime. The first answer uses the default expired status of
  // 403, and the next uses 401 once it is set.
  f.sim.advance_clock(std::chrono::seconds(31));
  EXPECT_EQ(f.client.Get(target)->status, 403);
  f.sim.set_expired_status(401);
  EXPECT_EQ(f.client.Get(target)->status, 401);
}

TEST(PlatformSim, HeldAnswersWaitForTheGate) {
  Fixture f;
  // "/anything" has no route, so the 418 comes only from the script.
  f.sim.script("GET", "/anything", scripted(418, "{}"));
  f.sim.hold_answers();
  std::optional<int> status;
  // The GET blocks until release_answers, so it runs on another thread while the test inspects the
  // record.
  std::thread waiting([&] {
    if (auto answer = f.client.Get("/anything")) status = answer->status;
  });
  ASSERT_TRUE(f.sim.wait_for_requests(1, std::chrono::seconds(5)));
  EXPECT_EQ(f.sim.requests()[0].status, 0) << "recorded while held";
  f.sim.release_answers();
  waiting.join();
  EXPECT_EQ(status, 418);
  EXPECT_EQ(f.sim.requests()[0].status, 418);
  // Once the script has been used, the path falls back to having no route and answers 404.
  EXPECT_EQ(f.client.Get("/anything")->status, 404) << "a script is used the number of times given";
}

TEST(PlatformSim, DemoCatalogServesItsFiles) {
  Fixture f;
  load_demo_catalog(f.sim);
  auto answer = f.client.Get("/v1/games/demo-physics-lab/resources", f.proof("GET", "/v1/games/demo-physics-lab/resources", f.now()));
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200);
  const auto release = nlohmann::json::parse(answer->body);
  // Each listed resource is signed and downloaded, and its sha256 must match the one the release
  // answer declares.
  for (const auto& resource : release["release"]["resources"]) {
    const nlohmann::json body = {{"gameId", "demo-physics-lab"}, {"releaseId", release["releaseId"]},
                                 {"resourceId", resource["resourceId"]}, {"purpose", "resource-download"}, {"ttlSeconds", 30}};
    auto signed_url = f.client.Post("/v1/fss/sign", f.proof("POST", "/v1/fss/sign", f.now()), body.dump(), "application/json");
    ASSERT_TRUE(signed_url && signed_url->status == 200);
    auto file = f.client.Get(f.target_of(nlohmann::json::parse(signed_url->body)["signedUrl"].get<std::string>()));
    ASSERT_TRUE(file);
    EXPECT_EQ(base::sha256_hex(file->body), resource["sha256"]) << resource["resourceId"];
  }
}

TEST(PlatformSim, DemoContentFilesMatchTheirAssetsAndTheManualIsAOnePagePdf) {
  Fixture f;
  load_demo_catalog(f.sim);
  const std::string path = "/v1/games/demo-physics-lab/content";
  auto answer = f.client.Get(path, f.proof("GET", path, f.now()));
  ASSERT_TRUE(answer && answer->status == 200);
  const auto content = nlohmann::json::parse(answer->body);
  std::map<std::string, std::string> bytes;
  for (const auto& asset : content["assets"]) {
    const nlohmann::json body = {{"gameId", "demo-physics-lab"}, {"contentId", content["contentId"]},
                                 {"assetId", asset["assetId"]}, {"purpose", "content-download"}, {"ttlSeconds", 30}};
    auto signed_url = f.client.Post("/v1/fss/sign", f.proof("POST", "/v1/fss/sign", f.now()), body.dump(), "application/json");
    ASSERT_TRUE(signed_url && signed_url->status == 200);
    auto file = f.client.Get(f.target_of(nlohmann::json::parse(signed_url->body)["signedUrl"].get<std::string>()));
    ASSERT_TRUE(file);
    EXPECT_EQ(base::sha256_hex(file->body), asset["sha256"]) << asset["assetId"];
    // The assets are kept by id so the manual's bytes can be checked as a PDF below.
    bytes[asset["assetId"]] = file->body;
  }
  EXPECT_EQ(content["assets"][0]["posterAssetId"], "intro-poster");
  // The cross-reference table points at each object, so viewers need not repair the file.
  const std::string& pdf = bytes["lab-manual"];
  // "startxref\n" is 10 characters long, and the number after it is the byte offset of the
  // cross-reference table.
  const auto xref_at = std::stoul(pdf.substr(pdf.rfind("startxref\n") + 10));
  // That offset must land exactly on the word "xref".
  EXPECT_EQ(pdf.compare(xref_at, 4, "xref"), 0);
  EXPECT_NE(pdf.find("/Count 1"), std::string::npos);
  // Each cross-reference entry is 20 bytes. Skipping the free entry "0000000000 65535 f \n" and
  // three more entries (objects 1 to 3) reaches object 4's entry, whose first 10 digits are its
  // offset. That offset must equal where "4 0 obj" actually appears.
  EXPECT_EQ(pdf.find("4 0 obj"), std::stoul(pdf.substr(pdf.find("0000000000 65535 f \n") + 20 + 3 * 20, 10)));
}

}  // namespace
}  // namespace platform_sim
