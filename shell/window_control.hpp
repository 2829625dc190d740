// Operations on the launcher's top-level windows. UI thread only. Each fails with a text when the window
// is gone (a null window).
#pragma once

#include <expected>
#include <optional>
#include <string>

typedef struct _GtkWindow GtkWindow;

namespace shell {

inline constexpr const char* kNoWindowMessage = "window not found";

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// A monitor's work area (without panels and docks) in logical pixels, and its scale factor.
struct MonitorArea {
  Rect work_area;
  int scale = 1;
};

using WindowResult = std::expected<void, std::string>;

// Gives a new window its shape. Resizable and maximizable are what the user may do; the launcher itself
// always may resize and move. Call before the window is shown.
void init_window_shape(GtkWindow* window, Size size, bool resizable, bool maximizable);

WindowResult set_resizable(GtkWindow* window, bool resizable);
WindowResult set_maximizable(GtkWindow* window, bool maximizable);
std::expected<bool, std::string> is_maximizable(GtkWindow* window);
// The smallest size the user may give the window; nullopt removes the bound.
WindowResult set_min_size(GtkWindow* window, std::optional<Size> size);

// Size and position of the window in logical pixels; positions are in the screen's coordinates.
WindowResult resize(GtkWindow* window, Size size);
WindowResult move(GtkWindow* window, Point position);
std::expected<Size, std::string> outer_size(GtkWindow* window);
std::expected<Point, std::string> outer_position(GtkWindow* window);
// The monitor that shows most of the window; nullopt when there is none.
std::expected<std::optional<MonitorArea>, std::string> current_monitor(GtkWindow* window);
// Centres the window on its monitor (or on the screen when it has none).
WindowResult center(GtkWindow* window);

WindowResult set_fullscreen(GtkWindow* window, bool fullscreen);
std::expected<bool, std::string> is_fullscreen(GtkWindow* window);
WindowResult minimize(GtkWindow* window);
WindowResult maximize(GtkWindow* window);
WindowResult unmaximize(GtkWindow* window);
std::expected<bool, std::string> is_maximized(GtkWindow* window);
WindowResult show(GtkWindow* window);
WindowResult unminimize(GtkWindow* window);
WindowResult focus(GtkWindow* window);
WindowResult hide(GtkWindow* window);
// False once hidden, true again once shown; minimizing leaves it shown.
std::expected<bool, std::string> is_visible(GtkWindow* window);

}  // namespace shell
