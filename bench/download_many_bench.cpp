// Many small downloads through the launcher's engine into a folder: what each file costs beyond its bytes
// (the platform's description and signed address, database commits, flushes, the job's set-up). The platform
// simulator runs in this process; the files come from it, or from another server that serves the payload
// file's bytes for every /assets/ path. Prints one JSON line.
//
//   download_many_bench <folder> [files] [KiB per file] [--payload FILE --asset-origin URL]
//                       [--one-by-one | --from-page]
//
// All files are started at once and the engine runs as many jobs side by side as it allows, as a user's
// queue of downloads would; --one-by-one waits for each file before it starts the next, and --from-page
// starts them all together on the workers of the run time of asynchronous commands, as the page's calls are.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>

#include "base/sha256.hpp"
#include "launcher/download_engine/download_commands.hpp"
#include "launcher/download_engine/task_store.hpp"
#include "launcher/services/device_key.hpp"
#include "launcher/store/local_database.hpp"
#include "platform/secrets.hpp"
#include "shell/async_runtime.hpp"
#include "tools/platform-sim/platform_sim.hpp"

namespace de = launcher::download_engine;
namespace services = launcher::services;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  std::string payload_path, asset_origin;
  bool one_by_one = false, from_page = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--one-by-one") {
      one_by_one = true;
    } else if (arg == "--from-page") {
      from_page = true;
    } else if ((arg == "--payload" || arg == "--asset-origin") && i + 1 < argc) {
      (arg == "--payload" ? payload_path : asset_origin) = argv[++i];
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.empty() || positional.size() > 3 || payload_path.empty() != asset_origin.empty() ||
      (one_by_one && from_page)) {
    std::fprintf(stderr,
                 "usage: download_many_bench <folder> [files] [KiB per file] [--payload FILE --asset-origin URL] "
                 "[--one-by-one | --from-page]\n");
    return 2;
  }
  const std::filesystem::path folder = positional[0];
  const int files = positional.size() > 1 ? std::stoi(positional[1]) : 200;
  std::string bytes;
  if (!payload_path.empty()) {
    std::ifstream in(payload_path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  } else {
    const std::size_t size = (positional.size() > 2 ? std::stoul(positional[2]) : 1024) * 1024;
    bytes.resize(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  }

  auto secrets = std::make_shared<platform::MemorySecretStore>();
  services::DeviceKey key{{std::make_shared<services::SecretKeyStore>(secrets)}};
  platform_sim::PlatformSim sim;
  if (!asset_origin.empty()) sim.set_asset_origin(asset_origin);
  sim.add_session({"bench-token", "bench-user", "bench-device", key.public_key_text().value()});
  // When another server serves the bytes, the simulator keeps them once rather than once a release: copies
  // of every file would make most of the peak memory measured, which is the engine's.
  const auto first = platform_sim::add_release(sim, "game-0", "rel-1", "1.0", bytes, bytes.size());
  for (int i = 1; i < files; ++i) {
    const std::string game = "game-" + std::to_string(i);
    if (asset_origin.empty()) {
      platform_sim::add_release(sim, game, "rel-1", "1.0", bytes, bytes.size());
      continue;
    }
    auto answer = first;
    answer["gameId"] = game;
    sim.set_release(game, answer);
    sim.add_release_file(game, "rel-1", "installer", {});
  }

  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "state");
  auto connection = launcher::store::open_local_database(folder / "state");
  if (!connection) {
    std::fprintf(stderr, "database: %s\n", connection.error().message.c_str());
    return 1;
  }
  de::DownloadCommandContext context;
  context.runtime.download_dir = folder;
  context.runtime.resource_cache_dir = folder / "cache";
  context.runtime.engine = de::new_download_engine();
  context.store = std::make_shared<launcher::store::LocalStore>(std::move(*connection));
  context.log_dir = folder / "state" / "logs";
  context.proofs.sign = [&key](std::string_view payload) { return key.sign(payload); };
  context.events = [](const std::string&, const nlohmann::ordered_json&) -> std::expected<void, std::string> { return {}; };

  // Each start's own time is summed and the slowest kept: a start that waits for its connection shows there.
  std::mutex timing_mutex;
  Clock::duration starting{}, slowest_start{};
  const auto start_one = [&](int i) {
    const auto start_call = Clock::now();
    auto answer = de::start_download(context, {{sim.base_url(), "bench-token", "bench-device"}, "bench-user",
                                               "game-" + std::to_string(i), "rel-1", "installer"});
    const auto took = Clock::now() - start_call;
    std::lock_guard lock(timing_mutex);
    starting += took;
    slowest_start = std::max(slowest_start, took);
    if (!answer) std::fprintf(stderr, "start_download: %s\n", answer.error().message.c_str());
    return answer.has_value();
  };
  const auto started = Clock::now();
  if (from_page) {
    // As the page's calls arrive: all at once, each on a worker of the run time of asynchronous commands.
    std::atomic<bool> failed = false;
    {
      shell::AsyncRuntime runtime;
      for (int i = 0; i < files; ++i) {
        runtime.spawn([&, i] {
          if (!start_one(i)) failed = true;
        });
      }
    }
    if (failed) return 1;
  }
  for (int i = 0; i < files && !from_page; ++i) {
    if (!start_one(i)) return 1;
    if (one_by_one) context.runtime.engine->wait_until_idle(std::chrono::hours(1));
  }
  context.runtime.engine->wait_until_idle(std::chrono::hours(1));
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

  auto tasks = de::list_download_tasks(*context.store, "bench-user");
  const auto completed = tasks ? std::count_if(tasks->begin(), tasks->end(), [](const auto& t) { return t.state == "completed"; }) : 0;
  if (completed != files) {
    std::fprintf(stderr, "only %ld of %d downloads completed\n", static_cast<long>(completed), files);
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::cout << nlohmann::json{{"files", files}, {"bytes_per_file", bytes.size()}, {"seconds", seconds},
                              {"ms_per_file", seconds * 1000 / files},
                              {"start_download_ms_per_file", ms(starting) / files},
                              {"slowest_start_download_ms", ms(slowest_start)},
                              {"max_rss_kib", usage.ru_maxrss}}
                   .dump()
            << std::endl;
  std::filesystem::remove_all(folder);
  return 0;
}
