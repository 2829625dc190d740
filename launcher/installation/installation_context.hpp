// What the installation commands (install, uninstall, and the update and rollback built on them) work with
// besides their arguments: the shared states of the launcher, the registry, the event sink and the clock.
#pragma once

#include <memory>

#include "launcher/download_engine/download_events.hpp"
#include "launcher/download_engine/download_runtime.hpp"
#include "launcher/installation/file_ops.hpp"
#include "launcher/installation/switch_gate.hpp"
#include "launcher/services/platform_requests.hpp"
#include "launcher/services/runtime_state.hpp"
#include "launcher/settings/native_support.hpp"
#include "launcher/store/local_store.hpp"
#include "platform/registry.hpp"

namespace launcher::installation {

struct InstallationContext {
  download_engine::EventSink events;  // installation-state goes here
  download_engine::DownloadRuntime runtime;
  settings::NativeSupport native;
  std::shared_ptr<store::LocalStore> store;
  std::shared_ptr<services::RunningGames> running_games;
  std::shared_ptr<const platform::Registry> registry;
  // The clock (also of verified_at) and the signer of device proofs.
  services::DeviceProofSource proofs;
  // The file changes of updates and rollbacks; tests put a failing form in place.
  FileOps file_ops;
  // Closing the launcher waits for an update's or a rollback's folder switch; none: nothing waits.
  std::shared_ptr<SwitchGate> switch_gate;
};

}  // namespace launcher::installation
