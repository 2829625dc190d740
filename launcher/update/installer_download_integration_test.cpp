#include "launcher/update/installer_download.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/sha256.hpp"
#include "launcher/update/installer_files.hpp"
#include "launcher/update/installer_start.hpp"
#include "tests/support/temp_home.hpp"
#include "tools/platform-sim/launcher_releases.hpp"

namespace launcher::update {
namespace {

using namespace std::chrono_literals;
using platform_sim::PlatformSim;
namespace fs = std::filesystem;

// What a download ended with, for messages that say which case failed.
std::string outcome(const std::expected<std::string, std::string>& result) {
  return result ? "path " + *result : result.error();
}

std::string installer_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return bytes;
}

struct UpdateFixture {
  static constexpr std::size_t kInstallerSize = 300 * 1024;
  PlatformSim sim;
  test_support::TempDir dir;
  std::string installer = installer_bytes(kInstallerSize);
  nlohmann::ordered_json page_manifest;
  LauncherManifest manifest;
  InstallerDownloadContext context;

  explicit UpdateFixture(platform_sim::LauncherRelease release = {}) {
    sim.add_session({"token", "user", "device", "p256:x.y"});
    publish(std::move(release));
    context.updates_dir = dir.path() / "data" / "updates";
    context.http = std::make_shared<services::HttpClient>();
    context.connect_timeout = 10s;
    context.rate_window = 10s;
  }
  void publish(platform_sim::LauncherRelease release) {
    auto signed_manifest = platform_sim::add_launcher_release(sim, release, installer, platform_sim::test_update_private_key());
    EXPECT_TRUE(signed_manifest) << signed_manifest.error();
    page_manifest = *signed_manifest;
    auto parsed = parse_launcher_manifest(nlohmann::json::parse(page_manifest.dump()));
    EXPECT_TRUE(parsed) << parsed.error();
    manifest = *parsed;
  }
  std::string artifact() const { return manifest.fields.artifact_path; }
  fs::path installer_path() const { return context.updates_dir / installer_file_name(manifest.fields); }
  fs::path partial_path() const { return context.updates_dir / partial_installer_file_name(manifest.fields); }
  std::expected<std::string, std::string> download(std::string authority = "", std::string token = "") {
    return download_launcher_installer_task(context, {authority.empty() ? sim.base_url() : authority, token, manifest});
  }
  std::size_t asset_gets() const {
    std::size_t count = 0;
    for (const auto& request : sim.requests()) count += request.path.starts_with("/assets/") ? 1 : 0;
    return count;
  }
};

TEST(InstallerDownload, StreamsTheInstallerIntoAnExecutableFileOfItsManifestsName) {
  UpdateFixture f;
  const auto path = f.download();
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, f.installer_path().string());
  EXPECT_EQ(f.installer_path().filename().string(), "0.3.0-" + f.manifest.fields.sha256 + ".exe");
  EXPECT_EQ(test_support::read_file(f.installer_path()), f.installer);
  struct stat info {};
  ASSERT_EQ(lstat(f.installer_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_FALSE(fs::exists(f.partial_path()));

  // The signing request: its own body, no device proof, and no Authorization without a token.
  const auto signs = f.sim.requests_to("/v1/fss/sign");
  ASSERT_EQ(signs.size(), 1u);
  EXPECT_EQ(signs[0].body, R"({"purpose":"launcher-update","resourcePath":")" + f.artifact() + R"(","ttlSeconds":30})");
  EXPECT_EQ(signs[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(signs[0].header("Authorization"));
  EXPECT_FALSE(signs[0].header("X-Device-Signature"));
}

TEST(InstallerDownload, AVerifiedInstallerIsReusedOfflineAndOnAFullDisk) {
  UpdateFixture f;
  ASSERT_TRUE(f.download());
  f.sim.clear_requests();

  // Neither the platform nor free space is needed for a file that is already here.
  f.context.disk_space = [&](const fs::path&) -> std::expected<settings::DiskSpace, std::string> {
    return settings::DiskSpace{0, 1ULL << 40};
  };
  f.sim.script("POST", "/v1/fss/sign", platform_sim::scripted(403, R"({"detail":"no"})"));
  for (const std::string authority : {"http://127.0.0.1:1", ""}) {
    const auto path = f.download(authority, "token");
    ASSERT_TRUE(path) << authority << ": " << path.error();
    EXPECT_EQ(*path, f.installer_path().string());
  }
  EXPECT_TRUE(f.sim.requests().empty());

  // Without it, the same platform and the same full disk stop the download; the token goes along.
  fs::remove(f.installer_path());
  EXPECT_EQ(outcome(f.download("", "token")), kSignRefused);
  EXPECT_EQ(outcome(f.download()), "目录剩余空间不足。");
  EXPECT_EQ(f.asset_gets(), 0u);
  const auto signs = f.sim.requests_to("/v1/fss/sign");
  ASSERT_EQ(signs.size(), 2u);
  EXPECT_EQ(signs[0].header("Authorization"), "Bearer token");
}

TEST(InstallerDownload, AnInvalidInstallerOfTheSameNameIsReplaced) {
  struct Case {
    const char* name;
    std::function<void(UpdateFixture&)> plant;
  };
  const Case cases[] = {
      {"wrong bytes", [](UpdateFixture& f) { test_support::write_file(f.installer_path(), std::string(f.installer.size(), 'x')); }},
      {"short", [](UpdateFixture& f) { test_support::write_file(f.installer_path(), "MZ"); }},
      // A link to a good copy elsewhere: never followed, removed, and its target left alone.
      {"link", [](UpdateFixture& f) {
         test_support::write_file(f.dir.path() / "elsewhere.exe", f.installer);
         fs::create_directories(f.context.updates_dir);
         fs::create_symlink(f.dir.path() / "elsewhere.exe", f.installer_path());
       }},
  };
  for (const auto& c : cases) {
    UpdateFixture f;
    c.plant(f);
    const auto path = f.download();
    ASSERT_TRUE(path) << c.name << ": " << path.error();
    EXPECT_FALSE(fs::is_symlink(f.installer_path())) << c.name;
    EXPECT_EQ(test_support::read_file(f.installer_path()), f.installer) << c.name;
    EXPECT_EQ(f.asset_gets(), 1u) << c.name;
    if (fs::exists(f.dir.path() / "elsewhere.exe")) {
      EXPECT_EQ(test_support::read_file(f.dir.path() / "elsewhere.exe"), f.installer);
    }
  }
}

TEST(InstallerDownload, ABodyOfAnotherSizeLeavesNoFile) {
  for (const int delta : {-1, 1, 1000}) {
    UpdateFixture f;
    f.sim.add_path_file(f.artifact(), installer_bytes(f.installer.size() + delta));
    EXPECT_EQ(outcome(f.download()), kInstallerSizeMismatch) << delta;
    EXPECT_FALSE(fs::exists(f.partial_path())) << delta;
    EXPECT_FALSE(fs::exists(f.installer_path())) << delta;
  }
  // The right size with other bytes is moved into place, fails the check and is replaced next time.
  UpdateFixture f;
  f.sim.add_path_file(f.artifact(), std::string(f.installer.size(), 'x'));
  EXPECT_EQ(outcome(f.download()), kInstallerHashMismatch);
  f.sim.add_path_file(f.artifact(), f.installer);
  EXPECT_TRUE(f.download());
}

TEST(InstallerDownload, AddressChecks) {
  UpdateFixture f;
  struct Case {
    std::string authority;
    bool accepted;
  };
  const std::string origin = f.sim.origin();
  const std::string port = std::to_string(f.sim.port());
  for (const auto& c : {Case{origin + "///", true}, Case{"http://localhost:" + port, true},
                        Case{"http://example.com", false}, Case{"https://a.example/?q=1", false},
                        Case{"https://user@a.example", false}, Case{"https://a.example/#top", false},
                        Case{"not a url", false}, Case{"ftp://127.0.0.1", false}}) {
    // Each accepted address is asked for the installer's address, not answered by the file of the last.
    fs::remove(f.installer_path());
    const auto result = f.download(c.authority);
    if (c.accepted) {
      EXPECT_TRUE(result) << c.authority << ": " << result.error();
    } else {
      EXPECT_EQ(outcome(result), kAuthorityInvalid) << c.authority;
    }
  }

  struct SignCase {
    platform_sim::ScriptedAnswer answer;
    std::string_view message;
  };
  auto dropped = platform_sim::scripted(200, "{}");
  dropped.drop_connection = true;
  const SignCase sign_cases[] = {
      {platform_sim::scripted(401, R"({"detail":"unknown"})"), kSignRefused},
      {platform_sim::scripted(200, "not json"), kSignAnswerInvalid},
      {platform_sim::scripted(200, R"({"signedUrl":5})"), kSignAnswerInvalid},
      {platform_sim::scripted(200, R"({"url":"x"})"), kSignAnswerInvalid},
      {platform_sim::scripted(200, R"({"signedUrl":"http://127.0.0.1:)" + port + R"(/assets/f1"})" + std::string(1, '\0') + "x"),
       kSignAnswerInvalid},
      {dropped, kSignAnswerInvalid},
      {platform_sim::scripted(200, R"({"signedUrl":"http://example.com/assets/f1"})"), kSignedAddressInvalid},
      {platform_sim::scripted(200, R"({"signedUrl":"http://user@127.0.0.1:)" + port + R"(/assets/f1"})"), kSignedAddressInvalid},
      {platform_sim::scripted(200, R"({"signedUrl":"/assets/f1"})"), kSignedAddressInvalid},
  };
  for (const auto& c : sign_cases) {
    UpdateFixture g;
    g.sim.script("POST", "/v1/fss/sign", c.answer);
    EXPECT_EQ(outcome(g.download()), c.message) << c.answer.body;
    EXPECT_EQ(g.asset_gets(), 0u);
  }
  // Nobody answers at all.
  fs::remove(f.installer_path());
  EXPECT_EQ(outcome(f.download("http://127.0.0.1:1")), kSignNotAnswered);
}

TEST(InstallerDownload, AnswersOfTheAssetHost) {
  struct Case {
    platform_sim::AssetFault fault;
    std::string_view message;
  };
  for (const auto& c : {Case{platform_sim::AssetFault::kExpired403, kDownloadRefused},
                        Case{platform_sim::AssetFault::kDropConnection, kDownloadInterrupted}}) {
    UpdateFixture f;
    f.sim.push_asset_fault(c.fault);
    EXPECT_EQ(outcome(f.download()), c.message);
    EXPECT_FALSE(fs::exists(f.installer_path()));
  }
  // A query in the signed address is fine: the simulator's addresses all carry one.
  UpdateFixture f;
  EXPECT_TRUE(f.download());
}

TEST(InstallerDownload, ASlowButSteadyDownloadOutlastsTheSigningClientsLimit) {
  UpdateFixture f;
  // The signing client gives up on any exchange after 1.5 s; the installer takes about four and never
  // pauses for as long as the stall limit.
  f.context.http = std::make_shared<services::HttpClient>(services::HttpClientOptions{1500ms, 1500ms});
  f.context.rate_window = 1000ms;
  f.sim.set_asset_pace(0ms, f.installer.size() / 20, 200ms);
  const auto path = f.download();
  EXPECT_TRUE(path) << path.error();

  // A host that sends nothing for a whole window is given up.
  UpdateFixture g;
  g.context.rate_window = 300ms;
  g.sim.hold_asset_answers();
  EXPECT_EQ(outcome(g.download()), kDownloadNotAnswered);
  g.sim.release_asset_answers();
}

TEST(InstallerDownload, ARateFloorRunsFromTheFirstByteOfTheBodyOverEverySpanOfItsWindow) {
  struct Case {
    const char* name;
    std::chrono::milliseconds delay;  // before the body, after the head
    std::size_t chunk;
    std::chrono::milliseconds pause;
    std::string_view message;  // empty: the installer arrives
  };
  // A window of 800 ms with a floor of 64 KiB/s: 51.2 KiB in every span of 800 ms once the body has begun.
  constexpr std::size_t size = UpdateFixture::kInstallerSize;
  const Case cases[] = {
      // Three quarters of the window pass before the body; it then comes at about three times the floor, in
      // chunks few enough that a loaded machine's late wake-ups keep it above (its first 200 ms bring 48 KiB,
      // short of a floor counted from the request).
      {"a late body above the floor", 600ms, 12 * 1024, 60ms, ""},
      {"a body that has not begun a window after the request", 1600ms, 0, 0ms, kDownloadInterrupted},
      // Far above the floor on average, but silent for longer than the window after its first quarter.
      {"bursts with silences longer than the window", 0ms, size / 4, 1600ms, kDownloadInterrupted},
  };
  for (const auto& c : cases) {
    UpdateFixture f;
    f.context.rate_window = 800ms;
    f.context.minimum_rate = 64 * 1024;
    f.sim.set_asset_pace(c.delay, c.chunk, c.pause);
    const auto result = f.download();
    if (c.message.empty()) {
      EXPECT_TRUE(result) << c.name << ": " << result.error();
      continue;
    }
    EXPECT_EQ(outcome(result), c.message) << c.name;
    // Given up in the first silence, not at the end of a window that began with the request.
    EXPECT_EQ(fs::file_size(f.partial_path()), c.chunk == 0 ? 0 : size / 4) << c.name;
  }
}

TEST(InstallerDownload, ATrickleIsGivenUpAndNeitherAStartNorASecondDownloadWaitsLonger) {
  UpdateFixture f;
  // Long enough that the first is surely still running when the start has answered.
  f.context.rate_window = 3000ms;
  // A hundred bytes a second: never silent, but far below the floor; the installer would take an hour.
  f.sim.set_asset_pace(0ms, 1, 10ms);
  auto first = std::async(std::launch::async, [&] { return f.download(); });
  ASSERT_TRUE(f.sim.wait_for_requests(2, 30s));  // its signing request and its GET
  // The GET is recorded before its answer takes the pace: only bytes in the partial file show that the
  // trickle has begun, so that the pace set for the second below cannot reach the first.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  std::error_code error;
  while (fs::file_size(f.partial_path(), error) == 0 || error) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(10ms);
  }
  // The start looks at the file that is there, whatever the download is doing.
  EXPECT_EQ(start_launcher_installer_task(f.context.updates_dir, f.manifest, "/opt/x", 1),
            std::unexpected(std::string(kInstallerMissing)));
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);

  auto second = std::async(std::launch::async, [&] { return f.download(); });
  // The second waits for its turn before it asks for an address of 30 s ...
  EXPECT_FALSE(f.sim.wait_for_requests(3, 300ms)) << "the second asked for its address before its turn";
  // ... and its turn comes later than that on the platform's clock: the first's window is longer than the
  // address's lifetime, as the real one (a minute) is.
  f.sim.advance_clock(31s);
  f.sim.set_asset_pace(0ms);
  EXPECT_EQ(outcome(first.get()), kDownloadInterrupted);
  // The second waited for the first to give up, then fetched the installer itself.
  const auto b = second.get();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(test_support::read_file(f.installer_path()), f.installer);
  EXPECT_EQ(f.asset_gets(), 2u);
  EXPECT_EQ(f.sim.requests_to("/v1/fss/sign").size(), 2u);
}

TEST(InstallerDownload, TwoDownloadsOfOneManifestTakeTurns) {
  UpdateFixture f;
  f.sim.hold_asset_answers();
  auto first = std::async(std::launch::async, [&] { return f.download(); });
  ASSERT_TRUE(f.sim.wait_for_requests(2, 30s));  // the first one's signing request and its GET
  auto second = std::async(std::launch::async, [&] { return f.download(); });
  // The second waits for the first before it asks for its address.
  EXPECT_FALSE(f.sim.wait_for_requests(3, 300ms));
  f.sim.release_asset_answers();
  const auto a = first.get();
  const auto b = second.get();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(*a, *b);
  // The second found the first one's file and did not truncate or replace it.
  EXPECT_EQ(f.asset_gets(), 1u);
  EXPECT_EQ(test_support::read_file(f.installer_path()), f.installer);
}

TEST(InstallerDownload, ManifestFaultsStopBeforeAnyRequest) {
  UpdateFixture f;
  f.manifest.fields.notes += " ";
  EXPECT_EQ(outcome(f.download()), kPayloadMismatch);
  EXPECT_TRUE(f.sim.requests().empty());
}

TEST(InstallerDownload, AnUpperCaseHashNamesTheFileAsGiven) {
  UpdateFixture f;
  auto fields = platform_sim::launcher_manifest_fields({});
  fields["size"] = f.installer.size();
  std::string upper = base::sha256_hex(f.installer);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  fields["sha256"] = upper;
  auto signed_manifest = platform_sim::sign_launcher_manifest(fields, platform_sim::test_update_private_key());
  ASSERT_TRUE(signed_manifest);
  f.manifest = *parse_launcher_manifest(nlohmann::json::parse(signed_manifest->dump()));
  const auto path = f.download();
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(fs::path(*path).filename().string(), "0.3.0-" + upper + ".exe");
}

}  // namespace
}  // namespace launcher::update
