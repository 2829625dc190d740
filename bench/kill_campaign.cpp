// Kill campaign: the real launcher killed with SIGKILL at random moments of an update, a rollback and an
// uninstall, then started again and checked as the crash tests check it (one whole version on disk, the
// snapshot naming it, rollback data only beside the other version whole, the next operation working); and
// killed while the installer or uninstaller it started waits, then started again before that program ends,
// which must be recorded by the launcher then running. Not a test: it reports counts. See bench/README.md.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "tests/support/crash_world.hpp"
#include "tests/support/secret_service.hpp"

namespace {

const auto* const kSecretService = ::testing::AddGlobalTestEnvironment(new test_support::SecretServiceEnvironment);

using Json = nlohmann::json;
namespace fs = std::filesystem;
namespace crash = test_support::crash;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int env_number(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::atoi(text) : fallback;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(200us);
  }
  return true;
}

std::size_t lines_of(const fs::path& file) {
  std::ifstream in(file);
  return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
}

// True while a process whose first argument is `program` runs (the uninstaller outlives a killed launcher).
bool program_runs(const fs::path& program) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string first;
    if (std::getline(cmdline, first, '\0') && first == program.string()) return true;
  }
  return false;
}

// One kind of run: what starts the operation, where the clock of the random kill starts, and how long
// the window after it lasts (measured once without a kill).
struct Campaign {
  const char* name;
  const char* state;
  std::string command;
  Json args;
  const char* hold;  // a step the launcher is held at, whose release starts the clock; or none
  bool switch_window;  // the window ends when the switch's note is gone (else with the command's answer)
  bool uninstall;
};

// A run in which the launcher is killed while the installer or uninstaller it started waits at its gate,
// and started again before the program goes on (crash::restart_while_running).
struct Outliving {
  const char* name;
  const char* state;
  std::string command;
  Json args;
  bool uninstall;
  const char* shown;  // the version shown until the program ends
};

struct Tally {
  int kills = 0;
  int after_answer = 0;  // the command had answered before the kill
  int unnamed = 0;       // the note did not name the running program yet (found by its arguments)
  int bad = 0;
  std::vector<std::string> problems;

  // Counts the outcome of a run ("" when all was whole) and prints its line.
  void count(const char* campaign, int run, int runs, const std::string& problem) {
    if (!problem.empty()) {
      ++bad;
      problems.push_back(problem);
    }
    std::printf("%s %d/%d: %s\n", campaign, run, runs, problem.empty() ? "whole" : problem.c_str());
    std::fflush(stdout);
  }
};

class KillCampaign {
 public:
  explicit KillCampaign(crash::World& world) : world_(world) {}

  // Restores the campaign's state and starts the launcher running its command.
  test_support::ChildProcess start(const Campaign& c) {
    world_.restore(c.state);
    fs::remove(world_.gate());
    fs::remove(world_.gate().string() + ".reached");
    std::vector<std::string> env;
    if (c.hold != nullptr) env.push_back(std::string("LAUNCHER_TEST_HOLD_AT=") + c.hold + "=" + world_.gate().string());
    if (c.uninstall) fs::remove(world_.uninstaller_gate());
    starts_ = lines_of(world_.transcript());
    world_.simulator().clear_requests();
    return world_.start(crash::invoke_script(c.command, c.args), env);
  }

  // Waits until the operation begins (and lets it go on where it is held): the moment, or nothing.
  std::optional<Clock::time_point> begun(const Campaign& c) {
    bool reached = false;
    if (c.hold != nullptr) {
      reached = wait_until([&] { return fs::exists(world_.gate().string() + ".reached"); }, 180s);
      test_support::write_file(world_.gate(), "");
    } else if (c.uninstall) {
      reached = wait_until([&] { return lines_of(world_.transcript()) > starts_; }, 180s);
      test_support::write_file(world_.uninstaller_gate(), "");
    } else {
      reached = wait_until([&] { return !world_.simulator().requests_to(resources_path()).empty(); }, 180s);
    }
    if (!reached) return std::nullopt;
    return Clock::now();
  }

  // How long the window of `c` lasts.
  std::chrono::microseconds measure(const Campaign& c) {
    auto launcher = start(c);
    const auto started = begun(c);
    if (!started) return {};
    const auto note = world_.work_area() / ".launcher-switch.json";
    if (c.switch_window) {
      wait_until([&] { return fs::exists(note); }, 10s);
      wait_until([&] { return !fs::exists(note); }, 60s);
    } else {
      launcher.wait_for_line("test-script-result ", 180s);
    }
    const auto window = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - *started);
    (void)crash::close(launcher);
    return c.switch_window ? 2 * window : window;  // the switch and as long again after it
  }

  // The clock starts once the program has recorded its start (it then waits at its gate); the window is
  // twice the time until the note names the program's process, measured once without a kill.
  Tally run(const Outliving& o, int kills, std::mt19937& random) {
    Tally tally;
    const auto start = [&] {
      world_.restore(o.state);
      fs::remove(o.uninstall ? world_.uninstaller_gate() : world_.installer_gate());
      starts_ = world_.programs_started();
      return world_.start(crash::invoke_script(o.command, o.args));
    };
    const auto program_started = [&]() -> std::optional<Clock::time_point> {
      if (!wait_until([&] { return world_.programs_started() > starts_; }, 180s)) return std::nullopt;
      return Clock::now();
    };
    const auto named = [&] { return world_.note_names_process(); };
    std::chrono::microseconds window{};
    {
      auto launcher = start();
      const auto started = program_started();
      if (started && wait_until(named, 60s)) {
        window = 2 * std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - *started);
      }
      test_support::write_file(o.uninstall ? world_.uninstaller_gate() : world_.installer_gate(), "");
      launcher.wait_for_line("test-script-result ", 180s);
      (void)crash::close(launcher);
    }
    std::printf("%s: window %lld us\n", o.name, static_cast<long long>(window.count()));
    std::uniform_int_distribution<long long> delay(0, window.count());
    for (int i = 0; i < kills; ++i) {
      auto launcher = start();
      const auto started = program_started();
      std::string problem;
      if (!started) {
        // Nothing was killed: what the launcher answered says why it ran no program.
        const auto answer = launcher.wait_for_line("test-script-result ", 10s);
        problem = "the program never started; the launcher answered " + answer.value_or("nothing") + "; " +
                  launcher.stderr_text();
        (void)crash::close(launcher);
      } else {
        std::this_thread::sleep_until(*started + std::chrono::microseconds(delay(random)));
        ::kill(launcher.pid(), SIGKILL);
        launcher.wait(30s);
        ++tally.kills;
        if (!named()) ++tally.unnamed;
        problem = crash::restart_while_running(world_, o.uninstall, o.shown);
      }
      tally.count(o.name, i + 1, kills, problem);
    }
    return tally;
  }

  Tally run(const Campaign& c, int kills, std::mt19937& random) {
    Tally tally;
    const auto window = measure(c);
    std::printf("%s: window %lld us\n", c.name, static_cast<long long>(window.count()));
    std::uniform_int_distribution<long long> delay(0, window.count());
    for (int i = 0; i < kills; ++i) {
      auto launcher = start(c);
      const auto started = begun(c);
      if (!started) {
        tally.problems.push_back("the operation never started");
        ++tally.bad;
        (void)crash::close(launcher);
        continue;
      }
      std::this_thread::sleep_until(*started + std::chrono::microseconds(delay(random)));
      ::kill(launcher.pid(), SIGKILL);
      launcher.wait(30s);
      ++tally.kills;
      if (launcher.wait_for_line("test-script-result ", 0ms)) ++tally.after_answer;
      const auto uninstaller = fs::canonical(world_.install_folder().parent_path()) / crash::kGame / "unins000.exe";
      wait_until([&] { return !program_runs(uninstaller); }, 60s);
      tally.count(c.name, i + 1, kills,
                  c.uninstall ? crash::restart_and_uninstall(world_) : crash::restart_and_flip(world_));
    }
    return tally;
  }

 private:
  static std::string resources_path() { return std::string("/v1/games/") + crash::kGame + "/resources"; }
  crash::World& world_;
  std::size_t starts_ = 0;  // the programs the transcript had recorded before the run
};

TEST(KillCampaign, UpdateRollbackAndUninstall) {
  crash::World world;
  ASSERT_EQ(world.make(), "");
  const int kills = env_number("KILL_CAMPAIGN_KILLS", 100);
  const unsigned seed = static_cast<unsigned>(env_number("KILL_CAMPAIGN_SEED", static_cast<int>(std::random_device{}())));
  std::printf("seed %u, %d kills a campaign\n", seed, kills);
  std::mt19937 random(seed);
  const Json rollback = {{"gameId", crash::kGame}};
  const std::vector<Campaign> campaigns = {
      {"update (whole operation)", "updatable", "apply_installed_update", world.update_args(), nullptr, false, false},
      {"update (its switch)", "updatable", "apply_installed_update", world.update_args(), "update-intent-written", true,
       false},
      {"rollback", "patched", "rollback_installed_update", rollback, "rollback-intent-written", true, false},
      {"uninstall", "patched", "uninstall_installed_game", rollback, nullptr, false, true},
  };
  const std::vector<Outliving> outliving = {
      {"installer outlives", "rolled-back", "install_downloaded_package", world.install_args(), false, "1.0.0"},
      {"uninstaller outlives", "patched", "uninstall_installed_game", rollback, true, "1.1.0"},
  };
  // KILL_CAMPAIGN_ONLY=outliving runs only the runs whose installer or uninstaller outlives the launcher.
  const char* only = std::getenv("KILL_CAMPAIGN_ONLY");
  const bool outliving_only = only != nullptr && std::string(only) == "outliving";
  KillCampaign campaign(world);
  std::vector<std::pair<const char*, Tally>> results;
  if (!outliving_only) {
    for (const auto& c : campaigns) results.emplace_back(c.name, campaign.run(c, kills, random));
  }
  for (const auto& o : outliving) results.emplace_back(o.name, campaign.run(o, kills, random));
  std::printf("\n%-26s %6s %14s %8s %5s\n", "campaign", "kills", "after answer", "unnamed", "bad");
  for (const auto& [name, tally] : results) {
    std::printf("%-26s %6d %14d %8d %5d\n", name, tally.kills, tally.after_answer, tally.unnamed, tally.bad);
    for (const auto& problem : tally.problems) std::printf("  %s\n", problem.c_str());
  }
}

}  // namespace
