// How long a page command holds the UI thread, against how long its answer takes: `get_cached_resource_token`
// on one large completed download, dispatched the way the bridge dispatches it (on the calling thread, with
// the launcher's run time behind the dispatcher).
//
//   command_ui_time [size in MiB = 1024] [folder = /var/tmp] [rounds = 5]
//
// The file is written once (and stays in the page cache, so the figures show the hash, not the disk).
// Prints the median and the largest UI-thread time and the median time to the answer, in milliseconds.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <vector>

#include "base/sha256.hpp"
#include "launcher/core/dispatcher.hpp"
#include "launcher/download_engine/task_store.hpp"
#include "launcher/store/local_database.hpp"

namespace core = launcher::core;
namespace de = launcher::download_engine;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Writes `mib` MiB of varied bytes and returns their SHA-256.
std::string write_material(const fs::path& path, std::size_t mib) {
  std::vector<char> block(1 << 20);
  base::Sha256 hash;
  std::ofstream out(path, std::ios::binary);
  for (std::size_t i = 0; i < mib; ++i) {
    for (std::size_t j = 0; j < block.size(); j += 8) block[j] = static_cast<char>(i * 31 + j);
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    hash.update(std::as_bytes(std::span(block)));
  }
  return hash.finish_hex();
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 1024;
  const fs::path parent = argc > 2 ? argv[2] : "/var/tmp";
  const int rounds = argc > 3 ? std::stoi(argv[3]) : 5;
  const fs::path root = parent / ("command-ui-time-" + std::to_string(getpid()));
  fs::create_directories(root / "data");

  shell::AsyncRuntime runtime;
  core::App app;
  app.runtime = &runtime;
  app.download.download_dir = root / "downloads";
  app.download.resource_cache_dir = root / "resources";
  auto db = launcher::store::open_local_database(root / "data");
  if (!db) return std::fputs("cannot open the database\n", stderr), 1;
  app.store = std::make_shared<launcher::store::LocalStore>(std::move(*db));

  de::DownloadTask task;
  task.user_id = "u1";
  task.game_id = "g1";
  task.release_id = "r1";
  task.resource_id = "video";
  task.state = "completed";
  task.scope = "release";
  task.total_bytes = static_cast<std::int64_t>(mib) << 20;
  task.task_id = de::download_task_id("u1", "g1", false, "r1", "video");
  // The file's name carries its digest, so it is written first and moved into place.
  task.expected_sha256 = write_material(root / "material", mib);
  de::set_download_task_paths(task, app.download.resource_cache_dir / "u1" / "g1" / "r1", "lesson.mp4");
  fs::create_directories(fs::path(task.destination_path).parent_path());
  fs::rename(root / "material", task.destination_path);
  if (!de::upsert_download_task(*app.store, task, task.scope, "r1")) return std::fputs("cannot store the task\n", stderr), 1;

  std::vector<double> ui, answered;
  for (int round = 0; round < rounds; ++round) {
    std::mutex mutex;
    std::condition_variable done;
    bool ok = false, has_answer = false;
    std::string answer;
    Clock::time_point answer_at;
    shell::Call call{{"get_cached_resource_token",
                      {{"userId", "u1"}, {"gameId", "g1"}, {"releaseId", "r1"}, {"resourceId", "video"}, {"scope", "release"}},
                      "main"},
                     shell::Responder([&](bool success, std::string json) {
                       std::lock_guard lock(mutex);
                       answer = std::move(json);
                       answer_at = Clock::now();
                       ok = success;
                       has_answer = true;
                       done.notify_all();
                     })};
    const auto start = Clock::now();
    core::dispatch_ui_command(app, call);
    const auto returned = Clock::now();
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return has_answer; });
    if (!ok) return std::fprintf(stderr, "the command failed: %s\n", answer.c_str()), 1;
    ui.push_back(ms(returned - start));
    answered.push_back(ms(answer_at - start));
  }
  fs::remove_all(root);
  std::printf("get_cached_resource_token on %zu MiB, %d rounds: UI thread median %.3f ms (max %.3f ms), answer median %.1f ms\n",
              mib, rounds, median(ui), *std::ranges::max_element(ui), median(answered));
  return 0;
}
