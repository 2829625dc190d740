// The launcher's shared states, created once by setup and kept until the process ends.
#pragma once

#include <atomic>
#include <memory>
#include <span>
#include <vector>

#include "launcher/download_engine/download_events.hpp"
#include "launcher/download_engine/download_runtime.hpp"
#include "launcher/installation/installation_context.hpp"
#include "launcher/installation/switch_gate.hpp"
#include "launcher/services/closing_notices.hpp"
#include "launcher/services/device_key.hpp"
#include "launcher/services/runtime_state.hpp"
#include "launcher/settings/native_support.hpp"
#include "launcher/store/local_store.hpp"
#include "platform/registry.hpp"
#include "platform/secrets.hpp"
#include "shell/application.hpp"
#include "shell/async_runtime.hpp"
#include "shell/call.hpp"
#include "shell/loopback_server.hpp"
#include "shell/tray.hpp"

namespace launcher::core {

struct App {
  shell::Application* shell = nullptr;    // null where commands run without a window system (tests)
  shell::AsyncRuntime* runtime = nullptr;  // the shell's run time, or a test's own
  settings::NativeSupport native;
  std::shared_ptr<store::LocalStore> store;
  // How long the store's uses wait while another process holds the database's lock; tests shorten them.
  store::StoreWaitLimits store_waits;
  download_engine::DownloadRuntime download;
  std::shared_ptr<services::RunningGames> running_games;
  // The registry that installers write their registrations into; tests put one over their own folders.
  std::shared_ptr<const platform::Registry> registry;
  std::unique_ptr<shell::Tray> tray;
  std::unique_ptr<shell::LoopbackServer> media_server;  // video for the pages
  std::span<const unsigned char> icon_png;  // the configuration's default window icon; empty for none
  // The user's secret store (refresh token) and device key; tests put their own in place.
  std::shared_ptr<platform::SecretStore> secrets = platform::secret_service_store();
  const services::DeviceKey* device_key = &services::device_key();
  // True once the start has removed the refresh token and until a token command runs, so that the pages'
  // first delete_refresh_token, which runs after that removal, need not ask the Secret Service again.
  std::shared_ptr<std::atomic<bool>> refresh_token_removed = std::make_shared<std::atomic<bool>>(false);
  // Where the download events go; empty means the shell's pages (none without a shell). Tests record here.
  download_engine::EventSink event_sink;
  // Closing the launcher waits here for an update's or a rollback's folder switch to end.
  std::shared_ptr<installation::SwitchGate> switch_gate = std::make_shared<installation::SwitchGate>();
  // Closing the launcher waits here, for a bounded time, until running applications have been told.
  std::shared_ptr<services::ClosingNotices> closing_notices = std::make_shared<services::ClosingNotices>();
  // The pages' commands that came while setup held them back, in the order they came; null while none are
  // held. UI thread.
  std::unique_ptr<std::vector<shell::Call>> held_calls;
};

// Where the launcher's events go: the sink a test put in place, else the shell's pages, else nowhere.
inline download_engine::EventSink page_event_sink(const App& app) {
  if (app.event_sink) return app.event_sink;
  shell::Application* shell = app.shell;
  if (shell == nullptr) return {};
  return [shell](const std::string& event, const nlohmann::ordered_json& payload) -> std::expected<void, std::string> {
    shell->emit(event, payload);
    return {};
  };
}

// What the installation commands, and the start's repair of installations, work with.
inline installation::InstallationContext installation_context_of(const App& app) {
  installation::InstallationContext context;
  context.events = page_event_sink(app);
  context.runtime = app.download;
  context.native = app.native;
  context.store = app.store;
  context.running_games = app.running_games;
  context.registry = app.registry;
  const services::DeviceKey* key = app.device_key;
  context.proofs.sign = [key](std::string_view payload) { return key->sign(payload); };
  context.switch_gate = app.switch_gate;
  return context;
}

}  // namespace launcher::core
