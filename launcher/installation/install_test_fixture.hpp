// Shared by the install and uninstall tests: the download fixture (a temporary HOME, the simulator with a
// signed-in device, the real local database), a private registry, an installable release built with the
// stand-in setup program, and the installation context over all of them.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "launcher/download_engine/download_test_fixture.hpp"
#include "launcher/installation/install.hpp"
#include "launcher/installation/installation_record.hpp"
#include "launcher/installation/operation_notes.hpp"
#include "launcher/installation/uninstall.hpp"

namespace launcher::installation::testing {

using download_engine::testing::kGame;
using download_engine::testing::kRelease;
using download_engine::testing::kUser;

inline constexpr std::string_view kAppId = "{Game One}";
inline constexpr std::string_view kEntry = "bin/game";

class InstallFixture : public download_engine::testing::DownloadFixture {
 public:
  InstallFixture() {
    payload.app_id = kAppId;
    payload.version = "1.0";
    payload.files = {{std::string(kEntry), "#!/bin/sh\n", 0755}, {"data/level.bin", "level data", 0644}};
    payload.transcript = home.home() / "transcript.jsonl";
    native.data_dir = home.data_home() / "cn.orvalesk.launcher";
    native.settings_path = native.data_dir / "device-settings.json";
  }

  // Publishes `payload` as the game's current release `release_id` and downloads its installer.
  download_engine::DownloadTask publish_and_download(std::string release_id = std::string(kRelease),
                                                     std::string entry = std::string(kEntry)) {
    release = platform_sim::add_installable_release(sim, std::string(kGame), release_id, payload, entry, 256 << 10);
    auto args = start_args();
    args.release_id = release_id;
    return download(args);
  }

  InstallationContext context() {
    InstallationContext context;
    context.events = events.sink();
    context.runtime = runtime;
    context.native = native;
    context.store = store;
    context.running_games = running_games;
    context.registry = registry;
    context.proofs.sign = [this](std::string_view text) { return key.sign(text); };
    return context;
  }

  InstallArgs install_args(std::string task_id) const {
    return {sim.base_url(), std::string(download_engine::testing::kToken), std::string(download_engine::testing::kDevice),
            std::string(kUser), std::string(kGame), std::move(task_id), target().string()};
  }

  std::filesystem::path target() const { return home.home() / "Apps"; }
  std::filesystem::path install_folder() const { return target() / std::string(kGame); }

  // The argument lists the stand-in programs recorded, of `role` ("installer" or "uninstaller").
  std::vector<std::vector<std::string>> started(std::string_view role) const {
    std::vector<std::vector<std::string>> runs;
    std::istringstream lines(test_support::read_file(payload.transcript));
    for (std::string line; std::getline(lines, line);) {
      const auto entry = nlohmann::json::parse(line);
      if (entry["role"] == role) runs.push_back(entry["argv"].get<std::vector<std::string>>());
    }
    return runs;
  }

  std::optional<services::InstallationRecord> record() {
    auto loaded = load_installation_record(*store, kGame);
    return loaded ? *loaded : std::nullopt;
  }

  // The installation-state payloads sent so far.
  std::vector<nlohmann::ordered_json> installation_events() const {
    std::vector<nlohmann::ordered_json> found;
    for (const auto& event : events.events()) {
      if (event.name == "installation-state") found.push_back(event.payload);
    }
    return found;
  }

  test_support::ScopedEnv registry_root{std::string(platform::kRegistryRootVariable), (home.home() / "registry").string()};
  std::shared_ptr<const platform::Registry> registry =
      std::make_shared<const platform::Registry>(*platform::default_registry_roots());
  std::shared_ptr<services::RunningGames> running_games = std::make_shared<services::RunningGames>();
  settings::NativeSupport native;
  inno_standin::InstallerPayload payload;
  nlohmann::ordered_json release;  // the release answer published last
};

// The job the install of `record` into the fixture's install folder would run, noted in the fixture's notes
// folder.
inline InstallJob job_of(const InstallFixture& f, const services::InstallationRecord& record) {
  InstallJob job;
  job.game_id = std::string(kGame);
  job.release_id = record.release_id;
  job.application_version = record.installed_version;
  job.inno_app_id = record.inno_app_id;
  job.entry_executable = record.entry_executable;
  job.install_folder = f.install_folder();
  job.verified_files = record.verified_files;
  job.notes_folder = operation_notes_folder(f.native.data_dir);
  return job;
}

// While it lives, this thread is held to files' permission bits even as root (CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH out of effect, kept permitted), so that a file of mode 000 cannot be read.
class PermissionBitsApply {
 public:
  PermissionBitsApply() {
    ::syscall(SYS_capget, &header_, saved_);
    __user_cap_data_struct held[2] = {saved_[0], saved_[1]};
    held[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ::syscall(SYS_capset, &header_, held);
  }
  ~PermissionBitsApply() { ::syscall(SYS_capset, &header_, saved_); }
  PermissionBitsApply(const PermissionBitsApply&) = delete;
  PermissionBitsApply& operator=(const PermissionBitsApply&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
};

// Waits until `condition` holds, up to a generous limit.
inline bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace launcher::installation::testing
