// One download through the launcher's engine, timed from start_download to the completed event, for
// bench/download.py. The simulator runs in this process and signs addresses that point at another server.
//
//   download_engine_bench <asset origin> <size> <sha256> <piece hashes file> <download folder> [piece bytes]
//
// The piece hashes file holds one hash a line (pieces of 16 MiB, or of the piece size given), or is empty for
// none. Prints one JSON line.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>

#include "launcher/download_engine/download_commands.hpp"
#include "launcher/download_engine/task_store.hpp"
#include "launcher/services/device_key.hpp"
#include "launcher/store/local_database.hpp"
#include "platform/secrets.hpp"
#include "tools/platform-sim/platform_sim.hpp"

namespace de = launcher::download_engine;
namespace services = launcher::services;
using Clock = std::chrono::steady_clock;

namespace {

// Empty lines are skipped, so an empty file gives no piece hashes and the artifact is sent without
// "pieces".
std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "usage: download_engine_bench <asset origin> <size> <sha256> <piece hashes> <folder> [piece bytes]\n");
    return 2;
  }
  const std::string origin = argv[1];
  const std::uint64_t size = std::stoull(argv[2]);
  const std::string sha256 = argv[3];
  const auto pieces = read_lines(argv[4]);
  const std::filesystem::path folder = argv[5];

  // The device key lives in memory only; its public key goes into the simulator's session, so the
  // proofs that key signs are accepted for "bench-token".
  auto secrets = std::make_shared<platform::MemorySecretStore>();
  services::DeviceKey key{{std::make_shared<services::SecretKeyStore>(secrets)}};
  platform_sim::PlatformSim sim;
  sim.set_asset_origin(origin);
  sim.add_session({"bench-token", "bench-user", "bench-device", key.public_key_text().value()});
  sim.add_release_file("bench-game", "rel-1", "payload", "");
  nlohmann::ordered_json artifact = {{"resourceId", "payload"}, {"type", "installer"}, {"relativePath", "payload.bin"},
                                     {"size", size}, {"sha256", sha256}};
  if (!pieces.empty()) artifact["pieces"] = pieces;
  if (argc == 7) artifact["pieceSize"] = std::stoull(argv[6]);
  sim.set_release("bench-game",
                  {{"releaseId", "rel-1"},
                   {"release",
                    {{"applicationVersion", "1.0"},
                     {"installation", {{"installerType", "inno-setup"}, {"innoAppId", "x"}, {"entryExecutable", "x"}}},
                     {"installedFiles", {{"resourceId", "files"}, {"relativePath", "f.json"}, {"size", 1}, {"sha256", sha256}}},
                     {"resources", nlohmann::ordered_json::array({artifact})},
                     {"patches", nlohmann::ordered_json::array()}}}});

  // The database and the logs sit in "state" below the download folder, beside the downloaded
  // file.
  std::filesystem::create_directories(folder / "state");
  auto connection = launcher::store::open_local_database(folder / "state");
  if (!connection) {
    std::fprintf(stderr, "database: %s\n", connection.error().message.c_str());
    return 1;
  }
  auto store = std::make_shared<launcher::store::LocalStore>(std::move(*connection));

  // Shared between the event callback and main, which reads them only after the engine is idle;
  // the mutex guards each access.
  std::mutex mutex;
  std::optional<Clock::time_point> all_pieces, finished;
  std::string final_state;
  de::DownloadCommandContext context;
  context.runtime.download_dir = folder;
  context.runtime.resource_cache_dir = folder / "cache";
  context.runtime.engine = de::new_download_engine();
  context.store = store;
  context.log_dir = folder / "state" / "logs";
  context.proofs.sign = [&key](std::string_view payload) { return key.sign(payload); };
  context.events = [&](const std::string& name, const nlohmann::ordered_json& payload) -> std::expected<void, std::string> {
    std::lock_guard lock(mutex);
    // The last progress event whose downloaded bytes equal the total marks the end of the
    // transfer; verification time is measured from here.
    if (name == de::kProgressEvent && payload["downloadedBytes"] == payload["totalBytes"]) all_pieces = Clock::now();
    if (name == de::kTaskStateEvent) {
      const std::string state = payload["task"]["state"];
      // Any state other than queued or downloading counts as the end, failed ones too; the final
      // state is checked after the engine is idle.
      if (state != "queued" && state != "downloading") {
        finished = Clock::now();
        final_state = state;
      }
    }
    return {};
  };

  // The clock starts before start_download, so the totals include fetching the release description
  // and the signed address from the simulator.
  const auto started = Clock::now();
  auto answer = de::start_download(context, {{sim.base_url(), "bench-token", "bench-device"}, "bench-user", "bench-game",
                                             "rel-1", "payload"});
  if (!answer) {
    std::fprintf(stderr, "start_download: %s\n", answer.error().message.c_str());
    return 1;
  }
  // The wait's result is not checked: a download that never ends shows up below as a missing or
  // different final state.
  context.runtime.engine->wait_until_idle(std::chrono::hours(1));

  // The usage covers the whole process, simulator included; ru_maxrss is the peak resident size in
  // KiB.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto cpu = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  std::lock_guard lock(mutex);
  // Both times are needed for the three figures, and only a completed download gives numbers worth
  // reporting.
  if (final_state != "completed" || !finished || !all_pieces) {
    std::fprintf(stderr, "the download ended %s\n", final_state.c_str());
    return 1;
  }
  // For example, a finish 10 s after start with all bytes at 8 s prints seconds 10,
  // transfer_seconds 8 and verify_seconds 2.
  std::cout << nlohmann::json{{"seconds", seconds(*finished - started)},
                              {"transfer_seconds", seconds(*all_pieces - started)},
                              {"verify_seconds", seconds(*finished - *all_pieces)},
                              {"user_seconds", cpu(usage.ru_utime)},
                              {"system_seconds", cpu(usage.ru_stime)},
                              {"max_rss_kib", usage.ru_maxrss}}
                   .dump()
            << std::endl;
  return 0;
}
