// Start-up with a folder switch to recover, against a start without one: the real launcher started on an
// installation of `MiB` whose update ended right after its switch's note was written (nothing moved yet),
// so that its start's recovery reads the whole version before it may remove the note, and started on the
// same installation without the note. Before every start the version's pages are dropped from the cache,
// as after a crash and a restart. Three kinds of start, in turn, the order turning every round:
//   - without: no note;
//   - with: the note; also timed, until the note is gone (the recovery's end);
//   - exit: the note, and a SIGTERM as soon as the page has its answer, while the recovery still reads;
//     timed until the launcher has ended (its exit code must be 0, and the note must still be there).
// Each start is timed from the start of the process until the page has the answer to a page command
// (get_local_resource_snapshot, run by a test build's page script once the page has loaded).
//
//   ./dev session build/dev/bench/startup_recovery
//       [MiB = 1024] [files = 2000] [rounds = 5] [folder = /var/tmp]
//
// STARTUP_RECOVERY_LAUNCHER names another launcher program to start (an earlier build, for comparison).
#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/installation_bench.hpp"
#include "launcher/installation/installation_record.hpp"
#include "launcher/installation/switch_intent.hpp"
#include "launcher/installation/work_area.hpp"
#include "launcher/store/local_database.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/secret_service.hpp"
#include "tests/support/temp_home.hpp"
#include "tools/platform-sim/platform_sim.hpp"

namespace {

namespace fs = std::filesystem;
namespace inst = launcher::installation;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

enum class Kind { without, with, exit };
constexpr std::array kKinds = {Kind::without, Kind::with, Kind::exit};
const char* name_of(Kind kind) { return kind == Kind::without ? "without" : kind == Kind::with ? "with" : "exit"; }

struct Start {
  double answered = 0;  // the page has the command's answer
  double ended = 0;     // with: the note is gone; exit: the process has ended; without: 0
};

// The recorded installation and the note of its interrupted update.
struct Installation {
  fs::path install;
  inst::FilesManifest files;
  fs::path area;
  inst::SwitchIntent intent;
};

std::optional<Installation> make_installation(const fs::path& data_dir, const fs::path& apps, std::uint64_t bytes,
                                              std::size_t count) {
  Installation made;
  made.install = apps / "game-1";
  made.files = bench::write_version(made.install, "1.0", bytes, count, 1);
  fs::create_directories(data_dir);
  auto db = launcher::store::open_local_database(data_dir);
  if (!db) return std::nullopt;
  launcher::store::LocalStore store(std::move(*db));
  launcher::services::InstallationRecord record{"game-1", "rel-1", "1.0", made.install.string(), "bin\\game",
                                                "{Bench}", 100, inst::files_manifest_entry_to_verified_file(made.files.files)};
  if (!inst::save_installation_record(store, record)) return std::nullopt;
  auto area = inst::ensure_patch_workspace(made.install.string(), "game-1");
  if (!area) return std::nullopt;
  made.area = *area;
  auto arriving = record;
  arriving.release_id = "rel-2";
  arriving.installed_version = "2.0";
  made.intent = {inst::SwitchKind::update, inst::rollback_metadata_of(record, made.files),
                 inst::rollback_metadata_of(arriving, made.files), 200};
  return made;
}

std::optional<Start> start_once(Kind kind, const Installation& installation, const std::string& program,
                                const std::vector<std::string>& env) {
  const fs::path note = installation.area / inst::kSwitchIntentName;
  if (kind != Kind::without && !inst::write_switch_intent(installation.area, installation.intent, {})) {
    std::fputs("the note cannot be written\n", stderr);
    return std::nullopt;
  }
  ::sync();
  bench::drop_from_cache(installation.install, installation.files);

  Start start;
  const auto begun = Clock::now();
  test_support::ChildProcess launcher({program}, env);
  if (!launcher.wait_for_line("test-script-result ", 300s)) {
    std::fprintf(stderr, "no answer from the launcher: %s\n", launcher.stderr_text().c_str());
    return std::nullopt;
  }
  start.answered = ms(Clock::now() - begun);
  if (kind == Kind::exit) {
    ::kill(launcher.pid(), SIGTERM);
    const auto code = launcher.wait(300s);
    start.ended = ms(Clock::now() - begun);
    if (code != 0) {
      std::fprintf(stderr, "the launcher did not end in order (%d)\n", code.value_or(-1));
      return std::nullopt;
    }
    if (!fs::exists(note)) std::fputs("(the recovery had ended before the exit)\n", stderr);
    (void)inst::remove_switch_intent(installation.area, {});
    return start;
  }
  if (kind == Kind::with) {
    const auto deadline = Clock::now() + 300s;
    while (fs::exists(note)) {
      if (Clock::now() > deadline) return std::fputs("the recovery never ended\n", stderr), std::nullopt;
      std::this_thread::sleep_for(1ms);
    }
    start.ended = ms(Clock::now() - begun);
  }
  launcher.terminate();
  if (launcher.wait(60s) != 0) {
    std::fputs("the launcher did not end in order\n", stderr);
    return std::nullopt;
  }
  return start;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 1024;
  const std::size_t count = argc > 2 ? std::stoul(argv[2]) : 2000;
  const int rounds = argc > 3 ? std::stoi(argv[3]) : 5;
  const std::string folder = argc > 4 ? argv[4] : "/var/tmp";
  const char* other = std::getenv("STARTUP_RECOVERY_LAUNCHER");
  const std::string program = other != nullptr ? other : LAUNCHER_BINARY;
  // Every temporary folder (the launcher's HOME with the installation) on the disk measured.
  ::setenv("TMPDIR", folder.c_str(), 1);

  test_support::SecretServiceSession secrets;
  // The launcher's own HOME, not the keyring's.
  test_support::TempHome home;
  platform_sim::PlatformSim sim;
  const auto installation =
      make_installation(home.data_home() / "cn.orvalesk.launcher", home.home() / "Apps", mib << 20, count);
  if (!installation) return std::fputs("the installation cannot be made\n", stderr), 1;
  test_support::TempDir scripts;
  const fs::path script = scripts.path() / "page.js";
  test_support::write_file(script,
                           "const snapshot = await window.__LAUNCHER__.invoke(\"get_local_resource_snapshot\", "
                           "{ userId: \"u-bench\" });\nreturn snapshot.installations.length;\n");
  auto env = test_support::SecretServiceSession::child_environment();
  env.push_back("LAUNCHER_HARDWARE_ACCELERATION=never");
  env.push_back("LAUNCHER_TEST_SCRIPT=" + script.string());
  env.push_back("LAUNCHER_TEST_AUTHORITY_URL=" + sim.base_url());

  std::printf("%s: %llu MiB in %zu files below %s, %d rounds\n", program.c_str(),
              static_cast<unsigned long long>(mib), count, folder.c_str(), rounds);
  if (!start_once(Kind::without, *installation, program, env)) return 1;  // warms the program and its pages
  std::array<std::vector<double>, 3> answered, ended;
  std::vector<double> exit_after_answer;
  for (int round = 0; round < rounds; ++round) {
    std::printf("round %d:", round + 1);
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
      const Kind kind = kKinds[(i + static_cast<std::size_t>(round)) % kKinds.size()];
      const auto start = start_once(kind, *installation, program, env);
      if (!start) return 1;
      const auto k = static_cast<std::size_t>(kind);
      answered[k].push_back(start->answered);
      if (kind != Kind::without) ended[k].push_back(start->ended);
      if (kind == Kind::exit) exit_after_answer.push_back(start->ended - start->answered);
      std::printf("  %s %.0f ms", name_of(kind), start->answered);
      if (kind != Kind::without) std::printf(" (%s %.0f ms)", kind == Kind::with ? "recovered" : "ended", start->ended);
      std::fflush(stdout);
    }
    std::printf("\n");
  }
  const auto at = [](Kind kind) { return static_cast<std::size_t>(kind); };
  std::printf("median until the page command is answered: without %.0f ms, with %.0f ms (%.2f times), "
              "exit %.0f ms\n",
              bench::median(answered[at(Kind::without)]), bench::median(answered[at(Kind::with)]),
              bench::median(answered[at(Kind::with)]) / bench::median(answered[at(Kind::without)]),
              bench::median(answered[at(Kind::exit)]));
  std::printf("median until the recovery has ended: %.0f ms; until a SIGTERM on the answer has ended the launcher: "
              "%.0f ms (%.0f ms after the answer)\n",
              bench::median(ended[at(Kind::with)]), bench::median(ended[at(Kind::exit)]),
              bench::median(exit_after_answer));
  return 0;
}
