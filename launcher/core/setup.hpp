// The launcher's one-time setup, begun on the UI thread once the main window exists; no page command is
// carried out before it has ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "launcher/core/app.hpp"
#include "shell/application.hpp"

namespace launcher::core {

// The launcher's log folder: the per-user state folder, then the launcher's identifier, then "logs". Not
// created here.
std::expected<std::filesystem::path, std::string> launcher_log_dir();

// SIGTERM, SIGINT and SIGHUP, heard from the start of the program on a thread of their own: each ends the
// launcher through exit_launcher() once its main loop runs the answer; when the process still runs 5 s
// after the signal (its main thread held), a line saying so goes to launcher.log in `log_dir` (none
// without one) and the process ends with 128 + the signal's number. Call once, early in main.
void watch_termination_signals(App& app, std::optional<std::filesystem::path> log_dir);

// The most entries check_web_view_folders() looks at.
inline constexpr std::size_t kWebViewFolderBound = 10'000;

// Before the web view is created: its folders in the data folder `web_data_dir` ("webview" and
// "webview-cache", the launcher's own) hold nothing that would hold or mislead a web view that opens what
// it keeps there by name. Only looks (nothing is opened, moved or deleted): anything that is neither a
// regular file nor a folder, a link that leads to neither (nowhere, round in a loop, to a device), and a
// folder at a file of the pages' local storage end the start: fails with "{error}：{path}", which is also
// appended to launcher.log in `log_dir` as "Failed to setup app: {reason}". A link to a file or a folder is
// followed, as the web view follows it. Past kWebViewFolderBound entries it stops looking, says so in
// launcher.log, and the start goes on.
std::expected<void, std::string> check_web_view_folders(const std::filesystem::path& web_data_dir,
                                                        const std::optional<std::filesystem::path>& log_dir);

// Setup, in order: the data folder (created), the log line "launcher started", removal of the legacy
// shortcuts, the device settings' folders (defaults when the file is missing or invalid), the refresh
// token's removal begun (remove_refresh_token_at_start), the local database (opened and migrated; the
// calling thread, the UI thread, is its interactive one, app.store_waits its waits), the start-up repair of
// interrupted downloads and launches at `now` (whole Unix seconds), the shared states, and the repair of
// installations that an ended process left part way: installs and uninstalls whose installer or
// uninstaller ran recorded; one whose installer or uninstaller still runs keeps its game busy and is
// recorded as soon as that program ends; folder switches finished or undone on the run time's blocking pool,
// each game busy until then, after which installation-state tells the pages what its record holds (a game
// whose repair fails stays as it is, and the next operation or start tries again). Every repair's report goes
// to standard error and to launcher.log as "the installation of {game} could not be repaired: {reason}".
// With a run time the database is opened and repaired on its blocking pool and the rest follows on the UI
// thread, as in the program; without one every step runs on the calling thread. The pages' commands wait
// until setup has ended (hold_commands) and then run in their order. Returns once setup has ended, and fails
// with the reason when a step that the launcher cannot run without fails (a failure of the database names
// its file after "："); once the log folder is known, the reason is also appended to launcher.log as
// "Failed to setup app: {reason}". For tests, and for tools that
// drive a launcher without a window system: this thread plays the UI thread until setup has ended.
std::expected<void, std::string> prepare_launcher(App& app, std::int64_t now);

// The shell's setup hook: the media server, then the setup of prepare_launcher() at the current time on the
// shell's run time, without waiting for its end, and the tray icon with its two items wired to the App. The
// window and its page load meanwhile. Fails at once when the folders cannot be made; a step that fails later
// ends the launcher with exit code 1 and "Failed to setup app: {reason}" on standard error, as the shell ends
// it for a hook that fails.
std::expected<void, std::string> setup_launcher(App& app, shell::Application& shell);

// The tray takes its icon from a file: the default window icon, written as "tray-icon.png" into the
// launcher's folder of the runtime folder (of the data folder when there is none). A link planted as that
// folder is refused and one planted as the file is replaced, never written through. Nothing when there is
// no icon or it cannot be written; the tray works without.
std::optional<std::filesystem::path> write_tray_icon(const App& app);

// Handles a choice in the tray menu: `exit_app` ends the launcher (exit_launcher), `open_main` shows,
// restores and focuses the main window; anything else is ignored.
void on_tray_menu_event(App& app, std::string_view item_id);

// Whether a host shows the tray icon, as the pages learn it: the page setting kTrayAvailableSetting (a
// boolean, false until the session bus has answered) and the event kTrayStateEvent {available} at every
// change. Without a host, hiding to the tray minimizes the window, and the pages say so.
inline constexpr const char* kTrayAvailableSetting = "trayAvailable";
inline constexpr const char* kTrayStateEvent = "tray-state";

// Handles a change of the tray's host: tells the pages; when the host went away, a main window hidden to
// the tray could no longer be brought back, so it comes back minimized (nothing while the launcher is on
// its way out).
void on_tray_host_changed(App& app, bool has_host);

// Allows exit, marks the launcher as exiting, waits for an update's, a rollback's or a recovery's folder
// switch that is under way (milliseconds; none begins afterwards; a recovery still reading its version is
// not waited for) and ends the launcher with exit code 0, without telling running applications. The tray's
// exit, and SIGTERM, SIGINT and SIGHUP. UI thread.
void exit_launcher(App& app);

}  // namespace launcher::core
