// What flushing the installed version costs a full install: the real install task (the proven installer
// started with its five switches, the registration's checks, the flush of the install folder and the record
// in a real database), timed as a whole and, in the same run, its flush alone (through the file operations'
// seam: from the first flush call to the flush of the install folder's parent, the last). The installer is a
// "#!" script that copies a version (the verify benchmark's layout) into its /DIR= folder, as an installer
// extracts its files without flushing them, then runs the stand-in setup program for the registration and
// the uninstaller. Every round installs into an emptied folder after a `sync`, so that each starts with
// nothing dirty.
//
//   install_flush_bench [folder] [MiB] [files] [rounds]
//
// Writes below `folder` (default /var/tmp) a private folder with the version, the install folder and the
// launcher's data (twice the version's size), and removes it at the end.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "bench/installation_bench.hpp"
#include "launcher/installation/install.hpp"
#include "launcher/installation/operation_notes.hpp"
#include "launcher/store/local_database.hpp"
#include "platform/file.hpp"
#include "tools/inno-standin/installer_payload.hpp"

namespace {

namespace fs = std::filesystem;
namespace inst = launcher::installation;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A single-quoted shell word.
std::string quoted(const std::string& text) {
  std::string word = "'";
  for (const char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

}  // namespace

int main(int argc, char** argv) {
  const auto run = bench::start_version_run(argc, argv, "install-flush-bench-");
  if (!run) return 1;
  const fs::path& root = run->root;
  const std::uint64_t mib = run->mib;
  const std::size_t count = run->count;
  const int rounds = run->rounds;
  std::printf("writing a version of %llu MiB in %zu files below %s\n", static_cast<unsigned long long>(mib), count,
              root.c_str());
  std::vector<launcher::services::VerifiedFile> files;
  bench::write_version_layout(root / "version", mib << 20, count, [&](std::size_t, const std::string& name, std::string& bytes) {
    files.push_back({name, static_cast<std::int64_t>(bytes.size()), base::sha256_hex(bytes)});
  });

  setenv(std::string(platform::kRegistryRootVariable).c_str(), (root / "registry").c_str(), 1);
  inno_standin::InstallerPayload payload;
  payload.app_id = "{Bench}";
  payload.version = "1.0";
  payload.files = {{"bin/game", "#!/bin/sh\n", 0755}};
  if (!inno_standin::build_installer(payload, root / "setup-program")) return 1;
  const fs::path installer = root / "setup.sh";
  if (auto written = platform::replace_file(
          installer,
          "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in /DIR=*) dir=${a#/DIR=};; esac; done\n"
          "cp -R --reflink=never " + quoted((root / "version").string() + "/.") + " \"$dir/\" || exit 7\n"
          "exec " + quoted((root / "setup-program").string()) + " \"$@\"\n",
          ".tmp", 0755);
      !written) {
    return 1;
  }
  const auto installer_sha256 = platform::sha256_file_hex(installer);
  if (!installer_sha256) return 1;

  fs::create_directories(root / "data");
  auto connection = launcher::store::open_local_database(root / "data");
  if (!connection) return 1;
  launcher::store::LocalStore store(std::move(*connection));
  const platform::Registry registry(*platform::default_registry_roots());
  const fs::path install = root / "apps" / "game";

  std::printf("%-6s %12s %12s %12s %8s\n", "round", "install ms", "flush ms", "without ms", "flush %");
  std::vector<double> installs, flushes, alone;
  for (int round = 0; round < rounds; ++round) {
    fs::remove_all(install);
    fs::create_directories(install);
    ::sync();
    Clock::time_point first_flush{}, last_flush{};
    inst::InstallJob job;
    job.game_id = "game-1";
    job.release_id = "rel-1";
    job.application_version = payload.version;
    job.inno_app_id = payload.app_id;
    job.entry_executable = "bin/game";
    job.installer = installer;
    job.installer_size = fs::file_size(installer);
    job.installer_sha256 = *installer_sha256;
    job.install_folder = install;
    job.verified_files = files;
    job.notes_folder = inst::operation_notes_folder(root / "data");
    job.ops = inst::FileOps([&](inst::FileOp op, const fs::path&) -> std::optional<std::error_code> {
      if (op == inst::FileOp::flush && first_flush == Clock::time_point{}) first_flush = Clock::now();
      if (op == inst::FileOp::folder_flush) last_flush = Clock::now();
      return std::nullopt;
    });
    const auto start = Clock::now();
    auto installed = inst::install_application_task(job, store, registry);
    const auto end = Clock::now();
    if (!installed) {
      std::fprintf(stderr, "the install failed: %s\n", installed.error().text().c_str());
      return 1;
    }
    const double whole = ms(end - start);
    const double flush = ms(last_flush - first_flush);
    installs.push_back(whole);
    flushes.push_back(flush);
    alone.push_back(whole - flush);
    std::printf("%-6d %12.0f %12.0f %12.0f %7.1f%%\n", round + 1, whole, flush, whole - flush, 100 * flush / whole);
  }
  std::printf("median: install %.0f ms, its flush %.0f ms (%.1f%%), the install alone %.0f ms\n",
              bench::median(installs), bench::median(flushes),
              100 * bench::median(flushes) / bench::median(installs), bench::median(alone));
  fs::remove_all(root);
  return 0;
}
