// Drives a real web view under the test display: pages from app://localhost, calls through the bridge,
// answers in every form, events, and the navigation fence.
#include "shell/application.hpp"
#include "shell/window_control.hpp"

#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "tests/support/temp_home.hpp"

namespace shell {
namespace {

// The one document the pages handler returns for every path; kScript later appends its iframe to
// this body.
constexpr const char* kPage = R"(<!doctype html><html><head><title>t</title></head><body>page</body></html>)";

// Runs in the loaded main page through set_after_load_script; its returned `out` comes back as
// JSON text. Each step awaits the one before, so each check sees what the earlier ones left. The
// navigation to an outside address comes last: if it went through, the document and this script
// would be gone and nothing would be returned. Inside `raw`, the native side's answer arrives as
// the message of the rejection, so `limits` holds the bridge's own answer objects.
constexpr const char* kScript = R"JS(
const b = window.__LAUNCHER__;
const out = { frozen: Object.isFrozen(b) };
try { await b.invoke("nope", {}); } catch (e) { out.unknown = e; }
out.echo = await b.invoke("echo", { x: 1, store: "ignored by commands, not by the bridge" });
out.noArgs = await b.invoke("echo");
try { await b.invoke("fail_ce"); } catch (e) { out.ce = e; }
try { await b.invoke("dropped"); } catch (e) { out.dropped = e; }
const order = [];
await Promise.all([b.invoke("slow").then(() => order.push("slow")), b.invoke("echo").then(() => order.push("fast"))]);
out.order = order;
const got = new Promise((resolve) => { const stop = b.listen("ping", (p) => { stop(); resolve(p); }); });
await b.invoke("emit_ping");
out.event = await got;
out.window = await b.invoke("whoami");
// The answer's text, which the native side sends as the message of the reply's rejection.
const raw = (text) => window.webkit.messageHandlers.ipc.postMessage(text).then(() => null, (answer) => JSON.parse(answer.message));
const nested = (depth) => '{"name":"echo","args":{"a":' + "[".repeat(depth) + "]".repeat(depth) + "}}";
out.limits = [
  await raw(nested(126)),
  await raw(nested(127)),
  await raw(nested(150000)),
  await raw('{"name":"echo","args":{"a":"' + "[".repeat(1000) + '"}}'),
  await raw(JSON.stringify({ name: "echo", args: { a: "x".repeat(1 << 20) } })),
  await raw('{"name":"echo","args":{"a":1}}\0{"name":"nope"}'),
  await raw('{"name":"echo","args":{"a":"\\u0000"}}'),
];
out.fullscreen = await b.window.isFullscreen();
out.maximized = await b.window.isMaximized();
out.media = b.media;
const settingsBefore = b.settings;
await b.invoke("set_setting");
out.settings = [settingsBefore, b.settings, Object.isFrozen(b.settings)];
const resized = new Promise((resolve) => { const stop = b.listen("window-resized", (p) => { stop(); resolve(p); }); });
await b.invoke("grow");
out.resized = await resized;
const frame = document.createElement("iframe");
frame.src = "https://example.invalid/";
document.body.appendChild(frame);
await new Promise((resolve) => setTimeout(resolve, 300));
try { out.frameHref = frame.contentWindow.location.href; } catch (e) { out.frameHref = "cross-origin"; }
window.location.href = "https://example.invalid/";
await new Promise((resolve) => setTimeout(resolve, 300));
out.href = window.location.href;
return out;
)JS";

// One run of the main window covers the bridge: unknown commands, answers, rejections, dropped
// responders, ordering, events, size limits, settings, resize events and the navigation fence.
TEST(Application, BridgeRoundTripsEventsAndStaysOnItsOrigin) {
  test_support::TempHome home;
  Application app;
  std::string result;
  std::vector<std::string> requested_paths;

  // Every name invoked by kScript has a branch here. Any other name returns false, and the bridge
  // then rejects it with "Command nope not found".
  app.set_command_handler([&](Call& call) {
    if (call.name == "echo") {
      call.responder.resolve(call.args);
    } else if (call.name == "fail_ce") {
      call.responder.reject({{"code", "INVALID_ID"}, {"message", "资源标识 无效。"}});
    } else if (call.name == "dropped") {
      // The responder moves into a task that ends without answering; destroying it rejects the
      // call with kDroppedCallMessage, which is checked below.
      app.runtime().spawn([responder = std::move(call.responder)] {});
    } else if (call.name == "slow") {
      // "slow" answers from a worker after 200 ms, while the "echo" sent beside it answers at
      // once, so the page records "fast" before "slow".
      app.runtime().spawn([responder = std::move(call.responder)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        responder.resolve("slow");
      });
    } else if (call.name == "emit_ping") {
      // The script's "ping" listener is registered before it invokes this command, so the event
      // emitted here reaches it.
      app.emit("ping", {{"n", 1}});
      call.responder.resolve(nullptr);
    } else if (call.name == "grow") {
      // The call is answered first, then the window is resized from code; the page's listener,
      // registered beforehand, receives "window-resized" with 500x400 even though the window is
      // not user-resizable.
      call.responder.resolve(nullptr);
      (void)resize(app.window("main"), Size{500, 400});
    } else if (call.name == "set_setting") {
      // Changed while the page is showing, so `b.settings` already includes "late" when the invoke
      // resolves.
      app.set_page_setting("late", true);
      call.responder.resolve(nullptr);
    } else if (call.name == "whoami") {
      // `call.window` is the label of the window whose page sent the call, here "main".
      call.responder.resolve(call.window);
    } else {
      return false;
    }
    return true;
  });
  // After 60 s the loop ends with code 2, so a script that never finishes fails the assertion on
  // run() instead of hanging the test.
  app.set_setup_hook([&](Application& self) -> std::expected<void, std::string> {
    g_timeout_add_seconds(
        60, [](gpointer data) { static_cast<Application*>(data)->exit(2); return G_SOURCE_REMOVE; }, &self);
    return {};
  });
  // Receives the script's resolved value as JSON text; exit(0) makes run() return 0.
  app.set_after_load_script(kScript, [&](std::string text) {
    result = std::move(text);
    app.exit(0);
  });

  AppOptions spec;
  spec.identifier = "shell-test";
  spec.web_data_dir = home.home() / "web";
  // Frameless, fixed size and not maximizable, so the page reports neither fullscreen nor
  // maximized.
  spec.main_window = WindowOptions{.label = "main", .title = "Test", .path = "/index.html", .width = 360, .height = 480,
                                       .decorated = false, .resizable = false, .maximizable = false};
  // Present from the first document, so `settingsBefore` is {"early": 1}.
  spec.page_settings = {{"early", 1}};
  // Records every requested path; the first one must be the window's own "/index.html".
  spec.pages = [&](std::string_view path) {
    requested_paths.emplace_back(path);
    return HttpResponse{200, "text/html; charset=utf-8", {}, kPage};
  };
  ASSERT_EQ(app.run(std::move(spec)), 0) << "timed out or no display";

  // Parsing without exceptions: a text that is not JSON gives a discarded value, the object check
  // fails, and the raw text is printed.
  auto out = nlohmann::json::parse(result, nullptr, false);
  ASSERT_TRUE(out.is_object()) << result;
  EXPECT_EQ(out["frozen"], true);
  EXPECT_EQ(out["unknown"], "Command nope not found");
  EXPECT_EQ(out["echo"]["x"], 1);
  EXPECT_EQ(out["noArgs"], nlohmann::json::object());
  EXPECT_EQ(out["ce"]["code"], "INVALID_ID");
  EXPECT_EQ(out["ce"]["message"], "资源标识 无效。");
  EXPECT_EQ(out["dropped"], kDroppedCallMessage);
  EXPECT_EQ(out["order"], nlohmann::json::array({"fast", "slow"}));
  EXPECT_EQ(out["event"]["n"], 1);
  EXPECT_EQ(out["window"], "main");
  {
    // The message and its "args" are two levels, so 126 more reach the limit of 128; one more is refused.
    const auto& limits = out["limits"];
    ASSERT_EQ(limits.size(), 7u) << limits;
    EXPECT_EQ(limits[0]["ok"], true);
    const nlohmann::json refused = {{"ok", false}, {"error", "invalid command call"}};
    EXPECT_EQ(limits[1], refused);
    EXPECT_EQ(limits[2], refused);
    EXPECT_EQ(limits[3]["ok"], true) << "brackets inside a text are not nesting";
    EXPECT_EQ(limits[4], refused);
    EXPECT_EQ(limits[5], refused) << "a message with a raw NUL is refused, not read up to the NUL";
    EXPECT_EQ(limits[6]["value"]["a"], std::string(1, '\0')) << "an escaped NUL inside a text is data";
  }
  EXPECT_EQ(out["fullscreen"], false);
  EXPECT_EQ(out["maximized"], false);
  EXPECT_EQ(out["media"]["fetchBase"], "media://localhost/");
  EXPECT_EQ(out["settings"], nlohmann::json::parse(R"([{"early": 1}, {"early": 1, "late": true}, true])"))
      << "a setting made while the page shows reaches it at once";
  EXPECT_EQ(out["resized"], (nlohmann::json{{"width", 500}, {"height", 400}}));
  // No frame addresses are allowed in this spec, so the iframe must not end up showing the outside
  // address.
  EXPECT_NE(out["frameHref"], "https://example.invalid/");
  // The main frame stays on its own origin: the navigation is refused and the page is unchanged.
  EXPECT_EQ(out["href"], "app://localhost/index.html");
  ASSERT_FALSE(requested_paths.empty());
  EXPECT_EQ(requested_paths.front(), "/index.html");
}

TEST(Application, TransparentWindowIsOpaqueInItsBackdropWithoutACompositorAndEphemeralDataKeepsNothing) {
  test_support::TempHome home;
  Application app;
  bool composited = true;
  bool system_visual = false;
  GdkRGBA background{};
  std::string result;
  // Reads the window, screen and view state in the setup hook, after the main window is created
  // and before the loop runs.
  app.set_setup_hook([&](Application& self) -> std::expected<void, std::string> {
    GtkWidget* window = GTK_WIDGET(self.window("main"));
    GdkScreen* screen = gtk_widget_get_screen(window);
    composited = gdk_screen_is_composited(screen);
    // Equal to the system visual means the window was given no RGBA visual, so it cannot be
    // transparent.
    system_visual = gtk_widget_get_visual(window) == gdk_screen_get_system_visual(screen);
    webkit_web_view_get_background_color(self.web_view("main"), &background);
    g_timeout_add_seconds(
        60, [](gpointer data) { static_cast<Application*>(data)->exit(2); return G_SOURCE_REMOVE; }, &self);
    return {};
  });
  // Writes and reads local storage. With ephemeral data this works in memory, but nothing reaches
  // `web_data_dir`.
  app.set_after_load_script(R"JS(localStorage.setItem("kept", "no"); return localStorage.getItem("kept");)JS",
                            [&](std::string text) {
                              result = std::move(text);
                              app.exit(0);
                            });
  AppOptions spec;
  spec.identifier = "shell-test";
  spec.web_data_dir = home.home() / "web";
  spec.ephemeral_web_data = true;
  spec.main_window = {.title = "Test", .width = 300, .height = 300, .decorated = false, .resizable = false, .transparent = true,
                      .backdrop = "#020c22"};
  spec.pages = [](std::string_view) { return HttpResponse{200, "text/html; charset=utf-8", {}, kPage}; };
  ASSERT_EQ(app.run(std::move(spec)), 0) << "timed out or no display";
  // The test display has no compositing manager: nothing could show through, so the window is opaque, and
  // what the page leaves transparent shows the backdrop rather than white.
  ASSERT_FALSE(composited);
  EXPECT_TRUE(system_visual);
  // The view's background is fully opaque and matches the backdrop: each channel, scaled by 255
  // and rounded, gives 0x02, 0x0c and 0x22 for "#020c22".
  EXPECT_EQ(background.alpha, 1.0);
  EXPECT_EQ(std::lround(background.red * 255), 0x02);
  EXPECT_EQ(std::lround(background.green * 255), 0x0c);
  EXPECT_EQ(std::lround(background.blue * 255), 0x22);
  // The JSON text of the string "no".
  EXPECT_EQ(result, "\"no\"");
  // Ephemeral web data never creates the storage directory.
  EXPECT_FALSE(std::filesystem::exists(home.home() / "web"));
}

// Until the page's first frame the web view draws nothing and the window shows through; both take the
// backdrop before the loop runs, so that no frame of a dark page's window is drawn in the desktop theme's
// colour or in the web view's white.
TEST(Application, AnOpaqueWindowAndItsWebViewTakeTheBackdropBeforeTheFirstFrame) {
  test_support::TempHome home;
  Application app;
  // The view's background and the window's theme background colour, as they stand before the first
  // frame.
  GdkRGBA view{}, window{};
  app.set_setup_hook([&](Application& self) -> std::expected<void, std::string> {
    webkit_web_view_get_background_color(self.web_view("main"), &view);
    GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(self.window("main")));
    GdkRGBA* colour = nullptr;
    // Hands back a newly allocated copy of the colour, which is freed once it has been copied out;
    // when no colour is set, `window` keeps its zero value.
    gtk_style_context_get(style, gtk_style_context_get_state(style), GTK_STYLE_PROPERTY_BACKGROUND_COLOR, &colour,
                          nullptr);
    if (colour != nullptr) window = *colour;
    gdk_rgba_free(colour);
    // Ends the loop as soon as it first goes idle, so both colours reflect the state set up before
    // any frame of the page.
    g_idle_add(
        [](gpointer data) {
          static_cast<Application*>(data)->exit(0);
          return G_SOURCE_REMOVE;
        },
        &self);
    return {};
  });
  AppOptions spec;
  spec.identifier = "shell-test";
  spec.web_data_dir = home.home() / "web";
  spec.ephemeral_web_data = true;
  spec.main_window = {.title = "Test", .width = 300, .height = 300, .decorated = false, .backdrop = "#14171d"};
  spec.pages = [](std::string_view) { return HttpResponse{200, "text/html; charset=utf-8", {}, kPage}; };
  ASSERT_EQ(app.run(std::move(spec)), 0) << "no display";
  // Both the view and the window must carry the backdrop "#14171d", opaque: 0x14, 0x17 and 0x1d
  // per channel.
  for (const GdkRGBA& colour : {view, window}) {
    EXPECT_EQ(colour.alpha, 1.0);
    EXPECT_EQ(std::lround(colour.red * 255), 0x14);
    EXPECT_EQ(std::lround(colour.green * 255), 0x17);
    EXPECT_EQ(std::lround(colour.blue * 255), 0x1d);
  }
}

}  // namespace
}  // namespace shell
