// The test display as an X client sees it: top-level windows found by title, their pixels, and the close
// request a window manager sends. For end-to-end tests that act as a window manager; they link X11. Include
// it after every other header: Xlib's macros (None, Success, Status) clash with names in them.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/waits.hpp"

namespace test_support {

class XScreen {
 public:
  XScreen() : display_(XOpenDisplay(nullptr)) {
    // Windows of other processes come and go while the tree is read: a request on one that is gone fails
    // that request only, instead of ending this process in Xlib's default handler.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~XScreen() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  XScreen(const XScreen&) = delete;
  XScreen& operator=(const XScreen&) = delete;

  bool open() const { return display_ != nullptr; }
  Display* display() const { return display_; }

  // The top-level windows whose title (_NET_WM_NAME) is `title`, mapped or not, in stacking order; with
  // `owner`, only those of that process (_NET_WM_PID). Tests running side by side share the display, and
  // their programs' windows share titles.
  std::vector<Window> all(const std::string& title, pid_t owner = 0) {
    Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned count = 0;
    std::vector<Window> found;
    if (XQueryTree(display_, root, &root, &parent, &children, &count) == 0) return found;
    for (unsigned i = 0; i < count; ++i) {
      if (name_of(children[i]) == title && (owner == 0 || process_of(children[i]) == owner)) {
        found.push_back(children[i]);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  // The top-level window whose title is `title` (of the process `owner`, if given), mapped or not.
  std::optional<Window> find(const std::string& title, pid_t owner = 0) {
    const auto found = all(title, owner);
    return found.empty() ? std::nullopt : std::optional<Window>(found.front());
  }

  // Waits until the window titled `title` (of the process `owner`, if given) exists (or, with `present`
  // false, no longer exists).
  std::optional<Window> wait_for(const std::string& title, bool present, std::chrono::seconds limit,
                                 pid_t owner = 0) {
    const auto deadline = std::chrono::steady_clock::now() + scaled(limit);
    for (;;) {
      auto window = find(title, owner);
      if (window.has_value() == present || std::chrono::steady_clock::now() > deadline) return window;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // The colour shown at (x, y) of `window` as 0xRRGGBB (the test display is 24-bit true colour); nullopt
  // while the window is not on screen.
  std::optional<unsigned long> pixel(Window window, int x, int y) {
    XImage* image = XGetImage(display_, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    const unsigned long colour = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return colour;
  }

  // The close request a window manager sends for its title bar's close button or Alt+F4.
  void request_close(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
  }

 private:
  // The process that made `window`, as GTK tells window managers; 0 when it says nothing.
  pid_t process_of(Window window) {
    const Atom property = XInternAtom(display_, "_NET_WM_PID", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    pid_t pid = 0;
    if (XGetWindowProperty(display_, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        data != nullptr && format == 32 && items == 1) {
      pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));  // Xlib hands 32-bit items as longs
    }
    if (data != nullptr) XFree(data);
    return pid;
  }

  // The title as GTK sets it for window managers, in UTF-8.
  std::string name_of(Window window) {
    const Atom name = XInternAtom(display_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, name, 0, 1024, False, utf8, &type, &format, &items, &after, &data) !=
            Success ||
        data == nullptr) {
      return {};
    }
    std::string text(reinterpret_cast<char*>(data), items);
    XFree(data);
    return text;
  }

  Display* display_;
};

}  // namespace test_support
