// Resizing and re-centring a window between the login and the workspace shapes, smoothly or at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "shell/window_control.hpp"

namespace launcher::core {

inline constexpr shell::Size kMainShape{1400, 780};
inline constexpr shell::Size kLoginShape{360, 480};
inline constexpr shell::Size kMainMinimumSize{1024, 640};
inline constexpr int kTransitionSteps = 20;
inline constexpr std::chrono::milliseconds kTransitionPause{16};

// A window's frame in physical pixels.
struct Frame {
  std::int64_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Frame&) const = default;
};

// Integer nearest to `value`, halves away from zero.
std::int64_t nearest(double value);

// The frame a transition ends in: `target` (logical) scaled by `scale`, at most 92 % of `work_area`
// (physical) in each direction but never below `minimum` (logical) as far as the work area holds it,
// centred on the work area.
Frame final_frame(const Frame& work_area, double scale, shell::Size target,
                  std::optional<shell::Size> minimum = std::nullopt);

// `minimum` no larger than the work area of `monitor`, so the window system never pushes a window past
// the screen's edge to honour it.
shell::Size limit_to_work_area(shell::Size minimum, const shell::MonitorArea& monitor);

// The frame after step `step` (1 to kTransitionSteps) of the ease-out from `start` to `end`; the last
// step is exactly `end`.
Frame step_frame(const Frame& start, const Frame& end, int step);

// What a transition does to its window; every call may fail with the window system's text. Sizes and
// positions are logical pixels, as the window system takes them.
struct TransitionWindow {
  std::function<std::expected<std::optional<shell::MonitorArea>, std::string>()> monitor;
  std::function<std::expected<shell::Point, std::string>()> outer_position;
  std::function<std::expected<shell::Size, std::string>()> outer_size;
  std::function<shell::WindowResult(shell::Size)> resize;
  std::function<shell::WindowResult(shell::Point)> move;
  std::function<shell::WindowResult()> center;
};

using Pause = std::function<void(std::chrono::milliseconds)>;

// Moves the window to final_frame() of its monitor (with the window's `minimum` size, when it has one): with
// `reduced_motion` in one resize and one move, otherwise in kTransitionSteps eased steps with a pause after
// each. When that fails, writes "window transition failed, using centered fallback: {}" to standard error,
// sets the logical target size and centres the window; fails with "{}; fallback failed: {}" when the
// fallback fails too.
shell::WindowResult animate_window_transition(const TransitionWindow& window, shell::Size target, bool reduced_motion,
                                              const Pause& pause, std::optional<shell::Size> minimum = std::nullopt);

// TransitionWindow over the application's window `label`, each operation carried out on the UI thread.
TransitionWindow ui_transition_window(std::function<GtkWindow*()> resolve);

}  // namespace launcher::core
