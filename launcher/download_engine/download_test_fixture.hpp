// Shared by the download engine's tests: a temporary HOME with the real local database, the platform
// simulator with a signed-in device, an engine with a short stall limit, and a recorder of the events.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/sha256.hpp"
#include "launcher/download_engine/download_commands.hpp"
#include "launcher/download_engine/task_store.hpp"
#include "launcher/services/device_key.hpp"
#include "launcher/store/local_database.hpp"
#include "platform/secrets.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/waits.hpp"
#include "tools/platform-sim/platform_sim.hpp"

namespace launcher::download_engine::testing {

struct RecordedEvent {
  std::string name;
  nlohmann::ordered_json payload;
};

// The sink captures this, so the recorder must outlive every context that holds the sink. The
// fixture keeps both as members.
class EventRecorder {
 public:
  EventSink sink() {
    // While a failure is set, the sink returns it and records nothing, which lets a test make
    // event delivery fail.
    return [this](const std::string& name, const nlohmann::ordered_json& payload) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex_);
      if (failure_) return std::unexpected(*failure_);
      events_.push_back({name, payload});
      return {};
    };
  }
  // Returns a copy taken under the lock, so callers iterate without holding it.
  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The states that download-task-state carried for `task_id`, in order.
  std::vector<std::string> states(const std::string& task_id) const {
    std::vector<std::string> states;
    for (const auto& event : events()) {
      if (event.name == kTaskStateEvent && event.payload["task"]["taskId"] == task_id) {
        states.push_back(event.payload["task"]["state"]);
      }
    }
    return states;
  }
  // Passing nullopt makes the sink record events again.
  void fail_with(std::optional<std::string> failure) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
  std::optional<std::string> failure_;
};

// Deterministic bytes that change with the seed. The i/251 term shifts the value at i + 256 by one
// or two, so the data never repeats every 256 bytes.
inline std::string pattern_bytes(std::size_t size, unsigned seed = 7) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 17 + i / 251) & 0xff);
  return bytes;
}

// The token, user and device match the session the constructor adds to the simulator, so requests
// made with them are accepted.
inline constexpr std::string_view kUser = "user-1";
inline constexpr std::string_view kDevice = "device-1";
inline constexpr std::string_view kToken = "token-1";
inline constexpr std::string_view kGame = "game-1";
inline constexpr std::string_view kRelease = "rel-1";

class DownloadFixture {
 public:
  // Opening the database can fail, and a throw then aborts the test. The engine gets a 5 s connect
  // timeout and the given stall limit.
  explicit DownloadFixture(std::chrono::milliseconds stall_limit = std::chrono::milliseconds(30'000),
                           store::StoreWaitLimits store_limits = {}) {
    std::filesystem::create_directories(home.data_home());
    auto connection = store::open_local_database(home.data_home());
    if (!connection) throw std::runtime_error(connection.error().message);
    store = std::make_shared<store::LocalStore>(std::move(*connection), store_limits);
    runtime.download_dir = home.home() / "downloads";
    runtime.resource_cache_dir = home.home() / "cache";
    runtime.engine = new_download_engine({.connect_timeout = std::chrono::seconds(5), .stall_limit = stall_limit});
    sim.add_session({std::string(kToken), std::string(kUser), std::string(kDevice), key.public_key_text().value()});
  }
  // The body runs before any member is destroyed, so the store and simulator stay alive while jobs
  // finish.
  ~DownloadFixture() {
    EXPECT_TRUE(runtime.engine->wait_until_idle(test_support::scaled(std::chrono::seconds(20)))) << "a job still runs";
  }

  // Each call builds a new context that signs proofs with the fixture's device key.
  DownloadCommandContext context() {
    DownloadCommandContext context;
    context.events = events.sink();
    context.runtime = runtime;
    context.store = store;
    context.log_dir = log_dir();
    context.proofs.sign = [this](std::string_view payload) { return key.sign(payload); };
    return context;
  }
  AuthorityArgs authority() const { return {sim.base_url(), std::string(kToken), std::string(kDevice)}; }
  StartDownloadArgs start_args(std::string resource = "installer") const {
    return {authority(), std::string(kUser), std::string(kGame), std::string(kRelease), std::move(resource)};
  }

  // A release whose installer is `bytes`, fetched in pieces of `piece_size`, with or without piece hashes.
  nlohmann::ordered_json publish(const std::string& bytes, std::size_t piece_size, bool piece_hashes = true) {
    // Removing "pieces" from the first resource publishes the release without piece hashes.
    auto answer = platform_sim::add_release(sim, std::string(kGame), std::string(kRelease), "1.0", bytes, piece_size);
    if (!piece_hashes) answer["release"]["resources"][0].erase("pieces");
    sim.set_release(std::string(kGame), answer);
    return answer;
  }
  // The false flag selects the release scope.
  std::string installer_task_id() const {
    return download_task_id(kUser, kGame, false, kRelease, "installer");
  }

  // Starts the installer's download and waits for its job to end; the task's row afterwards.
  DownloadTask download(const StartDownloadArgs& args) {
    // EXPECT rather than ASSERT, so a failed start still waits and returns a row, which is then
    // empty.
    auto started = start_download(context(), args);
    EXPECT_TRUE(started) << (started ? "" : started.error().message);
    wait_idle();
    return row(download_task_id(args.user_id, args.game_id, false, args.release_id, args.resource_id));
  }
  void wait_idle() { ASSERT_TRUE(runtime.engine->wait_until_idle(test_support::scaled(std::chrono::seconds(20)))); }

  DownloadTask row(const std::string& task_id) {
    // A load error and a missing row both give a default task, so tests can compare fields without
    // branching.
    auto loaded = load_download_task(*store, task_id, kUser);
    if (!loaded || !*loaded) return {};
    return **loaded;
  }
  // Counts every simulator request whose path lies under /assets/.
  std::size_t asset_requests() const {
    std::size_t count = 0;
    for (const auto& request : sim.requests()) count += request.path.starts_with("/assets/") ? 1 : 0;
    return count;
  }
  std::size_t sign_requests() const { return sim.requests_to("/v1/fss/sign").size(); }
  std::filesystem::path log_dir() const { return home.state_home() / "logs"; }
  std::filesystem::path database() const { return home.data_home() / store::kLocalDatabaseFileName; }
  std::string log() const { return test_support::read_file(log_dir() / "launcher.log"); }

  test_support::TempHome home;
  std::shared_ptr<platform::MemorySecretStore> secrets = std::make_shared<platform::MemorySecretStore>();
  // Members are built in declaration order, so the in-memory secrets exist before the key that
  // stores its secret in them.
  services::DeviceKey key{{std::make_shared<services::SecretKeyStore>(secrets)}};
  platform_sim::PlatformSim sim;
  // Set in the constructor body, once the database has opened.
  std::shared_ptr<store::LocalStore> store;
  DownloadRuntime runtime;
  EventRecorder events;
};

}  // namespace launcher::download_engine::testing
