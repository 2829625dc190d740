#include <array>
#include <thread>

#include "base/error.hpp"
#include "launcher/core/command_args.hpp"
#include "launcher/core/close_handling.hpp"
#include "launcher/core/command_table.hpp"
#include "launcher/core/course_window.hpp"
#include "launcher/core/window_transition.hpp"
#include "shell/ui_thread.hpp"
#include "shell/window_control.hpp"

namespace launcher::core {
namespace {

using shell::WindowResult;

// The window of the calling page; fails with the shell's text when it has none (or no longer has one).
std::expected<GtkWindow*, std::string> calling_window(const App& app, const std::string& label) {
  GtkWindow* window = app.shell != nullptr ? app.shell->window(label) : nullptr;
  if (window == nullptr) return std::unexpected(std::string(shell::kNoWindowMessage));
  return window;
}

// Null once `steps` went through on the window; their first failure's text otherwise.
CommandResult null_after(GtkWindow* window, const std::function<WindowResult(GtkWindow*)>& steps) {
  TRY(steps(window));
  return nullptr;
}

CommandResult set_fullscreen(App& app, shell::CallRequest& call) {
  TRY_ASSIGN(GtkWindow * window, calling_window(app, call.window));
  TRY_ASSIGN(const bool fullscreen, CommandArgs(call).required<bool>("fullscreen"));
  return null_after(window, [&](GtkWindow* w) { return shell::set_fullscreen(w, fullscreen); });
}

CommandResult minimize_window(App& app, shell::CallRequest& call) {
  TRY_ASSIGN(GtkWindow * window, calling_window(app, call.window));
  return null_after(window, shell::minimize);
}

CommandResult toggle_maximize(App& app, shell::CallRequest& call) {
  TRY_ASSIGN(GtkWindow * window, calling_window(app, call.window));
  return null_after(window, [](GtkWindow* w) -> WindowResult {
    auto maximized = shell::is_maximized(w);
    if (!maximized) return std::unexpected(maximized.error());
    return *maximized ? shell::unmaximize(w) : shell::maximize(w);
  });
}

CommandResult show_main_window(App& app, shell::CallRequest& call) {
  TRY_ASSIGN(GtkWindow * window, calling_window(app, call.window));
  return null_after(window, [](GtkWindow* w) -> WindowResult {
    TRY(shell::show(w));
    TRY(shell::unminimize(w));
    return shell::focus(w);
  });
}

CommandResult hide_to_tray(App& app, shell::CallRequest& call) {
  TRY_ASSIGN(GtkWindow * window, calling_window(app, call.window));
  // Without a host to show the tray icon a hidden window could not be brought back: it is minimized
  // instead and stays in the window list.
  const bool tray_shown = app.tray != nullptr && app.tray->has_host();
  return null_after(window, tray_shown ? shell::hide : shell::minimize);
}

CommandResult set_window_mode(App& app, shell::CallRequest& call) {
  TRY_ASSIGN(GtkWindow * window, calling_window(app, call.window));
  TRY_ASSIGN(const std::string mode, CommandArgs(call).required<std::string>("mode"));
  if (mode != "fullscreen" && mode != "maximized" && mode != "windowed") return std::unexpected("窗口模式无效。");
  return null_after(window, [&](GtkWindow* w) -> WindowResult {
    if (mode == "fullscreen") return shell::set_fullscreen(w, true);
    TRY(shell::set_fullscreen(w, false));
    return mode == "maximized" ? shell::maximize(w) : shell::unmaximize(w);
  });
}

// The steps of both transitions up to the animation, on the UI thread: leave maximised, set or drop the
// minimum size (no larger than the work area of the window's monitor), and keep the user from resizing
// while the window moves. Gives the minimum size it set.
std::expected<std::optional<shell::Size>, std::string> prepare_transition(GtkWindow* window,
                                                                          std::optional<shell::Size> min_size) {
  auto maximized = shell::is_maximized(window);
  if (!maximized) return std::unexpected(maximized.error());
  if (*maximized) TRY(shell::unmaximize(window));
  if (min_size) {
    auto monitor = shell::current_monitor(window);
    if (monitor && *monitor) min_size = limit_to_work_area(*min_size, **monitor);
  }
  TRY(shell::set_min_size(window, min_size));
  TRY(shell::set_resizable(window, false));
  TRY(shell::set_maximizable(window, false));
  return min_size;
}

// Runs on a worker of the run time; every window step goes to the UI thread.
CommandResult transition(App& app, const shell::CallRequest& call, shell::Size target,
                         std::optional<shell::Size> min_size, bool resizable_after) {
  const std::string label = call.window;
  auto resolve = [&app, label] { return app.shell != nullptr ? app.shell->window(label) : nullptr; };
  TRY(shell::call_on_ui([&]() -> WindowResult {
    if (resolve() == nullptr) return std::unexpected(shell::kNoWindowMessage);
    return {};
  }));
  TRY_ASSIGN(const bool reduced_motion, CommandArgs(call).required<bool>("reducedMotion"));
  TRY_ASSIGN(const auto minimum, shell::call_on_ui([&] { return prepare_transition(resolve(), min_size); }));
  TRY(animate_window_transition(ui_transition_window(resolve), target, reduced_motion,
                                [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
                                minimum));
  if (resizable_after) {
    TRY(shell::call_on_ui([&]() -> WindowResult {
      TRY(shell::set_resizable(resolve(), true));
      return shell::set_maximizable(resolve(), true);
    }));
  }
  return nullptr;
}

CommandResult transition_to_main(App& app, shell::CallRequest& call) {
  return transition(app, call, kMainShape, kMainMinimumSize, true);
}
CommandResult transition_to_login(App& app, shell::CallRequest& call) {
  return transition(app, call, kLoginShape, std::nullopt, false);
}

CommandResult close_window(App& app, shell::CallRequest& call) {
  TRY(calling_window(app, call.window));
  close_launcher_from(app, call.window);
  return nullptr;  // the page may be gone by now
}

CommandResult open_course_window(App& app, shell::CallRequest& call) {
  const CommandArgs args(call);
  TRY_ASSIGN(const std::string game_id, args.required<std::string>("gameId"));
  TRY_ASSIGN(const std::string title, args.required<std::string>("title"));
  TRY_ASSIGN(const std::string url, args.required<std::string>("url"));
  TRY(core::open_course_window(app, game_id, title, url));
  return nullptr;
}

constexpr std::array kCommands = {
    CommandEntry{"close_window", RunClass::kUiThread, close_window},
    CommandEntry{"open_course_window", RunClass::kAsync, open_course_window},
    CommandEntry{"set_fullscreen", RunClass::kUiThread, set_fullscreen},
    CommandEntry{"minimize_window", RunClass::kUiThread, minimize_window},
    CommandEntry{"toggle_maximize", RunClass::kUiThread, toggle_maximize},
    CommandEntry{"show_main_window", RunClass::kUiThread, show_main_window},
    CommandEntry{"transition_to_main", RunClass::kAsync, transition_to_main},
    CommandEntry{"transition_to_login", RunClass::kAsync, transition_to_login},
    CommandEntry{"hide_to_tray", RunClass::kUiThread, hide_to_tray},
    CommandEntry{"set_window_mode", RunClass::kUiThread, set_window_mode},
};

}  // namespace

std::span<const CommandEntry> window_commands() { return kCommands; }

}  // namespace launcher::core
