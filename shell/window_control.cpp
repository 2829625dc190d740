/*
 * Keeps what the user may do with a window (resize, maximize, a minimum size) and whether it is
 * fullscreen in a Shape attached to the GtkWindow itself, and turns that into geometry hints and
 * window-manager functions. Each setter records its field and then calls apply_hints, so the hints
 * always restate the whole Shape. init_window_shape sets it up before showing: it gives the
 * default size and hooks realize, which applies the hints again once a GdkWindow exists, and
 * window-state-event, which keeps the fullscreen flag current. Every operation that returns a
 * result fails with kNoWindowMessage on a null window.
 */
#include "shell/window_control.hpp"

#include <gtk/gtk.h>

#include <algorithm>

namespace shell {
namespace {

// What the user may do with a window, kept on the window itself. GTK's own "resizable" makes a window
// follow its content's size, which would fight the launcher's own resizing, so the bounds are expressed
// as geometry hints instead, as window managers expect.
struct Shape {
  bool resizable = true;
  bool maximizable = true;
  std::optional<Size> min_size;
  bool fullscreen = false;
};

// The object-data key under which the Shape hangs on the window; the destroy notifier deletes it
// along with the window.
constexpr const char* kShapeKey = "launcher-window-shape";

// Creates the Shape with its defaults on first access (resizable, maximizable, no minimum, not
// fullscreen), so queries on a window that init_window_shape never saw still answer.
Shape& shape_of(GtkWindow* window) {
  auto* shape = static_cast<Shape*>(g_object_get_data(G_OBJECT(window), kShapeKey));
  if (shape == nullptr) {
    shape = new Shape();
    g_object_set_data_full(G_OBJECT(window), kShapeKey, shape, [](gpointer data) { delete static_cast<Shape*>(data); });
  }
  return *shape;
}

// Re-states the hints for a window of `size`: fixed at that size unless resizable.
void apply_hints(GtkWindow* window, Size size) {
  const Shape& shape = shape_of(window);
  GdkGeometry hints{};
  // A minimum size is always stated. For a resizable window without min_size it is 1x1, which
  // lifts any earlier bound.
  int mask = GDK_HINT_MIN_SIZE;
  // Not resizable pins the window: for a size of 800x600, both the minimum and the maximum become
  // 800x600.
  if (!shape.resizable) {
    hints.min_width = hints.max_width = size.width;
    hints.min_height = hints.max_height = size.height;
    mask |= GDK_HINT_MAX_SIZE;
  } else {
    hints.min_width = shape.min_size ? shape.min_size->width : 1;
    hints.min_height = shape.min_size ? shape.min_size->height : 1;
  }
  gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  // The GdkWindow exists only after realize, so before that the function mask is skipped and
  // on_realized applies it later.
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
    int functions = GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE;
    if (shape.resizable) functions |= GDK_FUNC_RESIZE;
    if (shape.maximizable) functions |= GDK_FUNC_MAXIMIZE;
    gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(functions));
  }
}

Size current_size(GtkWindow* window) {
  Size size;
  gtk_window_get_size(window, &size.width, &size.height);
  return size;
}

gboolean on_state_changed(GtkWidget* widget, GdkEventWindowState* event, gpointer) {
  // Taken from the window manager's state events, not from the last request. Returning FALSE lets
  // other handlers see the event too.
  shape_of(GTK_WINDOW(widget)).fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

void on_realized(GtkWidget* widget, gpointer) { apply_hints(GTK_WINDOW(widget), current_size(GTK_WINDOW(widget))); }

WindowResult missing() { return std::unexpected(kNoWindowMessage); }

}  // namespace

void init_window_shape(GtkWindow* window, Size size, bool resizable, bool maximizable) {
  Shape& shape = shape_of(window);
  shape.resizable = resizable;
  shape.maximizable = maximizable;
  // The window has no size of its own yet, so the hints are stated for the requested size.
  gtk_window_set_default_size(window, size.width, size.height);
  apply_hints(window, size);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_state_changed), nullptr);
  g_signal_connect(window, "realize", G_CALLBACK(on_realized), nullptr);
}

WindowResult set_resizable(GtkWindow* window, bool resizable) {
  if (window == nullptr) return missing();
  shape_of(window).resizable = resizable;
  // The current size is used, so a window made non-resizable is fixed at whatever size it has now.
  apply_hints(window, current_size(window));
  return {};
}

WindowResult set_maximizable(GtkWindow* window, bool maximizable) {
  if (window == nullptr) return missing();
  shape_of(window).maximizable = maximizable;
  apply_hints(window, current_size(window));
  return {};
}

std::expected<bool, std::string> is_maximizable(GtkWindow* window) {
  if (window == nullptr) return std::unexpected(kNoWindowMessage);
  return shape_of(window).maximizable;
}

WindowResult set_min_size(GtkWindow* window, std::optional<Size> size) {
  if (window == nullptr) return missing();
  shape_of(window).min_size = size;
  apply_hints(window, current_size(window));
  return {};
}

WindowResult resize(GtkWindow* window, Size size) {
  if (window == nullptr) return missing();
  // Clamped to at least 1, so {0, -5} becomes {1, 1}.
  size.width = std::max(size.width, 1);
  size.height = std::max(size.height, 1);
  // The hints go first: a fixed window's old min and max equal its old size and would otherwise
  // hold it there.
  apply_hints(window, size);
  gtk_window_resize(window, size.width, size.height);
  return {};
}

WindowResult move(GtkWindow* window, Point position) {
  if (window == nullptr) return missing();
  gtk_window_move(window, position.x, position.y);
  return {};
}

std::expected<Size, std::string> outer_size(GtkWindow* window) {
  if (window == nullptr) return std::unexpected(kNoWindowMessage);
  return current_size(window);
}

std::expected<Point, std::string> outer_position(GtkWindow* window) {
  if (window == nullptr) return std::unexpected(kNoWindowMessage);
  Point position;
  gtk_window_get_position(window, &position.x, &position.y);
  return position;
}

std::expected<std::optional<MonitorArea>, std::string> current_monitor(GtkWindow* window) {
  if (window == nullptr) return std::unexpected(kNoWindowMessage);
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // An unrealized window has no GdkWindow, so the primary monitor stands in.
  GdkMonitor* monitor = gdk != nullptr ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  // Having no monitor is not an error: the result is an empty optional.
  if (monitor == nullptr) return std::optional<MonitorArea>();
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return MonitorArea{{area.x, area.y, area.width, area.height}, gdk_monitor_get_scale_factor(monitor)};
}

WindowResult center(GtkWindow* window) {
  if (window == nullptr) return missing();
  auto monitor = current_monitor(window);
  Rect area;
  // Both layers must hold a value: the expected and the optional inside it.
  if (monitor && *monitor) {
    area = (*monitor)->work_area;
  } else {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    area = {0, 0, gdk_screen_get_width(screen), gdk_screen_get_height(screen)};
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  const Size size = current_size(window);
  // Halves of the spare room, in integer division: a work area at x 0 and 1920 wide with an 800
  // wide window gives x 560. A window wider than the area gets a negative offset.
  gtk_window_move(window, area.x + (area.width - size.width) / 2, area.y + (area.height - size.height) / 2);
  return {};
}

WindowResult set_fullscreen(GtkWindow* window, bool fullscreen) {
  if (window == nullptr) return missing();
  if (fullscreen) {
    gtk_window_fullscreen(window);
  } else {
    gtk_window_unfullscreen(window);
  }
  return {};
}

std::expected<bool, std::string> is_fullscreen(GtkWindow* window) {
  if (window == nullptr) return std::unexpected(kNoWindowMessage);
  // Right after set_fullscreen(true) this stays false until the window manager's state event
  // arrives.
  return shape_of(window).fullscreen;
}

WindowResult minimize(GtkWindow* window) {
  if (window == nullptr) return missing();
  gtk_window_iconify(window);
  return {};
}

WindowResult maximize(GtkWindow* window) {
  if (window == nullptr) return missing();
  gtk_window_maximize(window);
  return {};
}

WindowResult unmaximize(GtkWindow* window) {
  if (window == nullptr) return missing();
  gtk_window_unmaximize(window);
  return {};
}

std::expected<bool, std::string> is_maximized(GtkWindow* window) {
  if (window == nullptr) return std::unexpected(kNoWindowMessage);
  return gtk_window_is_maximized(window) != FALSE;
}

WindowResult show(GtkWindow* window) {
  if (window == nullptr) return missing();
  gtk_widget_show(GTK_WIDGET(window));
  return {};
}

WindowResult unminimize(GtkWindow* window) {
  if (window == nullptr) return missing();
  gtk_window_deiconify(window);
  return {};
}

WindowResult focus(GtkWindow* window) {
  if (window == nullptr) return missing();
  gtk_window_present(window);
  return {};
}

WindowResult hide(GtkWindow* window) {
  if (window == nullptr) return missing();
  gtk_widget_hide(GTK_WIDGET(window));
  return {};
}

std::expected<bool, std::string> is_visible(GtkWindow* window) {
  if (window == nullptr) return std::unexpected(kNoWindowMessage);
  return gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE;
}

}  // namespace shell
