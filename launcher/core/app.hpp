// The launcher's shared states, created once by setup and kept until the process ends.
#pragma once

#include <memory>
#include <span>

#include "launcher/download_engine/download_events.hpp"
#include "launcher/download_engine/download_runtime.hpp"
#include "launcher/services/device_key.hpp"
#include "launcher/services/runtime_state.hpp"
#include "launcher/settings/native_support.hpp"
#include "launcher/store/local_store.hpp"
#include "platform/secrets.hpp"
#include "shell/application.hpp"
#include "shell/async_runtime.hpp"
#include "shell/loopback_server.hpp"
#include "shell/tray.hpp"

namespace launcher::core {

struct App {
  shell::Application* shell = nullptr;    // null where commands run without a window system (tests)
  shell::AsyncRuntime* runtime = nullptr;  // the shell's run time, or a test's own
  settings::NativeSupport native;
  std::shared_ptr<store::LocalStore> store;
  download_engine::DownloadRuntime download;
  std::shared_ptr<services::RunningGames> running_games;
  std::unique_ptr<shell::Tray> tray;
  std::unique_ptr<shell::LoopbackServer> media_server;  // video for the pages
  std::span<const unsigned char> icon_png;  // the configuration's default window icon; empty for none
  // The user's secret store (refresh token) and device key; tests put their own in place.
  std::shared_ptr<platform::SecretStore> secrets = platform::secret_service_store();
  const services::DeviceKey* device_key = &services::device_key();
  // Where the download events go; empty means the shell's pages (none without a shell). Tests record here.
  download_engine::EventSink event_sink;
};

}  // namespace launcher::core
