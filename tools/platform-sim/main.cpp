// platform-sim [--port N] [--prefix /path] [--demo] [--demo-update INSTALLER]: serves until SIGINT or SIGTERM.
// --demo-update offers INSTALLER as a launcher one patch version newer than this build, signed with the test
// build's update key; a launcher that takes the offer runs INSTALLER.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

#include "tools/platform-sim/launcher_releases.hpp"
#include "tools/platform-sim/platform_sim.hpp"

namespace {

// Serves the demonstration update; false (after saying why) when it cannot be made.
bool offer_demo_update(platform_sim::PlatformSim& sim, const char* installer_path) {
  std::ifstream in(installer_path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in || bytes.str().empty()) {
    std::fprintf(stderr, "platform-sim: cannot read the demonstration installer %s\n", installer_path);
    return false;
  }
  platform_sim::LauncherRelease release;
  release.version = DEMO_UPDATE_VERSION;
  release.platform = DEMO_UPDATE_PLATFORM;
  release.notes = "演示更新：安装器来自本地构建。";
  auto manifest =
      platform_sim::add_launcher_release(sim, release, bytes.str(), platform_sim::test_update_private_key());
  if (!manifest) {
    std::fprintf(stderr, "platform-sim: cannot sign the demonstration update: %s\n", manifest.error().c_str());
    return false;
  }
  sim.set_launcher_manifest(std::move(*manifest));
  std::printf("demo update: launcher %s from %s\n", DEMO_UPDATE_VERSION, installer_path);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  platform_sim::PlatformSim::Options options;
  bool demo = false;
  const char* demo_update = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--demo") {
      demo = true;
    } else if (arg == "--demo-update" && i + 1 < argc) {
      demo_update = argv[++i];
    } else if (arg == "--port" && i + 1 < argc) {
      options.port = std::atoi(argv[++i]);
    } else if (arg == "--prefix" && i + 1 < argc) {
      options.path_prefix = argv[++i];
    } else {
      std::fprintf(stderr, "usage: platform-sim [--port N] [--prefix /path] [--demo] [--demo-update INSTALLER]\n");
      return 2;
    }
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // Blocked before the server's threads start, so that only sigwait below receives them.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  try {
    platform_sim::PlatformSim sim(options);
    if (demo) platform_sim::load_demo_catalog(sim);
    if (demo) sim.set_announcements(platform_sim::demo_announcements());
    if (demo_update != nullptr && !offer_demo_update(sim, demo_update)) return 1;
    std::printf("platform-sim listening on %s\n", sim.base_url().c_str());
    if (demo) {
      for (const auto& account : platform_sim::demo_accounts()) {
        std::printf("demo account: %s / %s (%s)\n", account.account_name.c_str(), account.password.c_str(),
                    account.display_name.c_str());
      }
    }
    std::fflush(stdout);
    int received = 0;
    sigwait(&stop, &received);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "platform-sim: %s\n", error.what());
    return 1;
  }
  return 0;
}
