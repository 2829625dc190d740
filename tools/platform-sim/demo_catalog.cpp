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

void load_demo_catalog(PlatformSim& sim) {
  auto release = add_release(sim, "demo-physics-lab", "rel-2024.1", "1.0.0", pseudo_random_bytes(3 << 20, 1), 1 << 20);
  const std::string manual = "%PDF-1.4\n% demonstration manual\n";
  sim.add_release_file("demo-physics-lab", "rel-2024.1", "manual", manual);
  release["release"]["resources"].push_back(artifact("manual", "manual", "manual.pdf", manual));
  sim.set_release("demo-physics-lab", release);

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
}

}  // namespace platform_sim
