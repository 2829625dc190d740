// What flushing the new version costs a patch update: the real update task (the shipped patch tool stand-in,
// the launcher's copies, checks and switch) on an install folder of many files, timed as a whole and, in
// the same run, its flush of the staged version alone (from the first to the last flush call, which the
// switch makes right before its note). Each round patches the other way (A to B, then B to A), starting
// from a clean page cache's writeback (sync) so the rounds compare. Also timed: a flush of the version kept
// for the rollback, already on disk (what the rollback adds), and the check of the new version by size and
// SHA-256 read back from the disk (what a recovery after a crash reads before it records that version).
//
//   update_flush_bench [folder] [MiB] [files] [rounds]
//
// Writes below `folder` (default /var/tmp) a private folder with the two versions, the install folder and
// its work area (four times the version's size at the peak), and removes it at the end.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/installation_bench.hpp"
#include "launcher/installation/direct_patch.hpp"
#include "launcher/installation/file_checks.hpp"
#include "launcher/installation/installation_record.hpp"
#include "launcher/installation/work_area.hpp"
#include "launcher/store/local_database.hpp"
#include "platform/file.hpp"
#include "tools/hpatchz/folder_patch.hpp"

namespace {

namespace fs = std::filesystem;
namespace inst = launcher::installation;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Side {
  std::string version, release;
  inst::FilesManifest files;
  fs::path files_json;
  fs::path patch_from_other;  // the patch that turns the other version into this one
};

std::string digest(const fs::path& path) { return platform::sha256_file_hex(path).value(); }

}  // namespace

int main(int argc, char** argv) {
  const auto run = bench::start_version_run(argc, argv, "update-flush-bench-");
  if (!run) return 1;
  const fs::path& root = run->root;
  const std::uint64_t mib = run->mib;
  const std::size_t count = run->count;
  const int rounds = run->rounds;
  std::printf("writing two versions of %llu MiB in %zu files below %s\n", static_cast<unsigned long long>(mib), count,
              root.c_str());
  Side a{"1.0", "rel-1", bench::write_version(root / "a", "1.0", mib << 20, count, 1), root / "a.json", root / "to-a.patch"};
  Side b{"2.0", "rel-2", bench::write_version(root / "b", "2.0", mib << 20, count, 2), root / "b.json", root / "to-b.patch"};
  for (const Side* side : {&a, &b}) write_file(side->files_json, inst::files_manifest_to_json(side->files).dump());
  write_file(a.patch_from_other, tools::hpatch::make_folder_patch(root / "b", root / "a").value());
  write_file(b.patch_from_other, tools::hpatch::make_folder_patch(root / "a", root / "b").value());
  fs::remove_all(root / "b");
  const fs::path install = root / "apps" / "game";
  fs::create_directories(install.parent_path());
  fs::rename(root / "a", install);
  write_file(install / "unins000.exe", "uninstaller");
  write_file(install / "unins000.dat", "uninstall data");
  const fs::path tool = root / "hpatchz";
  if (!platform::copy_file_keeping_mode(HPATCHZ_PROGRAM, tool)) return 1;

  fs::create_directories(root / "data");
  auto connection = launcher::store::open_local_database(root / "data");
  if (!connection) return 1;
  launcher::store::LocalStore store(std::move(*connection));
  launcher::services::InstallationRecord record{"game-1", a.release, a.version, install.string(), "data/d0/file-0.bin",
                                                "{Bench}", 1, {}};
  record.verified_files = inst::files_manifest_entry_to_verified_file(a.files.files);
  if (!inst::save_installation_record(store, record)) return 1;

  std::printf("%-6s %-10s %12s %12s %12s %8s %14s %14s\n", "round", "patch", "update ms", "flush ms", "without ms",
              "flush %", "kept flush ms", "check ms");
  std::vector<double> updates, flushes, kept_flushes, checks;
  for (int round = 0; round < rounds; ++round) {
    const Side& from = round % 2 == 0 ? a : b;
    const Side& to = round % 2 == 0 ? b : a;
    ::sync();
    Clock::time_point first_flush{}, note{};
    inst::DirectPatchJob job;
    job.game_id = "game-1";
    job.release_id = to.release;
    job.target_version = to.version;
    job.base_version = from.version;
    job.patch_format = std::string(inst::kPatchFormat);
    job.tool_version = std::string(inst::kPatchToolVersion);
    job.patch_file = to.patch_from_other;
    job.patch_sha256 = digest(job.patch_file);
    job.patch_size = fs::file_size(job.patch_file);
    job.base_files_file = from.files_json;
    job.base_files_sha256 = digest(from.files_json);
    job.target_files_file = to.files_json;
    job.target_files_sha256 = digest(to.files_json);
    job.tool_path = tool;
    job.tool_size = fs::file_size(tool);
    job.tool_sha256 = digest(tool);
    job.support_files = {install / "unins000.exe", install / "unins000.dat"};
    job.full_size = job.patch_size * 10;
    job.store = &store;
    job.ops = inst::FileOps([&](inst::FileOp op, const fs::path&) -> std::optional<std::error_code> {
      if (op == inst::FileOp::flush && first_flush == Clock::time_point{}) first_flush = Clock::now();
      if (op == inst::FileOp::note && note == Clock::time_point{}) note = Clock::now();
      return std::nullopt;
    });
    const auto start = Clock::now();
    auto outcome = inst::apply_direct_patch_task(job);
    const auto end = Clock::now();
    if (!outcome || !outcome->applied) {
      std::fprintf(stderr, "the update failed: %s\n",
                   outcome ? outcome->message.value_or("").c_str() : outcome.error().text().c_str());
      return 1;
    }
    const double update = ms(end - start);
    const double flush = ms(note - first_flush);

    // The version now kept for the rollback is the one synced before the round: a flush as the rollback
    // makes it.
    const auto kept_start = Clock::now();
    if (!inst::FileOps{}.flush_tree(*inst::patch_workspace_path(install.string(), "game-1") / "rollback")) return 1;
    const double kept = ms(Clock::now() - kept_start);
    // Read back from the disk, as after the restart that follows a crash: the pages are clean once flushed,
    // and dropped from the cache.
    bench::drop_from_cache(install, to.files);
    const auto check_begin = Clock::now();
    auto listed = inst::verify_install_folder(install, inst::files_manifest_entry_to_verified_file(to.files.files),
                                              job.support_files);
    const double check = ms(Clock::now() - check_begin);
    if (!listed) return 1;

    updates.push_back(update);
    flushes.push_back(flush);
    kept_flushes.push_back(kept);
    checks.push_back(check);
    std::printf("%-6d %-10s %12.0f %12.0f %12.0f %7.1f%% %14.1f %14.0f\n", round + 1,
                (from.version + "->" + to.version).c_str(), update, flush, update - flush, 100 * flush / update, kept,
                check);
  }
  std::printf("median: update %.0f ms, its flush %.0f ms (%.1f%%), kept version flush %.1f ms, check %.0f ms\n",
              bench::median(updates), bench::median(flushes), 100 * bench::median(flushes) / bench::median(updates),
              bench::median(kept_flushes), bench::median(checks));
  fs::remove_all(root);
  return 0;
}
