// Verifying an install folder against the tools a user would reach for: the launcher's
// verify_install_folder, `sha256sum -c` and `openssl dgst -sha256` over the same files, side by side in one
// run with the order rotated every round, all from a warm page cache. Wall time and CPU time (user +
// system, children included) are both reported: on a busy machine the CPU time is the steadier figure. Also
// the same steps with the files read on a chosen number of threads (one by default: the check as it was
// before it used the cores), to tell what the threads bring.
//
//   verify_install_bench [folder] [MiB] [files] [rounds] [threads]
//
// Writes a fresh install folder below `folder` (default /var/tmp): half of the bytes in four large files,
// the other half spread over the remaining files (default 512 MiB in 2000 files), and removes it at the end.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "base/sha256.hpp"
#include "bench/installation_bench.hpp"
#include "launcher/installation/file_checks.hpp"
#include "platform/file.hpp"
#include "platform/mounts.hpp"
#include "platform/process.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using launcher::services::VerifiedFile;

struct Folder {
  fs::path root;
  std::vector<VerifiedFile> files;
  std::uint64_t bytes = 0;
};

Folder make_folder(const fs::path& parent, std::uint64_t total, std::size_t count) {
  auto root = platform::make_private_folder(parent, "verify-bench-");
  if (!root) throw std::runtime_error("cannot create a folder in " + parent.string());
  Folder folder{*root, {}, 0};
  bench::write_version_layout(folder.root, total, count, [&](std::size_t, const std::string& name, std::string& bytes) {
    folder.files.push_back({name, static_cast<std::int64_t>(bytes.size()), base::sha256_hex(bytes)});
    folder.bytes += bytes.size();
  });
  std::ofstream sums(folder.root.string() + ".sha256");
  for (const auto& file : folder.files) sums << file.sha256 << "  " << file.relative_path << "\n";
  return folder;
}

bool run_tool(const Folder& folder, std::vector<std::string> argv) {
  platform::ProcessOptions options;
  options.argv = std::move(argv);
  options.working_folder = folder.root;
  auto run = platform::run_captured(std::move(options));
  return run && run->exit_status == 0;
}

// What verify_install_folder does for a folder without support files, with the files read on `threads`
// threads.
bool verify_on_threads(const Folder& folder, unsigned threads) {
  namespace inst = launcher::installation;
  auto count = inst::count_files_rejecting_reparse_points(folder.root);
  if (!count || *count != folder.files.size()) return false;
  const inst::VerifyReading reading{threads, threads > 1 && platform::storage_seeks(folder.root)};
  return inst::verify_each_file(folder.root, folder.files, reading).has_value();
}

struct Contestant {
  std::string name;
  std::function<bool()> run;
  std::vector<double> seconds{};
  std::vector<double> cpu_seconds{};  // user + system time of this process and its waited-for children
};

double cpu_seconds() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    struct rusage usage {};
    ::getrusage(who, &usage);
    total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path parent = argc > 1 ? argv[1] : "/var/tmp";
  const std::uint64_t mib = argc > 2 ? std::stoull(argv[2]) : 512;
  const std::size_t count = argc > 3 ? std::stoul(argv[3]) : 2000;
  const int rounds = argc > 4 ? std::stoi(argv[4]) : 5;
  const unsigned threads = argc > 5 ? static_cast<unsigned>(std::stoul(argv[5])) : 1;

  const Folder folder = make_folder(parent, mib << 20, count);
  std::vector<std::string> openssl{"openssl", "dgst", "-sha256"};
  for (const auto& file : folder.files) openssl.push_back(file.relative_path);
  const std::string sums = folder.root.string() + ".sha256";

  std::vector<Contestant> contestants{
      {"verify_install_folder",
       [&] { return launcher::installation::verify_install_folder(folder.root, folder.files, {}).has_value(); }},
      {"sha256sum -c", [&] { return run_tool(folder, {"sha256sum", "-c", "--quiet", sums}); }},
      {"openssl dgst -sha256", [&] { return run_tool(folder, openssl); }},
      {"verify, " + std::to_string(threads) + " thread(s)", [&] { return verify_on_threads(folder, threads); }},
  };
  // Warm the page cache, and prove every contestant accepts the folder.
  for (auto& c : contestants) {
    if (!c.run()) {
      std::fprintf(stderr, "%s refused the folder\n", c.name.c_str());
      return 1;
    }
  }
  const auto reading = launcher::installation::verify_reading_for(folder.root, folder.files.size());
  std::printf(
      "%zu files, %.0f MiB, %d rounds, order rotated every round; verify_install_folder reads on %u threads, "
      "the storage %s\n",
      folder.files.size(), static_cast<double>(folder.bytes) / (1 << 20), rounds, reading.threads,
      reading.storage_seeks ? "seeks (files out of the page cache read one at a time)" : "does not seek");
  std::printf("round  verify s  sha256sum s  openssl s  %u thr. s  x sha256sum  x openssl  x %u thr.\n", threads,
              threads);
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < contestants.size(); ++k) {
      auto& c = contestants[(k + static_cast<std::size_t>(round)) % contestants.size()];
      const auto start = Clock::now();
      const double cpu_start = cpu_seconds();
      if (!c.run()) {
        std::fprintf(stderr, "%s failed\n", c.name.c_str());
        return 1;
      }
      c.seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      c.cpu_seconds.push_back(cpu_seconds() - cpu_start);
    }
    const double verify = contestants[0].seconds.back();
    const double verify_cpu = contestants[0].cpu_seconds.back();
    std::printf("%5d  %8.3f  %11.3f  %9.3f  %10.3f  %11.2f  %9.2f  %10.2f   cpu: %.3f %.3f %.3f  x %.2f  x %.2f\n",
                round + 1, verify, contestants[1].seconds.back(), contestants[2].seconds.back(),
                contestants[3].seconds.back(), contestants[1].seconds.back() / verify,
                contestants[2].seconds.back() / verify, contestants[3].seconds.back() / verify, verify_cpu,
                contestants[1].cpu_seconds.back(), contestants[2].cpu_seconds.back(),
                contestants[1].cpu_seconds.back() / verify_cpu, contestants[2].cpu_seconds.back() / verify_cpu);
  }
  std::printf("median throughput (wall):");
  for (const auto& c : contestants) {
    std::printf("  %s %.2f GB/s", c.name.c_str(), static_cast<double>(folder.bytes) / bench::median(c.seconds) / 1e9);
  }
  std::printf("\nmedian throughput (CPU time):");
  for (std::size_t k = 0; k < 3; ++k) {
    const auto& c = contestants[k];
    std::printf("  %s %.2f GB/s", c.name.c_str(), static_cast<double>(folder.bytes) / bench::median(c.cpu_seconds) / 1e9);
  }
  std::printf("\n");
  // Where verify_install_folder spends its time: its one walk (links, mount points and the count), then the
  // files as it reads them, and the files on one thread.
  auto timed = [](auto&& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count() * 1000;
  };
  namespace inst = launcher::installation;
  const double walk = timed([&] { (void)inst::count_files_rejecting_reparse_points(folder.root); });
  const double files = timed([&] { (void)inst::verify_each_file(folder.root, folder.files, reading); });
  const double one_thread = timed([&] { (void)inst::verify_each_file(folder.root, folder.files, {{1, false}}); });
  const auto per_file = [&](double ms) { return ms * 1000 / static_cast<double>(folder.files.size()); };
  std::printf(
      "verify_install_folder parts: walk %.1f ms, files %.1f ms on %u threads (%.1f us a file), "
      "on one thread %.1f ms (%.1f us a file)\n",
      walk, files, reading.threads, per_file(files), one_thread, per_file(one_thread));
  fs::remove_all(folder.root);
  fs::remove(sums);
  return 0;
}
