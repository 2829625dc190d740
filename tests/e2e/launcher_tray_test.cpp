// Hiding to the tray in the real launcher, on a session bus of the test's own: without a StatusNotifier
// host the main window is minimized and stays reachable, a host that comes later gets the icon and the
// window hides, and a host that goes away gives the hidden window back; the pages' close dialog and notice
// say which of the two happens.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/launcher_e2e.hpp"
#include "tests/support/secret_service.hpp"
#include "tests/support/temp_home.hpp"
#include "tools/platform-sim/platform_sim.hpp"

// Xlib last: its macros (None, Success, Status) would clash with names in the headers above.
#include "tests/support/x_screen.hpp"

namespace {

// Brings up a private session bus for this program (and a keyring on it, which the launcher may use).
const auto* const kSecretService = ::testing::AddGlobalTestEnvironment(new test_support::SecretServiceEnvironment);

using namespace std::chrono_literals;
using test_support::WebDriverSession;
using test_support::e2e::run_async;
using test_support::e2e::run_command;
using test_support::e2e::wait_for;

constexpr const char* kMainTitle = "Quillon Tarnwick—课程AI智能体与虚拟仿真实训平台";

constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// The StatusNotifier watcher of a desktop's panel, on a connection and a thread of its own. Leaving
// closes the connection, so its name goes as when a panel ends.
class StatusNotifierWatcher {
 public:
  explicit StatusNotifierWatcher(bool host) : host_(host), context_(g_main_context_new()) {
    GError* error = nullptr;
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address != nullptr) {
      bus_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    if (bus_ == nullptr) {
      ADD_FAILURE() << "session bus: " << error->message;
      g_error_free(error);
      return;
    }
    g_dbus_connection_set_exit_on_close(bus_, FALSE);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
    // Calls are dispatched in the context that is the thread's default when the object is registered.
    g_main_context_push_thread_default(context_);
    object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this,
                                                nullptr, nullptr);
    g_main_context_pop_thread_default(context_);
    g_dbus_node_info_unref(node);
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    GVariant* owned = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    guint32 reply = 0;
    if (owned != nullptr) {
      g_variant_get(owned, "(u)", &reply);
      g_variant_unref(owned);
    }
    EXPECT_EQ(reply, 1u) << "the watcher's name is taken";
  }

  ~StatusNotifierWatcher() {
    if (bus_ != nullptr) {
      g_dbus_connection_unregister_object(bus_, object_);
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    }
    if (loop_ != nullptr) {
      g_main_loop_quit(loop_);
      thread_.join();
      g_main_loop_unref(loop_);
    }
    if (bus_ != nullptr) g_object_unref(bus_);
    g_main_context_unref(context_);
  }

  // A panel that starts showing icons.
  void register_host() {
    host_ = true;
    g_dbus_connection_emit_signal(bus_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierHostRegistered", nullptr, nullptr);
  }

  // Waits until an item has registered its icon.
  bool wait_for_item(std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (items_ == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    return items_ > 0;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer data) {
    if (std::string_view(method) == "RegisterStatusNotifierItem") ++static_cast<StatusNotifierWatcher*>(data)->items_;
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                          gpointer data) {
    const std::string_view name = property;
    if (name == "IsStatusNotifierHostRegistered") {
      return g_variant_new_boolean(static_cast<StatusNotifierWatcher*>(data)->host_.load());
    }
    if (name == "ProtocolVersion") return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }

  std::atomic<bool> host_;
  std::atomic<int> items_ = 0;
  GMainContext* context_;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint object_ = 0;
  std::thread thread_;
};

// The test display as a window manager sees it: top-level windows, whether they are mapped, and the
// requests to minimize one, which clients send to the root window.
class Screen : public test_support::XScreen {
 public:
  Screen() {
    if (open()) XSelectInput(display(), DefaultRootWindow(display()), SubstructureNotifyMask);
  }

  bool mapped(Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display(), window, &attributes) != 0 && attributes.map_state == IsViewable;
  }

  // Waits until `window` is mapped (or, with `shown` false, unmapped).
  bool wait_mapped(Window window, bool shown, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (mapped(window) != shown && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    return mapped(window) == shown;
  }

  // Forgets the events seen so far.
  void drain() {
    XEvent event{};
    while (XPending(display()) > 0) XNextEvent(display(), &event);
  }

  // Waits for a request to minimize `window`, as ICCCM clients send it.
  bool minimize_requested(Window window, std::chrono::seconds limit) {
    const Atom change_state = XInternAtom(display(), "WM_CHANGE_STATE", False);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      while (XPending(display()) > 0) {
        XEvent event{};
        XNextEvent(display(), &event);
        if (event.type == ClientMessage && event.xclient.message_type == change_state &&
            event.xclient.data.l[0] == IconicState && event.xclient.window == window) {
          return true;
        }
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
  }

  // What a window manager does when it grants a request to minimize: it unmaps the window, which the
  // client then takes as minimized; and what it does to bring it back.
  void iconify(Window window) {
    XUnmapWindow(display(), window);
    XFlush(display());
  }
  void restore(Window window) {
    XMapWindow(display(), window);
    XFlush(display());
  }

  // Whether the window asks to start minimized when it is mapped.
  bool starts_minimized(Window window) {
    XWMHints* hints = XGetWMHints(display(), window);
    if (hints == nullptr) return false;
    const bool iconic = (hints->flags & StateHint) != 0 && hints->initial_state == IconicState;
    XFree(hints);
    return iconic;
  }
};

// The close dialog's first choice and the notice after it, as the signed-in workspace shows them.
constexpr const char* kCloseChoices = R"JS(
const d = document.querySelector("dialog.close-dialog");
return d && d.open ? [...d.querySelectorAll(".close-dialog__choice")].map((c) => c.textContent) : null;)JS";

// Asks to close through the title bar and takes the dialog's first choice: its texts, or null.
std::optional<nlohmann::json> close_to_first_choice(WebDriverSession& session) {
  run_async(session, R"JS(document.querySelector('.title-bar__buttons button[aria-label="关闭窗口"]').click();)JS");
  auto choices = wait_for(session, kCloseChoices, 10s);
  run_async(session, R"JS(
const d = document.querySelector("dialog.close-dialog");
d.querySelector("input[type=radio]").click();
[...d.querySelectorAll("button")].find((b) => b.textContent === "确定").click();)JS");
  return choices;
}

std::string toast_showing(const std::string& text) {
  return "const t = document.querySelector('.toast-host'); return t && t.textContent.includes(" +
         nlohmann::json(text).dump() + ") ? true : null;";
}

std::string page_tray_is(bool available) {
  return std::string("return window.__LAUNCHER__.settings.trayAvailable === ") + (available ? "true" : "false") +
         " ? true : null;";
}

TEST(LauncherTray, HidingToTheTrayNeverLeavesTheMainWindowOutOfReachAndThePagesSayWhatItDid) {
  Screen screen;
  ASSERT_TRUE(screen.open());
  test_support::TempHome home;
  platform_sim::PlatformSim sim;
  platform_sim::load_demo_catalog(sim);
  auto session = WebDriverSession::start(LAUNCHER_BINARY, test_support::e2e::launcher_environment(sim.base_url()));
  ASSERT_TRUE(session);
  // Launchers of other tests on the display show windows of the same title.
  const pid_t launcher = session->program_pid();
  ASSERT_NE(launcher, 0);
  const std::optional<Window> main = screen.wait_for(kMainTitle, true, 30s, launcher);
  ASSERT_TRUE(main);
  ASSERT_TRUE(screen.wait_mapped(*main, true, 30s));
  ASSERT_TRUE(wait_for(*session, test_support::e2e::kLoginFormReady, 60s));
  test_support::e2e::sign_in(*session, "teacher01", "demo-pass-2024");
  ASSERT_TRUE(wait_for(*session, test_support::e2e::kSignedIn, 60s)) << "the workspace never opened";
  run_async(*session, R"JS(
window.__trayStates = [];
window.__LAUNCHER__.listen("tray-state", (p) => window.__trayStates.push(p.available));)JS");

  // No watcher on the bus, hence no host: the window is asked to minimize and stays in the window list,
  // and the pages offer just that. With no window manager on the display the request goes unheard and the
  // window stays where it was: the pages say nothing of a minimized window until the window manager this
  // test then plays grants it.
  EXPECT_TRUE(wait_for(*session, page_tray_is(false), 10s));
  screen.drain();
  EXPECT_EQ(close_to_first_choice(*session), nlohmann::json({"最小化窗口推荐", "直接退出客户端"}));
  EXPECT_TRUE(screen.minimize_requested(*main, 10s));
  EXPECT_TRUE(screen.mapped(*main));
  EXPECT_EQ(run_async(*session, toast_showing("窗口已最小化，应用仍在运行")), nullptr);
  screen.iconify(*main);
  EXPECT_TRUE(wait_for(*session, toast_showing("窗口已最小化，应用仍在运行"), 10s));
  screen.restore(*main);
  EXPECT_TRUE(screen.wait_mapped(*main, true, 10s));

  {
    // A panel comes: the launcher's icon registers with its watcher; until the panel shows icons, the
    // window is still only minimized.
    StatusNotifierWatcher watcher(false);
    EXPECT_TRUE(watcher.wait_for_item(30s)) << "the icon never registered with a watcher that came later";
    screen.drain();
    EXPECT_EQ(run_command(*session, "hide_to_tray", {})["ok"], true);
    EXPECT_TRUE(screen.minimize_requested(*main, 10s));
    EXPECT_TRUE(screen.mapped(*main));

    // Once a host shows icons the pages hear of it, a document loaded afterwards knows it from its start,
    // and the window hides to the tray.
    watcher.register_host();
    EXPECT_TRUE(wait_for(*session, page_tray_is(true), 30s)) << "the pages never heard of the host";
    EXPECT_EQ(run_async(*session, "return window.__trayStates;"), nlohmann::json({true}));
    run_async(*session, "setTimeout(() => location.reload(), 0);");
    ASSERT_TRUE(wait_for(*session, "return window.__trayStates === undefined ? true : null;", 30s));
    ASSERT_TRUE(wait_for(*session, test_support::e2e::kSignedIn, 60s)) << "the workspace never reopened";
    EXPECT_EQ(run_async(*session, "return window.__LAUNCHER__.settings.trayAvailable;"), true);
    EXPECT_EQ(close_to_first_choice(*session), nlohmann::json({"最小化到系统托盘推荐", "直接退出客户端"}));
    EXPECT_TRUE(screen.wait_mapped(*main, false, 10s));
    EXPECT_TRUE(wait_for(*session, toast_showing("已最小化至系统托盘，应用仍在后台运行"), 10s));
  }

  // The panel ends: the hidden window comes back, minimized, and the pages hear that the tray is gone.
  EXPECT_TRUE(screen.wait_mapped(*main, true, 30s)) << "the hidden window stayed out of reach";
  EXPECT_TRUE(screen.starts_minimized(*main));
  EXPECT_TRUE(wait_for(*session, page_tray_is(false), 10s));

  test_support::e2e::close_launcher(*session);
  EXPECT_TRUE(test_support::e2e::launcher_gone(30s));
}

}  // namespace
