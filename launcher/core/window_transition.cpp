/*
 * This code computes where a window ends up when it changes shape, and drives it there through the
 * callbacks of a TransitionWindow. transition reads the monitor and turns the work area from
 * logical into physical pixels. It gets the end frame from final_frame and then either applies it
 * once or walks step_frame through kTransitionSteps steps with a pause after each. apply turns
 * every physical frame back into logical pixels, resizing before moving. animate_window_transition
 * falls back to a resize and centre when any of this fails. ui_transition_window runs each
 * callback on the UI thread.
 */
#include "launcher/core/window_transition.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "shell/ui_thread.hpp"

namespace launcher::core {
namespace {

// This is the largest share of the work area, in each direction, that the target size may take.
constexpr double kWorkAreaCap = 0.92;

// The result is held in 0 to 4294967295, so a negative or huge scaled size cannot flow into the
// frame.
std::int64_t clamp_u32(std::int64_t value) { return std::clamp<std::int64_t>(value, 0, 4'294'967'295LL); }

std::int64_t saturate_i32(std::int64_t value) {
  return std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::max());
}

// A scale below 1 is treated as 1. For example, 920 physical at scale 2 gives 460 logical.
int to_logical(std::int64_t physical, int scale) {
  return static_cast<int>(nearest(static_cast<double>(physical) / std::max(scale, 1)));
}

// Resize comes first, and a failed resize returns at once without moving.
shell::WindowResult apply(const TransitionWindow& window, const Frame& frame, int scale) {
  if (auto resized = window.resize({to_logical(frame.width, scale), to_logical(frame.height, scale)}); !resized) {
    return resized;
  }
  return window.move({to_logical(frame.x, scale), to_logical(frame.y, scale)});
}

shell::WindowResult transition(const TransitionWindow& window, shell::Size target, bool reduced_motion,
                               const Pause& pause, std::optional<shell::Size> minimum) {
  auto monitor = window.monitor();
  if (!monitor) return std::unexpected(monitor.error());
  // A monitor query that succeeds but finds no monitor is still an error, so
  // animate_window_transition takes its fallback.
  if (!*monitor) return std::unexpected(std::string("无法确定窗口所在显示器"));
  const int scale = (*monitor)->scale;
  const auto& area = (*monitor)->work_area;
  // Multiplying in int64 keeps large work areas times the scale from overflowing int.
  const Frame work{std::int64_t{area.x} * scale, std::int64_t{area.y} * scale, std::int64_t{area.width} * scale,
                   std::int64_t{area.height} * scale};
  const Frame end = final_frame(work, scale, target, minimum);
  // Reduced motion applies the end frame once, with no pause and without reading the current
  // position or size.
  if (reduced_motion) return apply(window, end, scale);

  auto position = window.outer_position();
  if (!position) return std::unexpected(position.error());
  auto size = window.outer_size();
  if (!size) return std::unexpected(size.error());
  // The start frame is the window's current outer position and size, scaled to physical pixels
  // like the work area.
  const Frame start{std::int64_t{position->x} * scale, std::int64_t{position->y} * scale,
                    std::int64_t{size->width} * scale, std::int64_t{size->height} * scale};
  // Each step does one resize, one move and one pause, so a full run makes 20 of each, and the
  // last step lands exactly on end.
  for (int step = 1; step <= kTransitionSteps; ++step) {
    if (auto applied = apply(window, step_frame(start, end, step), scale); !applied) return applied;
    pause(kTransitionPause);
  }
  return {};
}

}  // namespace

std::int64_t nearest(double value) { return static_cast<std::int64_t>(std::llround(value)); }

// As an example, take a 1366x728 work area at scale 1 with a 1400x780 target. The cap is
// nearest(1256.72)=1257 by nearest(669.76)=670, so the frame is 1257x670 at ((1366-1257)/2,
// (728-670)/2) = (54, 29).
Frame final_frame(const Frame& work_area, double scale, shell::Size target, std::optional<shell::Size> minimum) {
  const auto cap_width = clamp_u32(nearest(static_cast<double>(work_area.width) * kWorkAreaCap));
  const auto cap_height = clamp_u32(nearest(static_cast<double>(work_area.height) * kWorkAreaCap));
  const auto want_width = clamp_u32(nearest(target.width * scale));
  const auto want_height = clamp_u32(nearest(target.height * scale));
  auto width = std::min(cap_width, want_width);
  auto height = std::min(cap_height, want_height);
  // For example, on a 1024x728 work area the cap gives 942 wide, but a 1024 minimum raises the
  // width to 1024. The minimum is clamped to the work area, so the frame still fits.
  if (minimum) {
    // The cap may leave less than the window's minimum size, which the window system would then enforce
    // after the window was centred; the minimum wins as far as the work area holds it.
    width = std::max(width, std::min(clamp_u32(nearest(minimum->width * scale)), work_area.width));
    height = std::max(height, std::min(clamp_u32(nearest(minimum->height * scale)), work_area.height));
  }
  // Integer division centres the frame. An odd leftover pixel goes to the right or bottom side.
  return Frame{work_area.x + (work_area.width - width) / 2, work_area.y + (work_area.height - height) / 2, width,
               height};
}

// Each side is clamped between 1 and the work area's logical size, which counts as at least 1. For
// example, 1024x640 on an 800x600 work area gives 800x600.
shell::Size limit_to_work_area(shell::Size minimum, const shell::MonitorArea& monitor) {
  return {std::clamp(minimum.width, 1, std::max(monitor.work_area.width, 1)),
          std::clamp(minimum.height, 1, std::max(monitor.work_area.height, 1))};
}

// The ease-out uses t = 1 - step/20 and e = 1 - t³. At step 1 e is 0.142625, so a width going from
// 360 to 1400 reaches nearest(508.33)=508. At step 20 e is exactly 1.
Frame step_frame(const Frame& start, const Frame& end, int step) {
  const double t = 1.0 - static_cast<double>(step) / kTransitionSteps;
  const double e = 1.0 - t * t * t;
  auto size_at = [e](std::int64_t from, std::int64_t to) {
    return nearest(static_cast<double>(from) + static_cast<double>(to - from) * e);
  };
  auto position_at = [e](std::int64_t from, std::int64_t to) {
    // The offset and then the sum are each saturated to int32, so the position stays in the range
    // the logical conversion and the window system take.
    return saturate_i32(from + saturate_i32(nearest(static_cast<double>(to - from) * e)));
  };
  return Frame{position_at(start.x, end.x), position_at(start.y, end.y), size_at(start.width, end.width),
               size_at(start.height, end.height)};
}

// On any failure the fallback resizes to target as a logical size, without the cap or the minimum,
// and then centres.
shell::WindowResult animate_window_transition(const TransitionWindow& window, shell::Size target, bool reduced_motion,
                                              const Pause& pause, std::optional<shell::Size> minimum) {
  auto moved = transition(window, target, reduced_motion, pause, minimum);
  if (moved) return moved;
  std::fprintf(stderr, "window transition failed, using centered fallback: %s\n", moved.error().c_str());
  auto fallback = window.resize(target);
  if (fallback) fallback = window.center();
  // When the resize fails, center is never called, and the resize's error fills the second half of
  // the message.
  if (!fallback) return std::unexpected(fmt::format("{}; fallback failed: {}", moved.error(), fallback.error()));
  return {};
}

// resolve is copied into each closure and called on the UI thread at every operation, so the
// window is looked up anew each time.
TransitionWindow ui_transition_window(std::function<GtkWindow*()> resolve) {
  return TransitionWindow{
      .monitor = [resolve] { return shell::call_on_ui([resolve] { return shell::current_monitor(resolve()); }); },
      .outer_position = [resolve] { return shell::call_on_ui([resolve] { return shell::outer_position(resolve()); }); },
      .outer_size = [resolve] { return shell::call_on_ui([resolve] { return shell::outer_size(resolve()); }); },
      .resize = [resolve](shell::Size size) {
        return shell::call_on_ui([resolve, size] { return shell::resize(resolve(), size); });
      },
      .move = [resolve](shell::Point point) {
        return shell::call_on_ui([resolve, point] { return shell::move(resolve(), point); });
      },
      .center = [resolve] { return shell::call_on_ui([resolve] { return shell::center(resolve()); }); },
  };
}

}  // namespace launcher::core
