// The real launcher under the test display: its window, a page call through the bridge, and the
// single-instance guard.
#include <gio/gio.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <thread>

#include "tests/support/child_process.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/waits.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;

// Run inside the launcher through LAUNCHER_TEST_SCRIPT, the script's returned object comes back as
// JSON on a line after "test-script-result ". Each expected rejection is caught into its own field
// of `out`, so one refusal never stops the later steps. `until` resolves at its deadline even when
// the condition never held, so the script still returns within the test's 90 s wait and a wrong
// size shows in the comparison rather than as a hang.
constexpr const char* kPageScript = R"JS(
const b = window.__LAUNCHER__;
const out = {};
const until = (condition) => new Promise((resolve) => {
  const deadline = Date.now() + 60000;  // within the test's own wait for the result
  const check = () => {
    if (condition() || Date.now() > deadline) resolve();
    else setTimeout(check, 20);
  };
  check();
});
const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
// The page enters its start mode on its own and may reshape the window for it: let it settle first
// (the login form is shown and the effects of that render have run).
await until(() => document.querySelector(".login-form") !== null);
await frame();
await frame();
// The page sees a new size once the window system has applied it, some time after the command answered.
const sized = (width, height) => until(() => window.innerWidth === width && window.innerHeight === height);
try { await b.invoke("no_such_command", {}); } catch (e) { out.unknown = e; }
try { await b.invoke("set_runtime_auth_state", { authenticated: "yes" }); } catch (e) { out.badArgs = e; }
out.ok = await b.invoke("set_runtime_auth_state", { authenticated: false, accessToken: null });
out.viewport = [window.innerWidth, window.innerHeight];
await b.invoke("transition_to_main", { reducedMotion: false });
await sized(1178, 736);
out.mainViewport = [window.innerWidth, window.innerHeight];
try { await b.invoke("set_window_mode", { mode: "Windowed" }); } catch (e) { out.badMode = e; }
await b.invoke("transition_to_login", { reducedMotion: true });
await sized(360, 480);
out.loginViewport = [window.innerWidth, window.innerHeight];
return out;
)JS";

// Filled in the order of the regex groups in window_geometry: size first, then position.
struct Geometry {
  int width = 0, height = 0, x = 0, y = 0;
};

// Finds the top-level window by its title in the X server's window tree.
std::optional<Geometry> window_geometry(const std::string& title) {
  // The whole window tree is read before matching; if the process cannot be started, the result is
  // no window.
  FILE* pipe = popen("xwininfo -root -tree", "r");
  if (pipe == nullptr) return std::nullopt;
  std::string text;
  char buffer[4096];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
  pclose(pipe);
  // The lazy `.*?` takes the first WxH+X+Y after the quoted title, e.g. `"title": ()
  // 360x480+460+160  +460+160` gives 360, 480, 460, 160; the signs allow positions off the screen.
  const std::regex line("\"" + title + "\".*?(\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+)");
  std::smatch match;
  // No match means the window is not in the tree yet, so the callers' assertions or polling
  // decide.
  if (!std::regex_search(text, match, line)) return std::nullopt;
  return Geometry{std::stoi(match[1]), std::stoi(match[2]), std::stoi(match[3]), std::stoi(match[4])};
}

// The launcher runs in a temporary home with software rendering, and the page script drives the
// bridge from inside the page.
TEST(LauncherSmoke, WindowAppearsBridgeAnswersAndASecondStartLeaves) {
  test_support::TempHome home;
  test_support::TempDir scripts;
  test_support::write_file(scripts.path() / "page.js", kPageScript);
  ChildProcess launcher({LAUNCHER_BINARY}, {"LAUNCHER_TEST_SCRIPT=" + (scripts.path() / "page.js").string(),
                                            "LAUNCHER_HARDWARE_ACCELERATION=never"});

  // The same line carries the script's JSON result; if it never comes, the launcher's stderr is
  // the diagnosis.
  auto result = launcher.wait_for_line("test-script-result ", 90s);
  ASSERT_TRUE(result) << launcher.stderr_text();
  // Parsed without exceptions, so a malformed line becomes a discarded value, fails the is_object
  // check and is printed.
  auto out = nlohmann::json::parse(*result, nullptr, false);
  ASSERT_TRUE(out.is_object()) << *result;
  EXPECT_EQ(out["unknown"], "Command no_such_command not found");
  EXPECT_EQ(out["badArgs"],
            "invalid args `authenticated` for command `set_runtime_auth_state`: invalid type: a string, expected a "
            "boolean");
  // A command that returns nothing answers null to the page.
  EXPECT_TRUE(out["ok"].is_null());
  // Before any transition the page sits in the login shape.
  EXPECT_EQ(out["viewport"], nlohmann::json::array({360, 480}));
  // 1400 by 780 does not fit 92 % of the 1280 by 800 test display: 1178 by 736.
  EXPECT_EQ(out["mainViewport"], nlohmann::json::array({1178, 736}));
  // An unknown mode name is refused with the launcher's own message, not a deserialisation error.
  EXPECT_EQ(out["badMode"], "窗口模式无效。");
  EXPECT_EQ(out["loginViewport"], nlohmann::json::array({360, 480}));

  // The test display is 1280 by 800 and has no window manager, so centred means exactly this, also after
  // the round trip through the workspace shape.
  auto geometry = window_geometry("Quillon Tarnwick—课程AI智能体与虚拟仿真实训平台");
  // Centred on the 1280 by 800 display: x = (1280 - 360) / 2 = 460 and y = (800 - 480) / 2 = 160.
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->width, 360);
  EXPECT_EQ(geometry->height, 480);
  EXPECT_EQ(geometry->x, (1280 - 360) / 2);
  EXPECT_EQ(geometry->y, (800 - 480) / 2);

  // The second start finds the first one, says so on stderr and exits 0, and the first keeps
  // running.
  ChildProcess second({LAUNCHER_BINARY});
  EXPECT_EQ(second.wait(30s), 0);
  EXPECT_EQ(second.stderr_text(), "Launcher 已在运行。\n");
  EXPECT_TRUE(launcher.running());

  // After a normal end, the state database is in the temporary home's data folder.
  launcher.terminate();
  EXPECT_TRUE(launcher.wait(30s));
  EXPECT_TRUE(std::filesystem::exists(home.data_home() / "cn.orvalesk.launcher" / "launcher-state.sqlite3"));
}

// The exit status of the shell is returned, and the drag helpers ignore it.
int run(const std::string& command) { return std::system(command.c_str()); }

// Presses the left button at (x, y) on the screen, moves by (dx, dy) and lets go.
void drag_pointer(int x, int y, int dx, int dy) {
  // The pointer moves in ten equal steps, so the window sees motion while the button is down.
  // Integer division lands the last step exactly on (x + dx, y + dy), e.g. dx = 150 gives 15, 30,
  // … 150.
  run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1");
  for (int step = 1; step <= 10; ++step) {
    run("xdotool mousemove " + std::to_string(x + dx * step / 10) + " " + std::to_string(y + dy * step / 10));
  }
  run("xdotool mouseup 1");
}

// The page's own frame is a drag area almost everywhere; a sheet over it that is not one leaves the test's
// bar as the only drag area.
constexpr const char* kDragPage = R"JS(
const sheet = document.createElement("div");
sheet.style.cssText = "position:fixed;inset:0;z-index:100;--app-region:no-drag;background:#fff";
document.body.appendChild(sheet);
const bar = document.createElement("div");
bar.style.cssText = "position:fixed;left:0;top:0;z-index:101;width:100%;height:40px;--app-region:drag";
const button = document.createElement("button");
button.style.cssText = "--app-region:no-drag;margin-left:300px;height:40px";
bar.appendChild(button);
document.body.appendChild(bar);
return { handlerVisible: !!(window.webkit.messageHandlers && window.webkit.messageHandlers.drag) };
)JS";

// The window may move only when the press lands on a drag area that has no no-drag element above
// it.
TEST(LauncherSmoke, DragAreasMoveTheWindowAndNothingElseDoes) {
  test_support::TempHome home;
  test_support::TempDir scripts;
  test_support::write_file(scripts.path() / "page.js", kDragPage);
  ChildProcess launcher({LAUNCHER_BINARY}, {"LAUNCHER_TEST_SCRIPT=" + (scripts.path() / "page.js").string(),
                                            "LAUNCHER_HARDWARE_ACCELERATION=never"});
  auto result = launcher.wait_for_line("test-script-result ", 90s);
  ASSERT_TRUE(result) << launcher.stderr_text();
  // window.webkit.messageHandlers.drag must not be visible to page scripts.
  EXPECT_EQ(nlohmann::json::parse(*result)["handlerVisible"], false) << "pages must not reach the drag handler";

  const std::string title = "Quillon Tarnwick—课程AI智能体与虚拟仿真实训平台";
  auto start = window_geometry(title);
  ASSERT_TRUE(start);
  // A press in the no-drag button inside the bar, then one below the bar: the window stays.
  drag_pointer(start->x + 310, start->y + 20, 150, 80);
  // y + 200 is below the 40 px bar, on the no-drag sheet.
  drag_pointer(start->x + 100, start->y + 200, 150, 80);
  // This gives any move time to be applied before the position is read again.
  std::this_thread::sleep_for(300ms);
  auto unmoved = window_geometry(title);
  ASSERT_TRUE(unmoved);
  EXPECT_EQ(unmoved->x, start->x);
  EXPECT_EQ(unmoved->y, start->y);

  // x + 100 is inside the bar and left of the button's 300 px margin, so this press starts a drag.
  drag_pointer(start->x + 100, start->y + 20, 150, 80);
  std::optional<Geometry> moved;
  // The move is polled for up to two seconds, since the window system applies it some time after
  // the mouse is released.
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(100ms);
    moved = window_geometry(title);
    if (moved && moved->x != start->x) break;
  }
  ASSERT_TRUE(moved);
  // With no window manager, the window follows the pointer's offset exactly.
  EXPECT_EQ(moved->x, start->x + 150);
  EXPECT_EQ(moved->y, start->y + 80);
}

// The tray as a StatusNotifier host sees it: the item's menu is exported over D-Bus by the launcher.
class TrayClient {
 public:
  // This deleter lets unique_ptr release each GVariant reply and child value it holds.
  struct Unref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
  };
  using Variant = std::unique_ptr<GVariant, Unref>;

  // The constructor takes the first unique name (":"-prefixed) whose owning process is the
  // launcher and that answers GetLayout on the menu path. If none does, owner_ stays empty, which
  // callers use as "not found yet".
  explicit TrayClient(pid_t launcher) : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    for (const auto& name : bus_names()) {
      if (name.starts_with(":") && pid_of(name) == static_cast<guint32>(launcher) && layout(name)) {
        owner_ = name;
        return;
      }
    }
  }
  ~TrayClient() {
    if (bus_ != nullptr) g_object_unref(bus_);
  }
  const std::string& owner() const { return owner_; }

  // The menu's top-level items as (id, label).
  std::vector<std::pair<int, std::string>> items() {
    // The GetLayout reply is (revision, layout), and layout is (id, properties, children), with
    // each child boxed in a variant as (id, properties, children) again.
    std::vector<std::pair<int, std::string>> result;
    Variant reply = layout(owner_);
    if (!reply) return result;
    Variant root(g_variant_get_child_value(reply.get(), 1));
    Variant children(g_variant_get_child_value(root.get(), 2));
    for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
      Variant boxed(g_variant_get_child_value(children.get(), i));
      Variant child(g_variant_get_variant(boxed.get()));
      Variant id(g_variant_get_child_value(child.get(), 0));
      Variant props(g_variant_get_child_value(child.get(), 1));
      const char* label = nullptr;
      g_variant_lookup(props.get(), "label", "&s", &label);
      // A child without a "label" property is recorded with an empty label.
      result.emplace_back(g_variant_get_int32(id.get()), label != nullptr ? label : "");
    }
    return result;
  }

  // A text property of the StatusNotifier item.
  std::string property(const char* name) {
    // Properties.Get answers (v), so the value is unwrapped twice; a failed call gives an empty
    // string.
    Variant reply = call(owner_, kItemPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return {};
    Variant boxed(g_variant_get_child_value(reply.get(), 0));
    Variant value(g_variant_get_variant(boxed.get()));
    return g_variant_get_string(value.get(), nullptr);
  }

  // This sends the dbusmenu "clicked" event with zero data and timestamp; the reply is not
  // checked.
  void click(int id) {
    call(owner_, kMenuPath, "com.canonical.dbusmenu", "Event",
         g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
  }

 private:
  // These are the object paths where the launcher exports its StatusNotifier item and the item's
  // menu.
  static constexpr const char* kItemPath = "/org/ayatana/NotificationItem/cn_orvalesk_launcher";
  static constexpr const char* kMenuPath = "/org/ayatana/NotificationItem/cn_orvalesk_launcher/Menu";

  // The call blocks for at most 2000 ms, and an error or timeout gives an empty Variant.
  Variant call(const std::string& dest, const char* path, const char* iface, const char* method, GVariant* args) {
    return Variant(g_dbus_connection_call_sync(bus_, dest.c_str(), path, iface, method, args, nullptr,
                                               G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
  }
  Variant layout(const std::string& dest) {
    // Parent 0 is the menu root; depth -1 asks for every level, and an empty property list asks
    // for all properties.
    return call(dest, kMenuPath, "com.canonical.dbusmenu", "GetLayout",
                g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  }
  // ListNames returns (as): every name on the session bus, unique and well-known.
  std::vector<std::string> bus_names() {
    std::vector<std::string> names;
    Variant reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", nullptr);
    if (!reply) return names;
    Variant list(g_variant_get_child_value(reply.get(), 0));
    for (gsize i = 0; i < g_variant_n_children(list.get()); ++i) {
      Variant name(g_variant_get_child_value(list.get(), i));
      names.emplace_back(g_variant_get_string(name.get(), nullptr));
    }
    return names;
  }
  // Any failure gives 0, which never equals the launcher's pid.
  guint32 pid_of(const std::string& name) {
    Variant reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()));
    if (!reply) return 0;
    Variant pid(g_variant_get_child_value(reply.get(), 0));
    return g_variant_get_uint32(pid.get());
  }

  // bus_ is the reference taken by g_bus_get_sync and released in the destructor; it is null if
  // the bus could not be reached.
  GDBusConnection* bus_;
  std::string owner_;
};

TEST(LauncherSmoke, TrayMenuOffersItsTwoItemsAndExitEndsTheLauncher) {
  test_support::TempHome home;
  test_support::TempDir scripts;
  test_support::write_file(scripts.path() / "page.js", "return 1;");
  ChildProcess launcher({LAUNCHER_BINARY}, {"LAUNCHER_TEST_SCRIPT=" + (scripts.path() / "page.js").string(),
                                            "LAUNCHER_HARDWARE_ACCELERATION=never"});
  ASSERT_TRUE(launcher.wait_for_line("test-script-result ", 90s)) << launcher.stderr_text();

  // The page may have loaded before setup has opened the local database and made the tray.
  std::optional<TrayClient> found;
  // A fresh TrayClient is built every 100 ms, and emplace drops the previous one, until one finds
  // the menu or the scaled deadline passes.
  for (const auto deadline = std::chrono::steady_clock::now() + test_support::scaled(30s);;) {
    found.emplace(launcher.pid());
    if (!found->owner().empty() || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(100ms);
  }
  // found was emplaced at least once by the loop, so dereferencing it is defined.
  TrayClient& tray = *found;
  ASSERT_FALSE(tray.owner().empty()) << "no tray menu on the session bus";
  EXPECT_EQ(tray.property("Title"), "Quillon Tarnwick");
  const std::filesystem::path icon = tray.property("IconName");
  EXPECT_EQ(icon.filename(), "tray-icon.png");
  // The icon file must start with the PNG signature, not just carry the right name.
  EXPECT_TRUE(test_support::read_file(icon).starts_with("\x89PNG")) << icon;
  auto items = tray.items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].second, "打开主界面");
  EXPECT_EQ(items[1].second, "退出QuillonTarnwick");

  tray.click(items[0].first);  // opening the main window keeps the launcher running
  // A wait that times out after one second means the launcher is still running.
  EXPECT_FALSE(launcher.wait(1s));
  tray.click(items[1].first);
  // The exit item ends the launcher with status 0.
  EXPECT_EQ(launcher.wait(30s), 0);
}

}  // namespace
