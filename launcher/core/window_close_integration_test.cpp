// Close requests, close_window and course windows in a real shell under the test display.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <thread>

#include "launcher/core/close_handling.hpp"
#include "launcher/core/course_window.hpp"
#include "launcher/core/dispatcher.hpp"
#include "launcher/core/media_serving.hpp"
#include "launcher/services/runtime_state.hpp"
#include "tests/support/media_file.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/waits.hpp"

namespace launcher::core {
namespace {

// The cases show how course_window_label treats a game id: letters and digits of any script are
// kept, while underscore, space, dot, slash, colon and an emoji each become one hyphen. "g_1 2"
// and "g-1-2" therefore share the label course-g-1-2, which the close test below relies on. An
// empty id leaves only the prefix.
TEST(CourseWindow, LabelKeepsUnicodeLettersAndDigitsOnly) {
  struct Case {
    std::string game_id, label;
  };
  for (const auto& c : std::vector<Case>{{"g_1 2", "course-g-1-2"},
                                         {"g-1-2", "course-g-1-2"},
                                         {"", "course-"},
                                         {"物理实验Ⅻ²", "course-物理实验Ⅻ²"},
                                         {"a.b/c:d", "course-a-b-c-d"},
                                         {"é\xF0\x9F\x98\x80", "course-é-"}}) {
    EXPECT_EQ(course_window_label(c.game_id), c.label) << c.game_id;
  }
  // An empty title keeps only the fixed suffix after " - ", which is the title the course window
  // gets in the test below.
  EXPECT_EQ(course_window_title(""), " - QuillonTarnwick实训中心");
}

// The script runs in the main page once it has loaded. PORT and WAIT_MS are replaced before it is
// set. Its returned object becomes the JSON text that the close test checks. The second open
// reuses the label of the first and so must leave the first address loaded. The probe loop treats
// a null answer as "not loaded yet".
constexpr const char* kScript = R"JS(
const b = window.__LAUNCHER__;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const out = { events: 0, rejected: [] };
b.listen("launcher:close-requested", (payload) => { out.events += 1; out.payload = payload; });
await b.invoke("request_close", { label: "main" });
await sleep(300);
out.mainOpen = await b.invoke("is_open", { label: "main" });
for (const url of ["file:///etc/passwd", "ftp://127.0.0.1/x", "data:text/html,x", "/relative/course", "http://"]) {
  try { await b.invoke("open_course_window", { gameId: "g", title: "t", url }); } catch (e) { out.rejected.push(e); }
}
await b.invoke("open_course_window", { gameId: "g_1 2", title: "", url: "HTTP://127.0.0.1:PORT/course" });
await b.invoke("open_course_window", { gameId: "g-1-2", title: "other", url: "http://127.0.0.1:PORT/other" });
// The course page loads on its own in a web process of its own; wait for it (a machine loaded by other
// tests has taken over 20 s).
const deadline = Date.now() + WAIT_MS;
do {
  await sleep(100);
  out.course = await b.invoke("probe", { label: "course-g-1-2" });
} while ((!out.course || out.course.title !== "course page") && Date.now() < deadline);
out.courseTitle = await b.invoke("window_title", { label: "course-g-1-2" });
await b.invoke("request_close", { label: "course-g-1-2" });
while (await b.invoke("is_open", { label: "course-g-1-2" }) && Date.now() < deadline) await sleep(50);
out.courseOpen = await b.invoke("is_open", { label: "course-g-1-2" });
out.mainStillOpen = await b.invoke("is_open", { label: "main" });
return out;
)JS";

// This is the completion callback for the probe. It owns the heap Responder passed as user data
// and deletes it here. The error out-parameter is nullptr, so a failed call resolves with null
// JSON, which the script's wait loop keeps retrying.
void on_probe_done(GObject* view, GAsyncResult* result, gpointer data) {
  auto* responder = static_cast<shell::Responder*>(data);
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  char* json = value != nullptr ? jsc_value_to_json(value, 0) : nullptr;
  responder->resolve(json != nullptr ? nlohmann::json::parse(json) : nlohmann::json());
  g_free(json);
  if (value != nullptr) g_object_unref(value);
  delete responder;
}

// The shell runs until the after-load script has finished and close_launcher_from has ended the
// launcher. Everything it recorded is checked only after run() returns.
TEST(WindowClose, CloseRequestsReachThePagesUntilCloseWindowEndsTheLauncher) {
  test_support::TempHome home;
  httplib::Server server;
  server.Get("/course", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><title>course page</title><p>course", "text/html");
  });
  // The server binds to a free loopback port first, and listens on its own thread, so the port is
  // known before the script is built and the GTK main loop stays free.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });

  shell::Application shell;
  App app;
  app.shell = &shell;
  app.runtime = &shell.runtime();
  std::string result;
  // This is set just before close_launcher_from, so closed_after measures only the close path.
  std::chrono::steady_clock::time_point closing;
  // Served to the main view only.
  app.download.media_tokens->insert("0123", test_support::media_file(home.home() / "web"));
  // The media scheme is registered so that the probe can show a course page cannot fetch the token
  // inserted above.
  register_media_scheme(shell, app);
  shell.set_window_event_listener(on_window_event);
  // The four commands used only by this test are answered here and return true. Every other call,
  // including open_course_window, goes through dispatch_ui_command and returns its result.
  shell.set_command_handler([&](shell::Call& call) {
    const std::string label = call.args.value("label", "");
    if (call.name == "request_close") {
      // gtk_window_close asks the window to close as the window manager would, so the close
      // handling decides whether it actually closes.
      gtk_window_close(shell.window(label));
      call.responder.resolve(nullptr);
    } else if (call.name == "window_title") {
      call.responder.resolve(gtk_window_get_title(shell.window(label)));
    } else if (call.name == "is_open") {
      call.responder.resolve(shell.window(label) != nullptr);
    } else if (call.name == "probe") {
      // Runs in the course page: it must see no bridge of the launcher.
      constexpr std::string_view kProbe =
          "const media = await fetch('media://localhost/0123').then(() => 'read', () => 'refused');"
          "return { title: document.title, bridge: typeof window.__LAUNCHER__, media, "
          "ipc: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc) };";
      // The body runs as an async function in the course page. The responder is moved to the heap
      // because the answer arrives after this handler returns.
      webkit_web_view_call_async_javascript_function(shell.web_view(label), kProbe.data(), kProbe.size(), nullptr,
                                                     nullptr, nullptr, nullptr, on_probe_done,
                                                     new shell::Responder(std::move(call.responder)));
    } else {
      return dispatch_ui_command(app, call);
    }
    return true;
  });
  std::string script = kScript;
  // Each pass searches from the start again. This ends because the inserted digits never contain
  // "PORT".
  for (auto at = script.find("PORT"); at != std::string::npos; at = script.find("PORT")) {
    script.replace(at, 4, std::to_string(port));
  }
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(test_support::scaled(std::chrono::seconds(120)));
  // WAIT_MS appears once in the script, and 7 is its length.
  script.replace(script.find("WAIT_MS"), 7, std::to_string(wait.count()));
  shell.set_after_load_script(script, [&](std::string text) {
    result = std::move(text);
    closing = std::chrono::steady_clock::now();
    close_launcher_from(app, "main");
  });

  shell::AppOptions spec;
  spec.identifier = "close-test";
  spec.web_data_dir = home.home() / "web";
  spec.main_window = shell::WindowOptions{.label = "main", .title = "Test", .path = "/index.html", .width = 360, .height = 480,
                                       .decorated = false, .resizable = false, .maximizable = false};
  spec.pages = [](std::string_view) {
    return shell::HttpResponse{200, "text/html; charset=utf-8", {}, "<!doctype html><p>main"};
  };
  auto ran = shell.run(std::move(spec));
  // This is the time from close_launcher_from to run() returning, which must be at least
  // kCloseWindowPause.
  const auto closed_after = std::chrono::steady_clock::now() - closing;
  // The server stops only after the shell has ended, since the course page loads from it until
  // then.
  server.stop();
  serving.join();

  ASSERT_TRUE(ran);
  EXPECT_EQ(*ran, 0);
  EXPECT_GE(closed_after, kCloseWindowPause);
  EXPECT_TRUE(services::exit_allowed.load());
  EXPECT_TRUE(services::launcher_exiting.load());

  // Parsing without exceptions turns bad or empty text into a failed is_object check that prints
  // the text.
  auto out = nlohmann::json::parse(result, nullptr, false);
  ASSERT_TRUE(out.is_object()) << result;
  EXPECT_EQ(out["events"], 1) << "one event for the main window's close request, none for the course window";
  EXPECT_TRUE(out["payload"].is_null());
  EXPECT_EQ(out["mainOpen"], true);
  EXPECT_EQ(out["courseTitle"], " - QuillonTarnwick实训中心");
  EXPECT_EQ(out["courseOpen"], false) << "a course window closes itself";
  EXPECT_EQ(out["mainStillOpen"], true);
  ASSERT_EQ(out["rejected"].size(), 5u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out["rejected"][i], "仅支持 HTTP 或 HTTPS 课程网址。") << i;
  EXPECT_TRUE(out["rejected"][3].get<std::string>().starts_with("课程网址无效：")) << out["rejected"][3];
  EXPECT_TRUE(out["rejected"][4].get<std::string>().starts_with("课程网址无效：")) << out["rejected"][4];
  EXPECT_EQ(out["course"]["title"], "course page") << "the first address stays";
  // The course page runs without the launcher bridge or ipc handler, and its media fetch is
  // refused.
  EXPECT_EQ(out["course"]["bridge"], "undefined");
  EXPECT_EQ(out["course"]["ipc"], false);
  EXPECT_EQ(out["course"]["media"], "refused");
}

}  // namespace
}  // namespace launcher::core
