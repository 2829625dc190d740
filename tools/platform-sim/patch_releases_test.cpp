/*
 * Tests that the simulator's patch releases describe and deliver a patch that works on the base
 * release's files. A Fixture starts a PlatformSim and registers a session whose device key signs
 * every request. Its helpers fetch the current release answer and download release files through
 * signed addresses. The first test adds a base release, then one patch release per patch fault.
 * For each, it downloads the patch and both file lists, applies the patch to a folder written from
 * the base payload, and compares the result with the target list. The other tests check the demo
 * catalogue's patch sizes and entry programs, and the control call that makes patch releases.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>

#include "base/sha256.hpp"
#include "launcher/services/device_key.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/waits.hpp"
#include "tools/hpatchz/folder_patch.hpp"
#include "tools/platform-sim/platform_sim.hpp"

namespace platform_sim {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Members are initialised in declaration order: secrets before key, which stores into it, and sim
// before client, which needs the port sim has bound.
struct Fixture {
  PlatformSim sim;
  std::shared_ptr<platform::MemorySecretStore> secrets = std::make_shared<platform::MemorySecretStore>();
  launcher::services::DeviceKey key{{std::make_shared<launcher::services::SecretKeyStore>(secrets)}};
  httplib::Client client{"127.0.0.1", sim.port()};

  Fixture() {
    // The session ties the bearer token "token" to the device "device" and to this key's public
    // text, so the simulator accepts requests that proof signs.
    sim.add_session({"token", "user", "device", key.public_key_text().value()});
    // Making a patch release builds its files and patch while the call waits, several times slower in a
    // sanitizer build.
    client.set_read_timeout(test_support::scaled(std::chrono::seconds(30)));
  }

  // Signs "request\ndevice\n<method>\n<path>\n<seconds>" with the device key and sends the same
  // seconds as the timestamp header. For example, GET of /v1/games/g/resources at second 100 signs
  // "request\ndevice\nGET\n/v1/games/g/resources\n100". The path must be exactly the one
  // requested, so callers pass it twice.
  httplib::Headers proof(const std::string& method, const std::string& path) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string text = "request\ndevice\n" + method + "\n" + path + "\n" + std::to_string(seconds);
    return {{"Authorization", "Bearer token"},
            {"X-Device-Timestamp", std::to_string(seconds)},
            {"X-Device-Signature", key.sign(text).value()}};
  }
  Json current_release(const std::string& game) {
    const std::string path = "/v1/games/" + game + "/resources";
    auto answer = client.Get(path, proof("GET", path));
    // A failed fetch records a test failure and yields a null Json instead of stopping the test.
    EXPECT_TRUE(answer && answer->status == 200);
    return answer ? Json::parse(answer->body) : Json();
  }
  // The bytes of a release file, fetched through a signed address as the launcher does.
  std::string file(const std::string& game, const std::string& release, const std::string& resource) {
    // Asks for an address that is valid for 30 seconds, for the same purpose the launcher names
    // when it downloads a resource.
    const Json body = {{"gameId", game}, {"releaseId", release}, {"resourceId", resource},
                       {"purpose", "resource-download"}, {"ttlSeconds", 30}};
    auto signed_answer = client.Post("/v1/fss/sign", proof("POST", "/v1/fss/sign"), body.dump(), "application/json");
    EXPECT_TRUE(signed_answer && signed_answer->status == 200) << resource;
    // On refusal, returns an empty string, so callers that parse it as JSON fail loudly.
    if (!signed_answer || signed_answer->status != 200) return "";
    const std::string url = Json::parse(signed_answer->body)["signedUrl"];
    auto bytes = client.Get(url.substr(sim.origin().size()));
    EXPECT_TRUE(bytes && bytes->status == 200);
    return bytes ? bytes->body : "";
  }
};

// The base release at 1.0.0 has three files: an executable entry script, a 20,000-byte table that
// gives the patch something to diff, and a small text file.
inno_standin::InstallerPayload base_payload() {
  inno_standin::InstallerPayload payload;
  payload.app_id = "{patch-game}";
  payload.version = "1.0.0";
  payload.files = {{"bin/app", "#!/bin/sh\necho 1.0.0\n", 0755},
                   {"data/table.bin", std::string(20'000, 't'), 0644},
                   {"data/notes.txt", "notes", 0644}};
  return payload;
}

// Only the contents matter here, because held compares sizes and hashes, not file modes.
void write_files(const fs::path& folder, const inno_standin::InstallerPayload& payload) {
  for (const auto& file : payload.files) {
    fs::create_directories((folder / file.path).parent_path());
    std::ofstream(folder / file.path, std::ios::binary) << file.content;
  }
}

// What the folder holds, as a files.json lists it: path → "size sha256".
std::map<std::string, std::string> listed(const Json& files_json) {
  std::map<std::string, std::string> out;
  for (const auto& file : files_json["files"]) {
    // Each value is "<size> <sha256>", in the same form held builds, so the two maps can be
    // compared directly.
    out[file["relativePath"]] = std::to_string(file["size"].get<std::uint64_t>()) + " " + file["sha256"].get<std::string>();
  }
  return out;
}
// Lists every regular file under the folder by its relative path; directories are skipped. The
// maps are equal only when every path, size and hash agree.
std::map<std::string, std::string> held(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    out[fs::relative(entry.path(), folder).string()] = std::to_string(bytes.size()) + " " + base::sha256_hex(bytes);
  }
  return out;
}

// Each patch is applied with the folder-patch library to the base release's files, as the launcher's tool
// would, and its output compared with the release's installed-files list.
TEST(PatchReleases, PatchesAndTheirFaults) {
  Fixture f;
  test_support::TempDir dir;
  const auto base = base_payload();
  add_installable_release(f.sim, "patch-game", "rel-1", base, "bin/app");
  write_files(dir.path() / "base", base);

  // kMatches means the patched folder equals the target list, kRefused means applying fails,
  // kDiffers means the folder does not match the list, and kHasLog means an uninstaller log
  // appears in the output.
  enum class Output { kMatches, kRefused, kDiffers, kHasLog };
  struct Case {
    PatchFault fault;
    Output output;
  };
  // Gives every case its own release id, so that every patch release is added fresh and becomes
  // the current one.
  int serial = 0;
  // The wrong-format and wrong-to-version faults change only the patch's metadata, so their output
  // still matches. The other-base fault must be refused as a mismatch of the old files.
  for (const auto c : {Case{PatchFault::kNone, Output::kMatches}, Case{PatchFault::kWrongFormat, Output::kMatches},
                       Case{PatchFault::kWrongToVersion, Output::kMatches}, Case{PatchFault::kOtherBase, Output::kRefused},
                       Case{PatchFault::kOutputDiffers, Output::kDiffers},
                       Case{PatchFault::kProducesUninstallerLog, Output::kHasLog}}) {
    const std::string release = "rel-next-" + std::to_string(++serial);
    SCOPED_TRACE(release);
    const PatchOffer offer{"rel-1", c.fault};
    // The patch release is version 2.0.0 of the base payload, with one patch offer from rel-1 that
    // carries this case's fault.
    add_patch_release(f.sim, "patch-game", release, next_version(base, "2.0.0", "bin/app"), "bin/app", std::span(&offer, 1));

    const Json answer = f.current_release("patch-game");
    // Adding the patch release makes it the game's current release.
    ASSERT_EQ(answer["releaseId"], release);
    const Json& r = answer["release"];
    ASSERT_EQ(r["patches"].size(), 1u);
    const Json& patch = r["patches"][0];
    EXPECT_EQ(patch["format"], c.fault == PatchFault::kWrongFormat ? "hdiffpatch-wd-v4" : "hdiffpatch-wd-v5");
    EXPECT_EQ(patch["toolVersion"], "5.1.1");
    EXPECT_EQ(patch["fromVersion"], "1.0.0");
    // Only the wrong-to-version fault makes the patch's toVersion disagree with the release's
    // application version.
    EXPECT_EQ(patch["toVersion"] == r["applicationVersion"], c.fault != PatchFault::kWrongToVersion);
    EXPECT_TRUE(r["installedFiles"]["resourceId"].get<std::string>().starts_with("files-"));
    EXPECT_TRUE(patch["baseFiles"]["resourceId"].get<std::string>().starts_with("files-"));
    // The base files' hash appears twice in the answer, and both copies must agree.
    EXPECT_EQ(patch["baseFilesSha256"], patch["baseFiles"]["sha256"]);

    const std::string patch_bytes = f.file("patch-game", release, patch["resourceId"]);
    EXPECT_EQ(base::sha256_hex(patch_bytes), patch["sha256"]);
    EXPECT_EQ(patch["size"], patch_bytes.size());
    EXPECT_EQ(patch["pieces"].size(), 1u);
    const Json base_files = Json::parse(f.file("patch-game", release, patch["baseFiles"]["resourceId"]));
    EXPECT_EQ(base_files["applicationVersion"], "1.0.0");
    // The base files list must describe exactly the folder written from the base payload, because
    // the patch is applied to that folder.
    EXPECT_EQ(listed(base_files), held(dir.path() / "base"));
    const Json target_files = Json::parse(f.file("patch-game", release, r["installedFiles"]["resourceId"]));
    EXPECT_EQ(target_files["applicationVersion"], "2.0.0");

    const fs::path patch_file = dir.path() / (release + ".patch");
    std::ofstream(patch_file, std::ios::binary) << patch_bytes;
    const fs::path out = dir.path() / release;
    // Applies the patch to a copy of the base folder, writing the result to a new folder named
    // after the release, just as the launcher's tool would.
    const auto applied = tools::hpatch::apply_folder_patch(dir.path() / "base", patch_file, out);
    if (c.output == Output::kRefused) {
      ASSERT_FALSE(applied);
      EXPECT_EQ(applied.error().cause, tools::hpatch::ApplyFailure::kOldFileMismatch);
      // A refused patch leaves no output to check.
      continue;
    }
    ASSERT_TRUE(applied) << applied.error().message;
    // Each folder is compared with the target list, not with the payload, so a patch whose output
    // differs from its own list is caught.
    EXPECT_EQ(held(out) == listed(target_files), c.output != Output::kDiffers);
    EXPECT_EQ(held(out).contains("unins000.dat"), c.output == Output::kHasLog);
  }
}

// The entry program of a payload.
std::string entry_program(const inno_standin::InstallerPayload& payload, std::string_view entry) {
  for (const auto& file : payload.files) {
    if (file.path == entry) return file.content;
  }
  return "";
}

// Every later version runs what 1.0.0 ran, only its version line differs.
TEST(PatchReleases, DemoOffersASmallPatchThenOneTooLargeAndKeepsItsProgram) {
  Fixture f;
  load_demo_catalog(f.sim);
  EXPECT_EQ(f.current_release("demo-physics-lab")["releaseId"], "rel-2024.1");
  const auto first = f.sim.installable("demo-physics-lab", "rel-2024.1");
  ASSERT_TRUE(first);
  const std::string program = entry_program(first->payload, "bin/physics-lab");
  // The first demo release's entry is a shell script whose second line runs a quoted command; the
  // rest of the script is kept as the command.
  ASSERT_TRUE(program.starts_with("#!/bin/sh\nexec '")) << program;
  const std::string command = program.substr(program.find('\n') + 1);
  struct Case {
    const char* release;
    const char* from;
    bool under_60_percent;
  };
  // rel-2024.2 patches from 1.0.0 and must be small; rel-2024.3 patches from 1.1.0 and must reach
  // at least 60 percent of the full download.
  for (const auto& c : {Case{"rel-2024.2", "1.0.0", true}, Case{"rel-2024.3", "1.1.0", false}}) {
    ASSERT_TRUE(f.sim.set_current_release("demo-physics-lab", c.release));
    const Json r = f.current_release("demo-physics-lab")["release"];
    ASSERT_EQ(r["patches"].size(), 1u) << c.release;
    const auto patch_size = r["patches"][0]["size"].get<std::uint64_t>();
    const auto full_size = r["resources"][0]["size"].get<std::uint64_t>();
    EXPECT_EQ(r["patches"][0]["fromVersion"], c.from);
    // Integer form of "patch < 60% of full": a patch of 50 against a full size of 100 gives 500 <
    // 600, which is true.
    EXPECT_EQ(patch_size * 10 < full_size * 6, c.under_60_percent) << patch_size << " of " << full_size;
    if (c.under_60_percent) {
      // For the small case, the patch must also be under 10 percent of the full size.
      EXPECT_LT(patch_size * 10, full_size);  // well under
    }
    EXPECT_EQ(r["installation"]["entryExecutable"], "bin/physics-lab");
    const auto made = f.sim.installable("demo-physics-lab", c.release);
    ASSERT_TRUE(made);
    // Each later entry program is the shebang, a "# version" line with the release's own version,
    // and then the first release's command unchanged.
    EXPECT_EQ(entry_program(made->payload, "bin/physics-lab"),
              "#!/bin/sh\n# version " + r["applicationVersion"].get<std::string>() + "\n" + command);
  }
}

// Drives the control route /__sim/releases/patch directly, without device signatures, since the
// simulator does not record control requests.
TEST(PatchReleases, ControlCallMakesAPatchRelease) {
  Fixture f;
  add_installable_release(f.sim, "patch-game", "rel-1", base_payload(), "bin/app");
  const auto post = [&](const Json& body) { return f.client.Post("/__sim/releases/patch", body.dump(), "application/json"); };
  auto made = post({{"gameId", "patch-game"}, {"releaseId", "rel-2"}, {"version", "1.1.0"},
                    {"fromReleaseId", "rel-1"}, {"fault", "wrong-to-version"}});
  ASSERT_TRUE(made && made->status == 200) << (made ? made->body : "");
  const Json r = f.current_release("patch-game")["release"];
  EXPECT_EQ(r["applicationVersion"], "1.1.0");
  EXPECT_EQ(r["patches"][0]["toVersion"], "1.1.0-other");
  // A release made this way is a base for the next one.
  made = post({{"gameId", "patch-game"}, {"releaseId", "rel-3"}, {"version", "1.2.0"}, {"fromReleaseId", "rel-2"}});
  EXPECT_TRUE(made && made->status == 200);

  // An unknown fault name is refused with 400, and an unknown base release with 404.
  for (const auto& [body, status] : {std::pair{Json{{"gameId", "patch-game"}, {"releaseId", "r"}, {"version", "9"},
                                                    {"fromReleaseId", "rel-1"}, {"fault", "unknown"}}, 400},
                                     std::pair{Json{{"gameId", "patch-game"}, {"releaseId", "r"}, {"version", "9"},
                                                    {"fromReleaseId", "none"}}, 404}}) {
    auto refused = post(body);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, status) << body.dump();
  }
}

}  // namespace
}  // namespace platform_sim
