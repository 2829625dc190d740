#include <random>

#include "base/sha256.hpp"
#include "tools/platform-sim/platform_sim.hpp"

namespace platform_sim {
namespace {

std::string pseudo_random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random() & 0xff);
  return bytes;
}

nlohmann::ordered_json artifact(const std::string& id, const std::string& type, const std::string& path,
                                const std::string& bytes) {
  return {{"resourceId", id}, {"type", type}, {"relativePath", path}, {"size", bytes.size()},
          {"sha256", base::sha256_hex(bytes)}, {"required", type == "installer"}};
}

// The program of the demonstration game that installs: it starts the test application, which speaks the
// launch protocol (handshake, two operation records) and runs until the launcher closes, or about 30 s.
std::string demo_application_program() {
  std::string quoted;
  for (const char c : std::string_view(DEMO_APPLICATION_PROGRAM)) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return "#!/bin/sh\nexec '" + quoted + "' \"$@\"\n";
}

// A small application for the stand-in installer: its program, a data file, and the installer's exit code.
inno_standin::InstallerPayload demo_payload(const std::string& app_id, int exit_code,
                                            std::string program = "#!/bin/sh\necho 'demonstration application'\n") {
  inno_standin::InstallerPayload payload;
  payload.app_id = app_id;
  payload.version = "1.0.0";
  const std::string name = app_id.substr(6, app_id.size() - 7);  // "{demo-physics-lab}" → "physics-lab"
  payload.files = {{"bin/" + name, std::move(program), 0755},
                   {"data/levels.json", pseudo_random_bytes(64 << 10, 3), 0644}};
  payload.exit_code = exit_code;
  return payload;
}

}  // namespace

nlohmann::ordered_json add_release(PlatformSim& sim, const std::string& game_id, const std::string& release_id,
                                   const std::string& version, const std::string& installer, std::size_t piece_size) {
  const std::string files_json =
      nlohmann::ordered_json{{"schemaVersion", 1}, {"applicationVersion", version}, {"files", nlohmann::json::array()}}.dump();
  auto setup = artifact("installer", "installer", "setup.exe", installer);
  setup["pieceSize"] = piece_size;
  setup["pieces"] = nlohmann::json::array();
  for (std::size_t at = 0; at < installer.size(); at += piece_size) {
    setup["pieces"].push_back(base::sha256_hex(std::string_view(installer).substr(at, piece_size)));
  }
  sim.add_release_file(game_id, release_id, "installer", installer);
  sim.add_release_file(game_id, release_id, "installed-files", files_json);
  nlohmann::ordered_json answer = {
      {"gameId", game_id},
      {"releaseId", release_id},
      {"release",
       {{"applicationVersion", version},
        {"releaseNotes", ""},
        {"update", {{"required", false}, {"allowLaunchWhileUpdateAvailable", true}}},
        {"installation", {{"installerType", "inno-setup"}, {"innoAppId", "{" + game_id + "}"}, {"entryExecutable", "bin/app"}}},
        {"installedFiles", artifact("installed-files", "files-manifest", "files.json", files_json)},
        {"resources", nlohmann::ordered_json::array({setup})},
        {"patches", nlohmann::ordered_json::array()}}}};
  sim.set_release(game_id, answer);
  return answer;
}

std::vector<Account> demo_accounts() {
  return {{"teacher01", "demo-pass-2024", "u-teacher01", "李老师", "物理与电子工程学院"},
          {"student01", "demo-pass-2024", "u-student01", "王同学", "机械工程学院"}};
}

namespace {

// A game of the catalog; `industry` and `major` place it on the course tree (major and course) under 本科
// unless `education` says otherwise.
nlohmann::ordered_json demo_game(const std::string& id, const std::string& name, const std::string& summary,
                                 const std::string& industry, const std::string& major, bool recommended,
                                 const std::string& education = "本科") {
  return {{"gameId", id},
          {"displayName", name},
          {"summary", {{"zh-CN", summary}, {"en", id}}},
          {"category", {{"education", education}, {"industry", industry}, {"major", major}}},
          {"deliveryType", "application"},
          {"version", "1.0.0"},
          {"isRecommended", recommended}};
}

void load_demo_store(PlatformSim& sim) {
  auto web_course = demo_game("demo-web-circuits", "在线电路实训", "在浏览器中完成的电路搭建实训。", "电子信息", "电路基础", false, "高职");
  web_course["deliveryType"] = "web_course";
  web_course["targetUrl"] = sim.origin() + "/web-courses/circuits/";
  sim.set_games({demo_game("demo-physics-lab", "物理虚拟实验室", "力学与光学的虚拟仿真实验。", "物理学", "大学物理实验", true),
                 demo_game("demo-chem-course", "化学安全实训", "实验室安全规范与操作演示。", "化学", "化学实验安全", false),
                 demo_game("demo-bio-lab", "生物显微观察", "显微镜操作与细胞观察。", "生物科学", "细胞生物学", false),
                 demo_game("demo-hidden-lab", "内部测试实验", "尚未公开的实验。", "物理学", "大学物理实验", false),
                 demo_game("demo-engine-sim", "发动机装配仿真", "发动机拆装与装配流程。", "机械工程", "机械设计基础", true),
                 demo_game("demo-optics-lab", "光学虚拟实验", "安装程序会报错的演示应用。", "物理学", "光学", false),
                 web_course});
  // In force, in force without a release, expired, hidden, a web course; the engine simulation is offered only
  // as a product.
  const nlohmann::ordered_json rights = {{{"gameId", "demo-physics-lab"}, {"status", "allowed"}},
                                         {{"gameId", "demo-chem-course"}, {"status", "allowed"}},
                                         {{"gameId", "demo-bio-lab"}, {"status", "allowed"}, {"expiresAt", "2024-06-30T16:00:00Z"}},
                                         {{"gameId", "demo-hidden-lab"}, {"status", "hidden"}},
                                         {{"gameId", "demo-web-circuits"}, {"status", "allowed"}},
                                         {{"gameId", "demo-optics-lab"}, {"status", "allowed"}}};
  for (const auto& account : demo_accounts()) {
    sim.add_account(account);
    sim.set_entitlements(account.user_id, rights);
  }
  sim.set_products({{{"productId", "p-engine-sim"}, {"gameId", "demo-engine-sim"}, {"status", "available"}},
                    {{"productId", "p-physics-lab"}, {"gameId", "demo-physics-lab"}, {"status", "available"}}});
  // The catalog file of the older platform, which the pages read through a signed address when /v1/games is
  // not offered.
  sim.add_path_file("/resource/Fennravel/LauncherProfileSample.json",
                    nlohmann::ordered_json{{"GameProfiles",
                                            {{{"GameName", "demo-physics-lab"}, {"DisplayName", "物理虚拟实验室（旧版目录）"}, {"IsRecommended", true}},
                                             {{"GameName", "demo-chem-course"}, {"DisplayName", "化学安全实训（旧版目录）"}}}}}
                        .dump());
  // The course tree: school type, major, course; every game above sits on it (`education`, `industry`, `major`).
  sim.set_course_categories(
      {{"schoolTypes",
        {{{"schoolTypeName", "本科"},
          {"majors",
           {{{"majorName", "物理学"}, {"courses", {{{"courseName", "大学物理实验"}}, {{"courseName", "光学"}}}}},
            {{"majorName", "机械工程"}, {"courses", {{{"courseName", "机械设计基础"}}}}},
            {{"majorName", "化学"}, {"courses", {{{"courseName", "化学实验安全"}}}}},
            {{"majorName", "生物科学"}, {"courses", {{{"courseName", "细胞生物学"}}}}}}}},
         {{"schoolTypeName", "高职"},
          {"majors", {{{"majorName", "电子信息"}, {"courses", {{{"courseName", "电路基础"}}}}}}}}}}});
}

}  // namespace

void load_demo_catalog(PlatformSim& sim) {
  load_demo_store(sim);
  const auto first = demo_payload("{demo-physics-lab}", 0, demo_application_program());
  auto release = add_installable_release(sim, "demo-physics-lab", "rel-2024.1", first, "bin/physics-lab");
  const std::string manual = "%PDF-1.4\n% demonstration manual\n";
  sim.add_release_file("demo-physics-lab", "rel-2024.1", "manual", manual);
  release["release"]["resources"].push_back(artifact("manual", "manual", "manual.pdf", manual));
  sim.set_release("demo-physics-lab", release);
  // Two later releases, offered once a test or the developer makes them current (POST /__sim/releases/current):
  // 1.1.0 with a direct patch from 1.0.0 far below 60 % of its installer, and 1.2.0, whose only patch (from
  // 1.1.0) carries a large new asset and reaches more than 60 %, so the full installer is needed. That asset
  // grows with the build's stand-in installer program, so 1.2.0 is made only once it is made current. Each
  // is made from the files of 1.0.0 as installed, so every version starts the test application.
  const auto second = next_version(first, "1.1.0", "bin/physics-lab");
  const PatchOffer from_first{"rel-2024.1"};
  add_patch_release(sim, "demo-physics-lab", "rel-2024.2", second, "bin/physics-lab", std::span(&from_first, 1));
  sim.add_release_maker("demo-physics-lab", "rel-2024.3", [&sim, second] {
    const PatchOffer from_second{"rel-2024.2"};
    add_patch_release(sim, "demo-physics-lab", "rel-2024.3", next_version(second, "1.2.0", "bin/physics-lab", true),
                      "bin/physics-lab", std::span(&from_second, 1));
  });
  sim.set_current_release("demo-physics-lab", "rel-2024.1");
  // Its installer fails with exit code 2, as a broken setup program would.
  add_installable_release(sim, "demo-optics-lab", "rel-2024.1", demo_payload("{demo-optics-lab}", 2), "bin/optics-lab");

  const std::string video = pseudo_random_bytes(512 << 10, 2);
  const std::string guide = "%PDF-1.4\n% demonstration course guide\n";
  sim.add_content_file("demo-chem-course", "content-1", "intro-video", video);
  sim.add_content_file("demo-chem-course", "content-1", "guide", guide);
  sim.set_content("demo-chem-course",
                  {{"gameId", "demo-chem-course"},
                   {"contentId", "content-1"},
                   {"status", "published"},
                   {"manifest", nlohmann::ordered_json::object()},
                   {"isActive", true},
                   {"importedAt", "2024-01-01T00:00:00Z"},
                   {"updatedAt", "2024-01-01T00:00:00Z"},
                   {"assets",
                    {{{"assetId", "intro-video"}, {"type", "video"}, {"sortOrder", 0}, {"size", video.size()},
                      {"sha256", base::sha256_hex(video)}, {"mimeType", "video/mp4"}, {"title", "Introduction"}},
                     {{"assetId", "guide"}, {"type", "manual"}, {"sortOrder", 1}, {"size", guide.size()},
                      {"sha256", base::sha256_hex(guide)}, {"mimeType", "application/pdf"}, {"title", "Course guide"}}}}});
  add_demo_materials(sim);
}

}  // namespace platform_sim
