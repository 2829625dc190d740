/*
 * Runs the launcher's authority requests against a local platform simulator. A device key is kept
 * in a memory secret store, and a session ties token-1 to device-1 and that key. The tests check
 * the headers and proof of a signed GET, the exact sign request bodies, and a base address with
 * its own path. They also check how refusals, unreadable answers, timeouts and closed addresses
 * become error texts, that clock and signer failures send nothing, and the manifest lookups built
 * on these requests.
 */
#include "launcher/services/platform_requests.hpp"

#include <gtest/gtest.h>

#include "launcher/services/content_manifest.hpp"
#include "launcher/services/device_key.hpp"
#include "launcher/services/release_manifest.hpp"
#include "tools/platform-sim/platform_sim.hpp"

namespace launcher::services {
namespace {

using platform_sim::scripted;

// Default client options with only the timeout changed, so a test can make an unanswered request
// fail quickly.
HttpClientOptions with_timeout(std::chrono::milliseconds limit) {
  HttpClientOptions options;
  options.timeout = limit;
  return options;
}

// The simulator with a session of this test's device, and the access that the commands would build.
struct Authority {
  // The prefix moves every simulated route under that path. The session registers the key's public
  // key for device-1, so the simulator can check each proof.
  explicit Authority(std::string prefix = "", std::chrono::milliseconds timeout = std::chrono::seconds(10))
      : sim({.port = 0, .path_prefix = std::move(prefix)}), http(with_timeout(timeout)) {
    sim.add_session({"token-1", "user-1", "device-1", key.public_key_text().value()});
  }
  AuthorityAccess access() {
    AuthorityAccess a{&http, sim.base_url(), "token-1", "device-1", {}};
    // Signing with this test's own key keeps proofs checkable against the session. The lambda
    // captures this, so the access must not outlive its Authority.
    a.proofs.sign = [this](std::string_view text) { return key.sign(text); };
    return a;
  }

  // Declared before key because key is built from it, and members are initialised in declaration
  // order. The constructor body, which reads key, runs after all of them.
  std::shared_ptr<platform::MemorySecretStore> secrets = std::make_shared<platform::MemorySecretStore>();
  DeviceKey key{{std::make_shared<SecretKeyStore>(secrets)}};
  platform_sim::PlatformSim sim;
  HttpClient http;
};

constexpr std::string_view kResources = "/v1/games/game-1/resources";
constexpr std::string_view kContent = "/v1/games/game-1/content";

TEST(PlatformRequests, SignedGetCarriesExactlyTheTokenAndAVerifiedProof) {
  Authority authority;
  platform_sim::add_release(authority.sim, "game-1", "rel-1", "1.0", "installer bytes", 4);
  auto access = authority.access();
  const auto fixed = std::chrono::system_clock::now();
  // A fixed clock makes the timestamp header predictable.
  access.proofs.now = [fixed] { return fixed; };
  auto manifest = fetch_resource_manifest(access, "game-1");
  ASSERT_TRUE(manifest) << manifest.error().message;
  EXPECT_EQ(manifest->release_id, "rel-1");

  // at(0) throws when the simulator recorded no request on that path.
  const auto request = authority.sim.requests_to(kResources).at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.refusal, "") << "the simulator verified the proof";
  EXPECT_EQ(request.header("Authorization"), "Bearer token-1");
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(fixed.time_since_epoch()).count();
  EXPECT_EQ(request.header("X-Device-Timestamp"), std::to_string(seconds));
  // Only the signature's length is pinned here; its value is checked against the proof text below.
  EXPECT_EQ(request.header("X-Device-Signature")->size(), 86u);
  EXPECT_EQ(request.header("Accept"), "*/*");
  std::vector<std::string> names;
  for (const auto& [name, value] : request.headers) names.push_back(name);
  std::sort(names.begin(), names.end());
  // Once sorted, the list shows that exactly these five headers travel. Accept and Host come from
  // the client, and the other three come from signed_headers.
  EXPECT_EQ(names, (std::vector<std::string>{"Accept", "Authorization", "Host", "X-Device-Signature", "X-Device-Timestamp"}));
  // Checks the signature against the exact proof text, independently of the simulator's own check.
  EXPECT_TRUE(platform_sim::verify_device_signature(
      authority.key.public_key_text().value(),
      "request\ndevice-1\nGET\n/v1/games/game-1/resources\n" + std::to_string(seconds), *request.header("X-Device-Signature")));
}

TEST(PlatformRequests, SignedAddressForAReleaseFileAndAContentAsset) {
  Authority authority;
  authority.sim.add_release_file("game-1", "rel-1", "setup", "release file");
  authority.sim.add_content_file("game-1", "content-1", "video", "content file");
  // One release file and one content asset. Each signed address is then fetched with a Range
  // covering the first four bytes, and the answer must be 206 with exactly those bytes.
  for (const auto& [target, bytes] : {std::pair(SignedUrlTarget{"game-1", "rel-1", "setup", false}, "release file"),
                                      std::pair(SignedUrlTarget{"game-1", "content-1", "video", true}, "content file")}) {
    auto url = request_signed_url(authority.access(), target);
    ASSERT_TRUE(url) << url.error();
    HttpRequest get;
    get.url = *url;
    get.headers = {{"Range", "bytes=0-3"}};
    auto piece = authority.http.send(get);
    ASSERT_TRUE(piece);
    EXPECT_EQ(piece->status, 206);
    EXPECT_EQ(piece->body, std::string(bytes).substr(0, 4));
  }
  const auto posts = authority.sim.requests_to("/v1/fss/sign");
  ASSERT_EQ(posts.size(), 2u);
  // The exact strings pin the field order, the compact form and the ttlSeconds of 30.
  EXPECT_EQ(posts[0].body,
            R"({"gameId":"game-1","releaseId":"rel-1","resourceId":"setup","purpose":"resource-download","ttlSeconds":30})");
  EXPECT_EQ(posts[1].body,
            R"({"gameId":"game-1","contentId":"content-1","assetId":"video","purpose":"content-download","ttlSeconds":30})");
  EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
  // An empty refusal means the simulator accepted the proof on the POST.
  EXPECT_EQ(posts[0].refusal, "");
}

TEST(PlatformRequests, BaseAddressPathIsSentButNotSigned) {
  // The base address ends in /platform/api. Requests must reach the prefixed route while their
  // proofs stay signed over the path alone, and the simulator accepts that.
  Authority authority("/platform/api");
  platform_sim::add_release(authority.sim, "game-1", "rel-1", "1.0", "bytes", 4);
  auto found = find_release_artifact(authority.access(), "game-1", "rel-1", "installer");
  ASSERT_TRUE(found) << found.error().message;
  // 5 is the length of "bytes", the installer given to add_release.
  EXPECT_EQ(found->size, 5u);
  EXPECT_EQ(authority.sim.requests_to("/platform/api/v1/games/game-1/resources").size(), 1u);
  auto url = request_signed_url(authority.access(), {"game-1", "rel-1", "installer", false});
  EXPECT_TRUE(url) << url.error();
}

TEST(PlatformRequests, RefusalBodies) {
  Authority authority;
  struct Case {
    std::string body;
    std::string content_type;
    std::string release_message;
  };
  // Only the resource service reads refusal text from the body, so the content service expects its
  // refused text in every case. A detail that is not a string blocks message. A NUL inside the
  // body makes the whole body count as having no text.
  for (const auto& c : std::vector<Case>{
           {R"({"detail":"游戏不存在"})", "application/json", "游戏不存在"},
           {R"({"message":"请稍后再试"})", "application/json", "请稍后再试"},
           {R"({"detail":"d","message":"m"})", "application/json", "d"},
           {R"({"detail":404,"message":"m"})", "application/json", "资源服务拒绝了下载请求。"},
           {R"({"detail":null,"message":"m"})", "application/json", "资源服务拒绝了下载请求。"},
           {R"({"message":7})", "application/json", "资源服务拒绝了下载请求。"},
           {R"(["detail"])", "application/json", "资源服务拒绝了下载请求。"},
           {"<html><body>Not Found</body></html>", "text/html", "资源服务拒绝了下载请求。"},
           {"", "text/plain", "资源服务拒绝了下载请求。"},
           {R"({"detail":"d"})" + std::string(1, '\0') + "<html>", "application/json", "资源服务拒绝了下载请求。"},
       }) {
    // Each round scripts a 404 with the case's body on both the resource route and the content
    // route.
    authority.sim.script("GET", std::string(kResources), scripted(404, c.body, c.content_type));
    authority.sim.script("GET", std::string(kContent), scripted(404, c.body, c.content_type));
    EXPECT_EQ(fetch_resource_manifest(authority.access(), "game-1").error(), error_download_authority_failed(c.release_message))
        << c.body;
    EXPECT_EQ(fetch_content_manifest(authority.access(), "game-1", "c", "a").error(),
              error_download_authority_failed("内容服务拒绝了下载请求。"))
        << c.body;
  }
}

TEST(PlatformRequests, UnreadableAnswers) {
  Authority authority;
  // With drop_connection the status arrives but the body cannot be read, and device_signed_get
  // reports that as invalid.
  auto dropped = scripted(200, R"({"releaseId":"rel-1"})");
  dropped.drop_connection = true;
  // An empty 200, an empty 204, an object without the expected fields and a dropped body all count
  // as invalid for both services.
  for (const auto& answer : {scripted(200, ""), scripted(204, ""), scripted(200, "{}"), dropped}) {
    authority.sim.script("GET", std::string(kResources), answer);
    authority.sim.script("GET", std::string(kContent), answer);
    EXPECT_EQ(fetch_resource_manifest(authority.access(), "game-1").error(), error_download_authority_failed("资源服务响应无效。"));
    EXPECT_EQ(fetch_content_manifest(authority.access(), "game-1", "c", "a").error(),
              error_download_authority_failed("内容服务响应无效。"));
  }
  // The answer is both non-2xx and dropped. The known status wins, so the result is refused rather
  // than invalid.
  auto refused_and_dropped = scripted(500, std::string(50, 'x'), "text/plain");
  refused_and_dropped.drop_connection = true;
  authority.sim.script("GET", std::string(kResources), refused_and_dropped);
  EXPECT_EQ(fetch_resource_manifest(authority.access(), "game-1").error(),
            error_download_authority_failed("资源服务拒绝了下载请求。"));
}

TEST(PlatformRequests, AuthorityThatNeverAnswersOrCannotBeReached) {
  // With a 300 ms timeout and answers held back, every request times out. That counts as no
  // answer, so both services give cannot_connect.
  Authority authority("", std::chrono::milliseconds(300));
  authority.sim.hold_answers();
  EXPECT_EQ(fetch_resource_manifest(authority.access(), "game-1").error(), error_download_authority_failed("无法连接资源服务。"));
  EXPECT_EQ(fetch_content_manifest(authority.access(), "game-1", "c", "a").error(),
            error_download_authority_failed("无法连接内容服务。"));
  auto url = request_signed_url(authority.access(), {"game-1", "rel-1", "setup", false});
  // Answers are released only after the signed address attempt has failed.
  authority.sim.release_answers();
  ASSERT_FALSE(url);
  // The client's timeout text must contain neither the token, the host address nor the sign path.
  for (std::string_view secret : {"token-1", "127.0.0.1", "fss"}) EXPECT_EQ(url.error().find(secret), std::string::npos) << url.error();

  auto access = authority.access();
  {
    platform_sim::PlatformSim gone;
    access.base_url = gone.base_url();
  }
  EXPECT_EQ(fetch_resource_manifest(access, "game-1").error(), error_download_authority_failed("无法连接资源服务。"));
}

TEST(PlatformRequests, ClockAndSigningFailuresSendNothing) {
  Authority authority;
  auto before_1970 = authority.access();
  // This is one second before the epoch, so proof_seconds gives nullopt.
  before_1970.proofs.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(-1)); };
  auto unsigned_access = authority.access();
  // device_signed_get replaces the signer's text with kProofFailed, while request_signed_url
  // passes it through unchanged.
  unsigned_access.proofs.sign = [](std::string_view) -> std::expected<std::string, std::string> {
    return std::unexpected("无法生成设备签名。");
  };
  EXPECT_EQ(fetch_resource_manifest(before_1970, "game-1").error(),
            error_local_operation_failed("系统时间无效，无法生成设备安全证明。"));
  EXPECT_EQ(fetch_content_manifest(unsigned_access, "game-1", "c", "a").error(),
            error_local_operation_failed("无法生成设备安全证明。"));
  EXPECT_FALSE(request_signed_url(before_1970, {"g", "r", "s", false}));
  EXPECT_EQ(request_signed_url(unsigned_access, {"g", "r", "s", false}), std::unexpected(std::string("无法生成设备签名。")));
  // None of the four calls reached the simulator.
  EXPECT_TRUE(authority.sim.requests().empty());
}

TEST(PlatformRequests, SignedAddressAnswers) {
  Authority authority;
  struct Case {
    platform_sim::ScriptedAnswer answer;
    std::optional<std::string> url;
    std::string error;
  };
  // Extra fields, and a 201 with surrounding whitespace, still yield the address. A non-2xx status
  // gives a status text even when the body is valid. The type, missing-field and duplicate-key
  // errors come from the field checks and the strict reader. The last two cases only require some
  // error.
  for (const auto& c : std::vector<Case>{
           {scripted(200, R"({"signedUrl":"https://assets.example/x?sig=1","expiresAt":5,"extra":{"a":[1]}})"),
            "https://assets.example/x?sig=1", ""},
           {scripted(201, " {\"signedUrl\":\"u\"}\n"), "u", ""},
           {scripted(500, R"({"signedUrl":"u"})"), std::nullopt, "Authority returned 500 Internal Server Error"},
           {scripted(403, ""), std::nullopt, "Authority returned 403 Forbidden"},
           {scripted(599, ""), std::nullopt, "Authority returned 599 <unknown status code>"},
           {scripted(200, R"({"signedUrl":5})"), std::nullopt, "invalid type: field `signedUrl` must be a string"},
           {scripted(200, R"({"url":"u"})"), std::nullopt, "missing field `signedUrl`"},
           {scripted(200, R"(["u"])"), std::nullopt, "invalid type: expected an object with the field `signedUrl`"},
           {scripted(200, R"({"signedUrl":"a","signedUrl":"b"})"), std::nullopt, "duplicate key \"signedUrl\""},
           {scripted(200, R"({"signedUrl":"u"} [])"), std::nullopt, ""},
           {scripted(200, ""), std::nullopt, ""},
       }) {
    authority.sim.script("POST", "/v1/fss/sign", c.answer);
    auto url = request_signed_url(authority.access(), {"game-1", "rel-1", "setup", false});
    if (c.url) {
      EXPECT_EQ(url, *c.url) << c.answer.body;
    } else {
      ASSERT_FALSE(url) << c.answer.body;
      if (!c.error.empty()) {
        EXPECT_EQ(url.error(), c.error);
      }
      // Every failure must carry a non-empty text.
      EXPECT_FALSE(url.error().empty());
    }
  }
  // A token with no session is refused with 401.
  auto stranger = authority.access();
  stranger.access_token = "unknown";
  EXPECT_EQ(request_signed_url(stranger, {"game-1", "rel-1", "setup", false}),
            std::unexpected(std::string("Authority returned 401 Unauthorized")));
}

TEST(PlatformRequests, ManifestLookupsEndToEnd) {
  Authority authority;
  platform_sim::add_release(authority.sim, "game-1", "rel-2", "2.0", "new installer", 8);
  // rel-1 is asked for while the simulator holds only rel-2.
  EXPECT_EQ(find_release_artifact(authority.access(), "game-1", "rel-1", "installer").error(),
            error_download_authority_failed("资源版本已变更，请刷新后重试。"));
  EXPECT_EQ(find_release_artifact(authority.access(), "game-1", "rel-2", "installed-files")->relative_path, "files.json");
  // game-2 has no release, and the simulator's refusal text passes through because the resource
  // service reads refusal bodies.
  EXPECT_EQ(find_release_artifact(authority.access(), "game-2", "rel-2", "installer").error(),
            error_download_authority_failed("该课程暂无发布版本。")) << "the platform's own detail text";

  // Sets one content item with a single asset. Asking for a different content id then yields the
  // content service's changed-version text.
  authority.sim.set_content("game-1", {{"contentId", "content-1"},
                                       {"assets",
                                        {{{"assetId", "guide"}, {"type", "manual"}, {"size", 12},
                                          {"sha256", std::string(64, 'e')}, {"mimeType", "application/pdf"}}}}});
  auto asset = fetch_content_manifest(authority.access(), "game-1", "content-1", "guide");
  ASSERT_TRUE(asset) << asset.error().message;
  EXPECT_EQ(asset->relative_path, "asset.pdf");
  EXPECT_EQ(fetch_content_manifest(authority.access(), "game-1", "content-2", "guide").error(),
            error_download_authority_failed("内容版本已变更，请刷新后重试。"));
}

}  // namespace
}  // namespace launcher::services
