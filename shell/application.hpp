// The desktop shell: a GTK application whose windows show embedded web pages. Pages are served from
// app://localhost out of the program, call named commands over the `ipc` bridge and receive events.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/async_runtime.hpp"
#include "shell/call.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace shell {

// The origin every page of the main window comes from.
inline constexpr std::string_view kAppOrigin = "app://localhost";

// An open file sent whole from its start; the answer owns the descriptor.
struct FileStream {
  int fd = -1;
  std::uint64_t length = 0;
};

struct HttpResponse {
  int status = 200;
  std::string content_type;                                  // e.g. "text/html; charset=utf-8"
  std::vector<std::pair<std::string, std::string>> headers;  // further response headers
  std::string body;
  std::optional<FileStream> stream = std::nullopt;  // sent instead of `body` when set
};

struct SchemeRequest {
  std::string method;
  std::string path;                  // without query
  std::optional<std::string> range;  // the Range header, when sent
};
using SchemeResponder = std::function<void(HttpResponse)>;
// Answers a request of a custom scheme. The responder may be called from any thread, once.
using SchemeHandler = std::function<void(SchemeRequest, SchemeResponder)>;

// Answers a request for `path` (the part after the origin, starting with "/") on app://localhost.
using PageHandler = std::function<HttpResponse(std::string_view path)>;

struct WindowOptions {
  std::string label = "main";
  std::string title;
  std::string path = "/index.html";  // the page, under kAppOrigin
  int width = 800;
  int height = 600;
  bool decorated = true;
  bool resizable = true;
  bool maximizable = true;
  bool centered = true;
  bool visible = true;
  // No background of its own: where the page is transparent the desktop shows through. Needs a
  // compositing window manager; without one nothing can show through, and the window is opaque with
  // `backdrop` there.
  bool transparent = false;
  // A CSS colour ("#020c22") that an opaque window shows where its page draws nothing: in the window
  // before the page's first frame, and in the web view after it. Empty or unreadable: the desktop theme's
  // window colour, then the web view's own white.
  std::string backdrop{};
};

struct AppOptions {
  std::string identifier;              // also the program name GTK reports
  std::filesystem::path web_data_dir;  // where the pages' local storage persists
  bool ephemeral_web_data = false;      // keep nothing: storage and caches end with the process
  WindowOptions main_window;
  PageHandler pages;
  // Lets a WebDriver session drive the main view (test builds only).
  bool automation = false;
  // PNG bytes of the icon of windows that set none of their own; empty for none.
  std::vector<unsigned char> default_icon_png;
  // Settings handed to the main view's pages as `window.__LAUNCHER__.settings` (a JSON object).
  nlohmann::json page_settings = nlohmann::json::object();
  // Addresses besides the pages' own that a frame inside the main view may show; the main frame itself
  // never leaves kAppOrigin. None when empty.
  std::function<bool(std::string_view uri)> frame_addresses;
};

enum class WindowEvent { kCloseRequested };

// A window on an outside web page (a web course).
struct ExternalWindowOptions {
  std::string label;
  std::string title;
  std::string url;
  int width = 1440;
  int height = 900;
  int min_width = 1024;
  int min_height = 640;
};

class Application {
 public:
  // Returns an error text to stop the program ("Failed to setup app: " and the text on standard error).
  using SetupHook = std::function<std::expected<void, std::string>(Application&)>;
  // Takes a call; returns false when the name is no command (the call stays with the bridge, which rejects
  // it with "Command {} not found").
  using CommandHandler = std::function<bool(Call&)>;
  // Sees every event of every window; returns true to stop the event (a close request stays unclosed).
  using WindowEventListener = std::function<bool(Application&, const std::string& label, WindowEvent)>;

  Application();
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Serves the custom scheme `scheme` ("media") to the main window's pages, CORS-enabled. Before run().
  void register_uri_scheme(std::string scheme, SchemeHandler handler);

  void set_setup_hook(SetupHook hook);
  void set_command_handler(CommandHandler handler);
  void set_window_event_listener(WindowEventListener listener);

  // Initialises GTK, creates the main window from `spec`, calls the setup hook, then runs the main loop
  // until exit() is called, and returns the exit code. A failed setup is reported on standard error as
  // "Failed to setup app: " and its text, with exit code 1. Fails when GTK cannot start.
  std::expected<int, std::string> run(AppOptions spec);

  // UI thread only, while running.
  GtkWindow* window(std::string_view label) const;
  WebKitWebView* web_view(std::string_view label) const;
  // Opens a framed, resizable, centred window on `spec.url`. Its pages get a web context of their own:
  // no bridge, no app pages, no media scheme, and storage that ends with the process. Fails when a
  // window with the label exists.
  std::expected<void, std::string> open_external_window(const ExternalWindowOptions& spec);
  // Destroys the window at once, without a close request. Fails when there is no such window.
  std::expected<void, std::string> destroy_window(std::string_view label);
  // Sends `event` with `payload` to every page of the main window that listens; objects keep the order of
  // their members. Safe from any thread.
  void emit(std::string event, const nlohmann::ordered_json& payload);
  // Ends the main loop; run() then returns `code`. Safe from any thread.
  void exit(int code);

  AsyncRuntime& runtime();

  // The base addresses of cached materials that the pages read from `window.__LAUNCHER__.media`. UI
  // thread; takes effect for documents that load afterwards (set it in the setup hook for the first).
  void set_media_bases(nlohmann::json media);

  // Sets `key` of the settings that the main view's pages read from `window.__LAUNCHER__.settings`: the
  // document shown now has the new value at once, every later one from its start. UI thread.
  void set_page_setting(const std::string& key, nlohmann::json value);

  // Runs `script` in the main window's page once it has loaded and hands over what it resolved with, as
  // JSON text (or an error text). For end-to-end checks of test builds.
  void set_after_load_script(std::string script, std::function<void(std::string result)> done);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell
