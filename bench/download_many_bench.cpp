// Many small downloads one after another through the launcher's engine, against the platform simulator in
// this process, into a folder on the disk: what each file costs beyond its bytes (database commits, flushes,
// the job's set-up). Prints one JSON line.
//
//   download_many_bench <folder> [files] [KiB per file]
#include <chrono>
#include <cstdio>
#include <iostream>

#include "base/sha256.hpp"
#include "launcher/store/local_database.hpp"
#include "launcher/download_engine/download_commands.hpp"
#include "launcher/services/device_key.hpp"
#include "platform/secrets.hpp"
#include "tools/platform-sim/platform_sim.hpp"

namespace de = launcher::download_engine;
namespace services = launcher::services;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: download_many_bench <folder> [files] [KiB per file]\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const int files = argc > 2 ? std::stoi(argv[2]) : 200;
  const std::size_t size = (argc > 3 ? std::stoul(argv[3]) : 1024) * 1024;

  auto secrets = std::make_shared<platform::MemorySecretStore>();
  services::DeviceKey key{{std::make_shared<services::SecretKeyStore>(secrets)}};
  platform_sim::PlatformSim sim;
  sim.add_session({"bench-token", "bench-user", "bench-device", key.public_key_text().value()});
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  for (int i = 0; i < files; ++i) platform_sim::add_release(sim, "game-" + std::to_string(i), "rel-1", "1.0", bytes, size);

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

  const auto started = Clock::now();
  for (int i = 0; i < files; ++i) {
    auto answer = de::start_download(context, {{sim.base_url(), "bench-token", "bench-device"}, "bench-user",
                                               "game-" + std::to_string(i), "rel-1", "installer"});
    if (!answer) {
      std::fprintf(stderr, "start_download: %s\n", answer.error().message.c_str());
      return 1;
    }
    context.runtime.engine->wait_until_idle(std::chrono::hours(1));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::cout << nlohmann::json{{"files", files}, {"bytes_per_file", size}, {"seconds", seconds},
                              {"ms_per_file", seconds * 1000 / files}}
                   .dump()
            << std::endl;
  std::filesystem::remove_all(folder);
  return 0;
}
