#include "launcher/core/setup.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "base/guarded.hpp"
#include "launcher/common/launcher_log.hpp"
#include "launcher/common/path_text.hpp"
#include "launcher/core/command_table.hpp"
#include "launcher/core/configuration.hpp"
#include "launcher/core/dispatcher.hpp"
#include "launcher/core/media_serving.hpp"
#include "launcher/download_engine/download_engine.hpp"
#include "launcher/installation/installation_view.hpp"
#include "launcher/installation/operation_notes.hpp"
#include "launcher/installation/patch_tool_expected.hpp"
#include "launcher/installation/switch_recovery.hpp"
#include "launcher/settings/device_settings.hpp"
#include "launcher/store/local_database.hpp"
#include "platform/database_files.hpp"
#include "platform/folder.hpp"
#include "platform/legacy_shortcuts.hpp"
#include "platform/odd_entries.hpp"
#include "platform/paths.hpp"
#include "platform/termination_watch.hpp"
#include "platform/test_steps.hpp"
#include "shell/page_storage.hpp"
#include "shell/ui_thread.hpp"
#include "shell/window_control.hpp"

namespace launcher::core {
namespace {

std::expected<settings::NativeSupport, std::string> resolve_folders() {
  auto data_home = platform::data_home();
  if (!data_home) return std::unexpected("the data folder cannot be resolved: " + data_home.error().message);
  const auto data_dir = *data_home / kIdentifier;
  std::error_code error;
  std::filesystem::create_directories(data_dir, error);
  if (error) return std::unexpected(fmt::format("the data folder {} cannot be created: {}", data_dir.string(), error.message()));
  auto log_dir = launcher_log_dir();
  if (!log_dir) return std::unexpected(log_dir.error());
  return settings::NativeSupport{
      .settings_path = data_dir / "device-settings.json",
      .data_dir = data_dir,
      .log_dir = *log_dir,
      .updates_dir = data_dir / "updates",
  };
}

struct StartupFolders {
  std::filesystem::path download_dir;
  std::filesystem::path resource_cache_dir;
};

// Only the two folders of the settings matter at start; a missing or broken file means the defaults, and
// the file is left as it is.
StartupFolders load_startup_folders(const settings::NativeSupport& native) {
  auto loaded = settings::load_device_settings(native.settings_path, native.data_dir);
  const auto record = loaded ? *loaded : settings::default_device_settings(native.data_dir);
  return {record.download_directory, record.resource_cache_directory};
}

std::int64_t unix_now() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return seconds < 0 ? 0 : seconds;
}

void show_main_window(App& app) {
  if (app.shell == nullptr) return;
  // Each step is tried even when an earlier one failed.
  GtkWindow* window = app.shell->window(kMainWindowLabel);
  (void)shell::show(window);
  (void)shell::unminimize(window);
  (void)shell::focus(window);
}

// The launcher's log, where there is one.
void log_line(const std::optional<std::filesystem::path>& log_dir, std::string_view line) {
  if (log_dir) common::append_launcher_log(*log_dir, line);
}

// A start that ends is also told in launcher.log: standard error is out of sight, and the log export is
// how a user reports the failure.
std::unexpected<std::string> fatal_in(const std::optional<std::filesystem::path>& log_dir, std::string message) {
  log_line(log_dir, "Failed to setup app: " + message);
  return std::unexpected(std::move(message));
}

std::unexpected<std::string> fatal(const App& app, std::string message) {
  return fatal_in(app.native.log_dir, std::move(message));
}

// Runs `task` on the blocking pool; at once without a run time.
void run_off_ui(const App& app, std::move_only_function<void()> task) {
  if (app.runtime != nullptr) {
    app.runtime->spawn_blocking(std::move(task));
  } else {
    task();
  }
}

// Runs `task` on the UI thread after what is queued there; at once without a run time, where every step ran
// on the calling thread.
void run_on_ui(const App& app, std::move_only_function<void()> task) {
  if (app.runtime != nullptr) {
    shell::post_to_ui(std::move(task));
  } else {
    task();
  }
}

using TellRepairFailure = std::function<void(const std::string& game, const installation::InstallationError& error)>;

// A repair's report reaches standard error and launcher.log, where the log export finds it. It may come
// from a repair's own thread long after setup.
TellRepairFailure repair_report(const App& app) {
  return [log_dir = app.native.log_dir](const std::string& game, const installation::InstallationError& error) {
    const auto report = fmt::format("the installation of {} could not be repaired: {}", game, error.text());
    std::fprintf(stderr, "%s\n", report.c_str());
    common::append_launcher_log(log_dir, report);
  };
}

// Finishes or undoes the folder switches that a process ended part way. Each recovery first reads the whole
// version it keeps (seconds a GiB), which the window must not wait for: it runs on the blocking pool, the
// game busy from before setup returns until it has ended, and the pages then learn the outcome from
// installation-state. Without a run time (tests) each runs at once.
void recover_switches(const App& app, const TellRepairFailure& tell) {
  auto claimed = installation::claim_interrupted_switches(app.running_games, *app.store);
  if (!claimed) return tell("", claimed.error());
  for (auto& pending : *claimed) {
    auto recover = [store = app.store, gate = app.switch_gate, events = page_event_sink(app), tell,
                    game = pending.game_id, mark = std::make_optional(std::move(pending.mark))]() mutable {
      base::run_guarded("the recovery of " + game, [&] {
        if (auto recovered = installation::recover_interrupted_switch(*store, game, {}, gate.get()); !recovered) {
          tell(game, recovered.error());
        }
        // Free before the pages hear of it, so that what they do next is not refused as busy.
        mark.reset();
        installation::emit_recorded_installation_state(*store, events, game);
      });
    };
    run_off_ui(app, std::move(recover));
  }
}

// Installations that a process ended part way are put right before any command can see them, or kept busy
// until they are: an installer or uninstaller that still runs until it ends, a folder switch until its
// recovery ends. The notes of installs and uninstalls come first, so that no recovery of a switch runs
// beside them on the same game.
void repair_installations(const App& app, std::int64_t now) {
  const TellRepairFailure tell = repair_report(app);
  installation::recover_operation_notes(installation_context_of(app),
                                        std::chrono::system_clock::time_point(std::chrono::seconds(now)), tell);
  recover_switches(app, tell);
}

// Everything before the database: the folders, the first log line, the legacy shortcuts and the device
// settings' folders.
std::expected<StartupFolders, std::string> prepare_folders(App& app) {
  auto native = resolve_folders();
  if (!native) return std::unexpected(native.error());
  app.native = std::move(*native);
  common::append_launcher_log(app.native.log_dir, "launcher started");
  platform::remove_legacy_shortcuts();
  return load_startup_folders(app.native);
}

// The local database, opened and migrated, with the downloads and launches that the last run left under way
// repaired. Touches nothing of the App, so it may run beside the UI thread; `ui_thread` is the store's
// interactive thread whichever thread opens it.
std::expected<std::shared_ptr<store::LocalStore>, std::string> open_local_state(const std::filesystem::path& data_dir,
                                                                                std::int64_t now,
                                                                                store::StoreWaitLimits waits,
                                                                                std::thread::id ui_thread) {
  auto connection = store::open_local_database(data_dir);
  if (!connection) return std::unexpected(connection.error().message);
  auto local = std::make_shared<store::LocalStore>(std::move(*connection), waits, ui_thread);
  platform::test_step("start-up-database-opened");
  const auto database = data_dir / store::kLocalDatabaseFileName;
  if (auto paused = store::pause_interrupted_downloads(*local); !paused) {
    return std::unexpected(common::at_path(paused.error().message, database));
  }
  if (auto marked = store::mark_interrupted_launches(*local, now); !marked) {
    return std::unexpected(common::at_path(marked.error().message, database));
  }
  return local;
}

// The shared states over the opened database, then the repair of installations.
std::expected<void, std::string> prepare_with_store(App& app, std::shared_ptr<store::LocalStore> local,
                                                    const StartupFolders& folders, std::int64_t now) {
  app.store = std::move(local);
  auto exe_dir = platform::executable_dir();
  if (!exe_dir) return fatal(app, exe_dir.error().message);
  app.download = download_engine::DownloadRuntime{
      .download_dir = folders.download_dir,
      .resource_cache_dir = folders.resource_cache_dir,
      .patch_tool_path = *exe_dir / "hpatchz" / "hpatchz",
      .patch_tool_size = installation::kExpectedPatchToolSize,
      .patch_tool_sha256 = std::string(installation::kExpectedPatchToolSha256),
      .engine = download_engine::new_download_engine(),
      // The media server may already answer from this table.
      .media_tokens = app.download.media_tokens,
  };
  app.running_games = std::make_shared<services::RunningGames>();
  auto registry_roots = platform::default_registry_roots();
  if (!registry_roots) return fatal(app, registry_roots.error().message);
  app.registry = std::make_shared<const platform::Registry>(std::move(*registry_roots));
  repair_installations(app, now);
  platform::test_step("start-up-repaired");
  return {};
}

// The tray icon with its two items wired to the App.
std::expected<void, std::string> create_tray(App& app) {
  shell::TrayOptions tray{
      .id = std::string(kIdentifier),
      .tooltip = std::string(kProductName),
      .items = {{std::string(kTrayOpenMainId), std::string(kTrayOpenMainText)},
                {std::string(kTrayExitId), std::string(kTrayExitText)}},
      .icon = write_tray_icon(app),
  };
  auto created = shell::Tray::create(
      tray, [&app](std::string_view id) { on_tray_menu_event(app, id); },
      [&app](bool has_host) { on_tray_host_changed(app, has_host); });
  if (!created) return fatal(app, created.error());
  app.tray = std::move(*created);
  return {};
}

// What setup does on the UI thread once the database is open (or has failed to open); the tray only where
// there is a window system.
std::expected<void, std::string> finish_setup(App& app,
                                              std::expected<std::shared_ptr<store::LocalStore>, std::string> store,
                                              const StartupFolders& folders, std::int64_t now) {
  if (!store) return fatal(app, store.error());
  if (auto prepared = prepare_with_store(app, std::move(*store), folders, now); !prepared) return prepared;
  if (app.shell == nullptr) return {};
  return create_tray(app);
}

using SetupEnded = std::move_only_function<void(std::expected<void, std::string>)>;

// Setup as the program and the tests run it, begun on the UI thread. The database's opening waits on the
// disk (a first start creates and migrates it, each step flushed), which the window and its page need not
// wait for: it runs on the blocking pool, and the rest follows on the UI thread, which then tells `ended`.
// The pages' commands wait meanwhile and run once setup has ended well. Fails at once when the folders
// cannot be made, without telling `ended`.
std::expected<void, std::string> begin_setup(App& app, std::int64_t now, SetupEnded ended) {
  auto folders = prepare_folders(app);
  if (!folders) return std::unexpected(folders.error());
  hold_commands(app);
  remove_refresh_token_at_start(app);
  run_off_ui(app, [&app, now, folders = *folders, data_dir = app.native.data_dir, waits = app.store_waits,
                   ui_thread = std::this_thread::get_id(), ended = std::move(ended)]() mutable {
    std::expected<std::shared_ptr<store::LocalStore>, std::string> store =
        std::unexpected("the local database was not opened");
    base::run_guarded("the start's opening of the local database",
                      [&] { store = open_local_state(data_dir, now, waits, ui_thread); });
    run_on_ui(app, [&app, now, folders, store = std::move(store), ended = std::move(ended)]() mutable {
      auto finished = finish_setup(app, std::move(store), folders, now);
      if (finished) release_commands(app);
      ended(std::move(finished));
    });
  });
  return {};
}

}  // namespace

std::expected<std::filesystem::path, std::string> launcher_log_dir() {
  auto state_home = platform::state_home();
  if (!state_home) return std::unexpected("the log folder cannot be resolved: " + state_home.error().message);
  return *state_home / kIdentifier / "logs";
}

void watch_termination_signals(App& app, std::optional<std::filesystem::path> log_dir) {
  // A watch that cannot start leaves the signals' default end, which ends the launcher all the same.
  (void)platform::watch_termination_signals({
      .answer = [&app](int) { shell::post_to_ui([&app] { exit_launcher(app); }); },
      .last_words =
          [log_dir = std::move(log_dir)](int signal) {
            log_line(log_dir,
                     fmt::format("ended on SIG{}: the launcher had not ended within 5 s of it", sigabbrev_np(signal)));
          },
      .grace = std::chrono::seconds(5),
  });
}

std::expected<void, std::string> check_web_view_folders(const std::filesystem::path& web_data_dir,
                                                        const std::optional<std::filesystem::path>& log_dir) {
  const std::filesystem::path roots[] = {shell::web_view_data_dir(web_data_dir),
                                         shell::web_view_cache_dir(web_data_dir)};
  const auto files = platform::database_files(shell::local_storage_database(web_data_dir));
  auto looked = platform::look_for_odd_entries(roots, kWebViewFolderBound, files);
  if (!looked) return fatal_in(log_dir, common::at_path(looked.error().error.message(), looked.error().path));
  if (*looked == platform::LookEnd::bound_reached) {
    log_line(log_dir, fmt::format("the start stopped looking over the web view's folders after {} entries",
                                  kWebViewFolderBound));
  }
  return {};
}

std::expected<void, std::string> prepare_launcher(App& app, std::int64_t now) {
  std::optional<std::expected<void, std::string>> ended;
  auto begun =
      begin_setup(app, now, [&ended](std::expected<void, std::string> outcome) { ended = std::move(outcome); });
  if (!begun) return begun;
  // With a run time the end is queued for the UI thread, which this thread is here.
  while (!ended) g_main_context_iteration(nullptr, TRUE);
  return std::move(*ended);
}

std::expected<void, std::string> setup_launcher(App& app, shell::Application& shell) {
  app.shell = &shell;
  app.runtime = &shell.runtime();
  // The page takes the media addresses and the tray's absence from the bridge script it loads with.
  start_media_server(shell, app);
  shell.set_page_setting(kTrayAvailableSetting, false);
  return begin_setup(app, unix_now(), [&app](std::expected<void, std::string> ended) {
    if (ended) return;
    std::fprintf(stderr, "Failed to setup app: %s\n", ended.error().c_str());
    app.shell->exit(1);
  });
}

std::optional<std::filesystem::path> write_tray_icon(const App& app) {
  if (app.icon_png.empty()) return std::nullopt;
  const auto base = platform::runtime_dir().value_or(app.native.data_dir);
  const std::vector<std::string> folder = {std::string(kIdentifier)};
  auto opened = platform::open_folder_below(base, folder, true, 0700);
  if (!opened) return std::nullopt;
  constexpr std::string_view kIconName = "tray-icon.png";
  if (!platform::replace_file_at(opened->get(), kIconName, std::as_bytes(app.icon_png), 0644)) return std::nullopt;
  return base / kIdentifier / kIconName;
}

void on_tray_menu_event(App& app, std::string_view item_id) {
  if (item_id == kTrayExitId) {
    exit_launcher(app);
  } else if (item_id == kTrayOpenMainId) {
    show_main_window(app);
  }
}

void on_tray_host_changed(App& app, bool has_host) {
  if (app.shell == nullptr) return;
  app.shell->set_page_setting(kTrayAvailableSetting, has_host);
  app.shell->emit(kTrayStateEvent, {{"available", has_host}});
  if (has_host || services::exit_allowed.load()) return;
  GtkWindow* window = app.shell->window(kMainWindowLabel);
  if (shell::is_visible(window).value_or(true)) return;
  // A window minimized before it is shown comes up minimized.
  (void)shell::minimize(window);
  (void)shell::show(window);
}

void exit_launcher(App& app) {
  services::exit_allowed.exchange(true);
  services::launcher_exiting.store(true);
  // An update or a rollback that is swapping folders finishes that first (milliseconds).
  if (app.switch_gate) app.switch_gate->close_and_wait();
  if (app.shell != nullptr) app.shell->exit(0);
}

}  // namespace launcher::core
