/*
 * Bridge commands that act on the calling page's window: fullscreen, minimise, maximise, show,
 * hide, close, window mode, and the animated reshaping between the login and main shapes.
 * UI-thread commands find the window by the call's label and run their steps through
 * run_window_steps. That helper rejects with the no-window message or the first failing step's
 * text, and otherwise answers null. The two transitions run async, so each window step goes
 * through call_on_ui. Opening a course window is also async and is handed to
 * core::open_course_window.
 */
#include <array>
#include <thread>

#include "base/error.hpp"
#include "launcher/core/command_args.hpp"
#include "launcher/core/close_handling.hpp"
#include "launcher/core/commands.hpp"
#include "launcher/core/course_window.hpp"
#include "launcher/core/window_transition.hpp"
#include "shell/ui_thread.hpp"
#include "shell/window_control.hpp"

namespace launcher::core {
namespace {

using shell::WindowResult;

// The window of the calling page; null when it has none (or no longer has one).
GtkWindow* calling_window(const App& app, const std::string& label) {
  // A missing shell and an unknown label both give null.
  return app.shell != nullptr ? app.shell->window(label) : nullptr;
}

// Runs `steps` in order on the calling window and answers with null, or with the first failure's text.
template <class Steps>
void run_window_steps(App& app, shell::Call& call, Steps steps) {
  GtkWindow* window = calling_window(app, call.window);
  if (window == nullptr) return call.responder.reject(shell::kNoWindowMessage);
  WindowResult result = steps(window);
  if (!result) return call.responder.reject(result.error());
  call.responder.resolve(nullptr);
}

void set_fullscreen(App& app, shell::Call& call) {
  GtkWindow* window = calling_window(app, call.window);
  if (window == nullptr) return call.responder.reject(shell::kNoWindowMessage);
  // The window is checked before the argument, so a page with no window gets the no-window
  // rejection even when `fullscreen` is also missing. run_window_steps then looks the window up
  // again.
  auto fullscreen = CommandArgs(call).required<bool>("fullscreen");
  if (!fullscreen) return call.responder.reject(fullscreen.error());
  run_window_steps(app, call, [&](GtkWindow* w) { return shell::set_fullscreen(w, *fullscreen); });
}

void minimize_window(App& app, shell::Call& call) { run_window_steps(app, call, shell::minimize); }

void toggle_maximize(App& app, shell::Call& call) {
  run_window_steps(app, call, [](GtkWindow* w) -> WindowResult {
    // The current state picks the step: a maximised window is restored and any other window is
    // maximised. A failed query rejects with its error.
    auto maximized = shell::is_maximized(w);
    if (!maximized) return std::unexpected(maximized.error());
    return *maximized ? shell::unmaximize(w) : shell::maximize(w);
  });
}

void show_main_window(App& app, shell::Call& call) {
  run_window_steps(app, call, [](GtkWindow* w) -> WindowResult {
    // TRY stops at the first failing step, so a window that cannot be shown is neither unminimised
    // nor focused.
    TRY(shell::show(w));
    TRY(shell::unminimize(w));
    return shell::focus(w);
  });
}

void hide_to_tray(App& app, shell::Call& call) { run_window_steps(app, call, shell::hide); }

void set_window_mode(App& app, shell::Call& call) {
  GtkWindow* window = calling_window(app, call.window);
  if (window == nullptr) return call.responder.reject(shell::kNoWindowMessage);
  auto mode = CommandArgs(call).required<std::string>("mode");
  if (!mode) return call.responder.reject(mode.error());
  // Any other mode rejects before the window is touched.
  if (*mode != "fullscreen" && *mode != "maximized" && *mode != "windowed") {
    return call.responder.reject("窗口模式无效。");
  }
  run_window_steps(app, call, [&](GtkWindow* w) -> WindowResult {
    if (*mode == "fullscreen") return shell::set_fullscreen(w, true);
    // For `maximized` and `windowed`, fullscreen is left first. So `windowed` runs
    // set_fullscreen(false) and then unmaximize, and a failure in the first step stops there.
    TRY(shell::set_fullscreen(w, false));
    return *mode == "maximized" ? shell::maximize(w) : shell::unmaximize(w);
  });
}

// The steps of both transitions up to the animation, on the UI thread: leave maximised, set or drop the
// minimum size, and keep the user from resizing while the window moves.
WindowResult prepare_transition(GtkWindow* window, std::optional<shell::Size> min_size) {
  auto maximized = shell::is_maximized(window);
  if (!maximized) return std::unexpected(maximized.error());
  if (*maximized) TRY(shell::unmaximize(window));
  TRY(shell::set_min_size(window, min_size));
  TRY(shell::set_resizable(window, false));
  return shell::set_maximizable(window, false);
}

void transition(App& app, shell::Call& call, shell::Size target, std::optional<shell::Size> min_size,
                bool resizable_after) {
  // resolve keeps its own copy of the label and looks the window up again at each UI-thread step,
  // rather than holding one window pointer across the whole transition.
  const std::string label = call.window;
  auto resolve = [&app, label] { return calling_window(app, label); };
  // The window's existence is checked on the UI thread before the argument is read.
  auto exists = shell::call_on_ui([&]() -> WindowResult {
    if (resolve() == nullptr) return std::unexpected(shell::kNoWindowMessage);
    return {};
  });
  if (!exists) return call.responder.reject(exists.error());
  auto reduced_motion = CommandArgs(call).required<bool>("reducedMotion");
  if (!reduced_motion) return call.responder.reject(reduced_motion.error());

  auto prepared = shell::call_on_ui([&] { return prepare_transition(resolve(), min_size); });
  if (!prepared) return call.responder.reject(prepared.error());
  // The animation runs on this worker thread, not the UI thread. It reaches the window through
  // ui_transition_window and pauses with sleep_for for whatever intervals it asks for.
  auto moved = animate_window_transition(ui_transition_window(resolve), target, *reduced_motion,
                                         [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
  if (!moved) return call.responder.reject(moved.error());
  // Only the main shape gets resizing and maximising back. The login shape stays as
  // prepare_transition left it: not resizable and not maximisable.
  if (resizable_after) {
    auto opened = shell::call_on_ui([&]() -> WindowResult {
      TRY(shell::set_resizable(resolve(), true));
      return shell::set_maximizable(resolve(), true);
    });
    if (!opened) return call.responder.reject(opened.error());
  }
  call.responder.resolve(nullptr);
}

void transition_to_main(App& app, shell::Call& call) { transition(app, call, kMainShape, kMainMinimumSize, true); }
void transition_to_login(App& app, shell::Call& call) { transition(app, call, kLoginShape, std::nullopt, false); }

void close_window(App& app, shell::Call& call) {
  if (calling_window(app, call.window) == nullptr) return call.responder.reject(shell::kNoWindowMessage);
  close_launcher_from(app, call.window);
  call.responder.resolve(nullptr);  // the page may be gone by now
}

void open_course_window(App& app, shell::Call& call) {
  const CommandArgs args(call);
  auto game_id = args.required<std::string>("gameId");
  if (!game_id) return call.responder.reject(game_id.error());
  // Arguments are read in the order gameId, title, url, and the first missing one rejects.
  auto title = args.required<std::string>("title");
  if (!title) return call.responder.reject(title.error());
  auto url = args.required<std::string>("url");
  if (!url) return call.responder.reject(url.error());
  auto opened = core::open_course_window(app, *game_id, *title, *url);
  if (!opened) return call.responder.reject(opened.error());
  call.responder.resolve(nullptr);
}

constexpr std::array kCommands = {
    CommandSpec{"close_window", RunOn::kUiThread, close_window},
    CommandSpec{"open_course_window", RunOn::kAsync, open_course_window},
    CommandSpec{"set_fullscreen", RunOn::kUiThread, set_fullscreen},
    CommandSpec{"minimize_window", RunOn::kUiThread, minimize_window},
    CommandSpec{"toggle_maximize", RunOn::kUiThread, toggle_maximize},
    CommandSpec{"show_main_window", RunOn::kUiThread, show_main_window},
    CommandSpec{"transition_to_main", RunOn::kAsync, transition_to_main},
    CommandSpec{"transition_to_login", RunOn::kAsync, transition_to_login},
    CommandSpec{"hide_to_tray", RunOn::kUiThread, hide_to_tray},
    CommandSpec{"set_window_mode", RunOn::kUiThread, set_window_mode},
};

}  // namespace

std::span<const CommandSpec> window_commands() { return kCommands; }

}  // namespace launcher::core
