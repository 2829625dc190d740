// Demonstration materials for the pages: a content description of the physics lab with a playable video
// and its poster, a picture, and a one-page manual of one solid colour that any PDF viewer shows.
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "base/sha256.hpp"
#include "tools/platform-sim/platform_sim.hpp"

// Declared here so `posix_spawnp` below hands the child this process's own environment, including
// the PATH it searches for `gst-launch-1.0`.
extern char** environ;

namespace platform_sim {
namespace {

// Three seconds of test picture as VP8 in WebM, made with GStreamer when it is installed; empty otherwise.
std::string make_video() {
  // `mkdtemp` replaces the trailing X's in place and creates the folder; if that fails, the empty
  // result makes the caller fall back to generated bytes.
  char folder[] = "/tmp/platform-sim-video-XXXXXX";
  if (mkdtemp(folder) == nullptr) return {};
  const std::string file = std::string(folder) + "/intro.webm";
  const std::string location = "location=" + file;
  // 90 buffers at 30 frames per second give the three seconds; each "!" links two pipeline
  // elements, the file is written inside the temporary folder, and the list ends with nullptr as
  // `posix_spawnp` requires.
  const char* argv[] = {"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=90", "!",
                        "video/x-raw,width=320,height=180,framerate=30/1", "!", "vp8enc", "deadline=1", "!",
                        "webmmux", "!", "filesink", location.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout and stderr go to /dev/null so GStreamer output does not mix with the
  // simulator's.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, "gst-launch-1.0", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // Short-circuiting means `waitpid` runs only for a started child, and the file is read only
  // after a normal exit with status 0; a signal or nonzero status leaves `bytes` empty.
  const bool made = spawned == 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::string bytes;
  if (made) {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::error_code ignored;
  // The folder is removed whether or not the pipeline succeeded; the error_code overload keeps a
  // failed removal from throwing.
  std::filesystem::remove_all(folder, ignored);
  return bytes;
}

// The fixed seed 7 gives the same bytes, size and hash on every run.
std::string stand_in_bytes(std::size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random() & 0xff);
  return bytes;
}

// A 640×360 SVG with a diagonal gradient from `top` to `bottom`, a half-transparent ring and the
// caption; both colours and the caption are inserted as they are, so they must not contain XML
// markup characters.
std::string picture(const std::string& top, const std::string& bottom, const std::string& caption) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"640\" height=\"360\" viewBox=\"0 0 640 360\">"
         "<defs><linearGradient id=\"g\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"1\"><stop offset=\"0\" stop-color=\"" +
         top + "\"/><stop offset=\"1\" stop-color=\"" + bottom +
         "\"/></linearGradient></defs><rect width=\"640\" height=\"360\" fill=\"url(#g)\"/>"
         "<circle cx=\"470\" cy=\"170\" r=\"90\" fill=\"none\" stroke=\"#ffffff\" stroke-opacity=\"0.5\" stroke-width=\"6\"/>"
         "<text x=\"40\" y=\"320\" font-size=\"30\" fill=\"#ffffff\" font-family=\"sans-serif\">" +
         caption + "</text></svg>";
}

// Size and hash are computed from the exact bytes given, so the same string must also be stored
// with `add_content_file`.
nlohmann::ordered_json asset(const std::string& id, const std::string& type, int order, const std::string& bytes,
                             const std::string& mime) {
  return {{"assetId", id}, {"type", type}, {"sortOrder", order}, {"size", bytes.size()},
          {"sha256", base::sha256_hex(bytes)}, {"mimeType", mime}};
}

}  // namespace

// `rgb` is three numbers from 0 to 1 for the `rg` fill operator, and the one page is 595×842
// points, filled completely by `re f`.
std::string one_colour_pdf(const std::string& rgb) {
  const std::string content = rgb + " rg 0 0 595 842 re f\n";
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
  };
  std::string pdf = "%PDF-1.4\n";
  std::string xref = "xref\n0 5\n0000000000 65535 f \n";
  for (std::size_t i = 0; i < std::size(objects); ++i) {
    char entry[32];
    // Each entry is the byte offset where object i+1 starts, which is `pdf.size()` before it is
    // appended, in exactly 20 bytes; for example the first object follows the 9-byte header,
    // giving "0000000009 00000 n \n".
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", pdf.size());
    xref += entry;
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  // `startxref` must hold the byte offset of the "xref" keyword, which comes right after the last
  // object.
  const std::size_t xref_at = pdf.size();
  return pdf + xref + "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
}

void add_demo_materials(PlatformSim& sim) {
  const std::string game = "demo-physics-lab";
  const std::string content_id = "content-physics-1";
  std::string video = make_video();
  // `playable` is true only when GStreamer produced a file; otherwise 256 KiB of seeded bytes keep
  // the asset downloadable, and the title marks the difference.
  const bool playable = !video.empty();
  if (!playable) video = stand_in_bytes(256 << 10);
  const std::string poster = picture("#1d4ed8", "#0f172a", "Introduction");
  const std::string scene = picture("#0e7490", "#1e293b", "Optics bench");
  const std::string manual = one_colour_pdf("0.13 0.55 0.33");
  // Pointers avoid copying the video; every string they point to outlives the loop.
  const std::pair<std::string, const std::string*> files[] = {
      {"intro-video", &video}, {"intro-poster", &poster}, {"scene-1", &scene}, {"lab-manual", &manual}};
  // These file ids must match the `assetId` values in the description set below, or the assets
  // cannot be downloaded.
  for (const auto& [id, bytes] : files) sim.add_content_file(game, content_id, id, *bytes);
  auto intro = asset("intro-video", "video", 0, video, "video/webm");
  intro["title"] = playable ? "实验导入演示" : "实验导入演示（示意数据）";
  intro["posterAssetId"] = "intro-poster";
  // The sort orders 0 to 3 put the video, poster, scene and manual in that order.
  auto guide = asset("lab-manual", "manual", 3, manual, "application/pdf");
  guide["title"] = "实验操作手册";
  sim.set_content(game, {{"gameId", game},
                         {"contentId", content_id},
                         {"status", "published"},
                         {"manifest", {{"description", "在虚拟实验室中完成力学与光学实验：搭建光路、测量焦距、记录并分析数据。"}}},
                         {"isActive", true},
                         {"importedAt", "2024-01-01T00:00:00Z"},
                         {"updatedAt", "2024-01-01T00:00:00Z"},
                         {"assets",
                          {intro, asset("intro-poster", "video-poster", 1, poster, "image/svg+xml"),
                           asset("scene-1", "image", 2, scene, "image/svg+xml"), guide}}});
}

}  // namespace platform_sim
