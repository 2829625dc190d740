// platform-sim [--port N] [--prefix /path] [--demo]: serves until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tools/platform-sim/platform_sim.hpp"

int main(int argc, char** argv) {
  platform_sim::PlatformSim::Options options;
  bool demo = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--demo") {
      demo = true;
    } else if (arg == "--port" && i + 1 < argc) {
      options.port = std::atoi(argv[++i]);
    } else if (arg == "--prefix" && i + 1 < argc) {
      options.path_prefix = argv[++i];
    } else {
      std::fprintf(stderr, "usage: platform-sim [--port N] [--prefix /path] [--demo]\n");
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
