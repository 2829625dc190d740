#include "shell/application.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "build_settings.hpp"
#include "platform/process.hpp"
#include "shell/bridge_script.hpp"
#include "shell/drag.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/ui_thread.hpp"
#include "shell/window_control.hpp"

namespace shell {

struct WindowEntry {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;  // owned by the view
  WebKitUserScript* bridge = nullptr;           // the current bridge script, owned
  Size last_size;                               // for "window-resized"
  Application::Impl* impl = nullptr;

  ~WindowEntry() {
    if (bridge != nullptr) webkit_user_script_unref(bridge);
  }
};

struct CustomScheme {
  Application::Impl* impl;
  SchemeHandler handler;
  std::string name;
};

struct Application::Impl {
  Application* self = nullptr;
  SetupHook setup;
  CommandHandler commands;
  WindowEventListener window_events;
  AsyncRuntime runtime;
  AppSpec spec;
  GMainLoop* loop = nullptr;
  int exit_code = 0;
  WebKitWebContext* context = nullptr;
  WebKitWebContext* external_context = nullptr;  // outside pages; created on first use
  std::vector<std::unique_ptr<WindowEntry>> windows;
  std::string after_load_script;
  std::function<void(std::string)> after_load_done;
  std::vector<std::unique_ptr<CustomScheme>> schemes;
  nlohmann::json media_bases = {{"fetchBase", "media://localhost/"}, {"streamBase", ""}};

  ~Impl() {
    if (loop != nullptr) g_main_loop_unref(loop);
    if (context != nullptr) g_object_unref(context);  // views that still exist hold their own reference
    if (external_context != nullptr) g_object_unref(external_context);
  }

  WindowEntry* find(std::string_view label) const {
    for (const auto& entry : windows) {
      if (entry->label == label) return entry.get();
    }
    return nullptr;
  }
};

namespace {

// True for addresses on the pages' own origin: "app://localhost" followed by nothing, a path, a query or
// a fragment (so "app://localhost.example" does not pass).
bool is_app_address(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  const auto rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool is_web_address(std::string_view uri) { return uri.starts_with("https://") || uri.starts_with("http://"); }

void finish_with(WebKitURISchemeRequest* request, const HttpResponse& response) {
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = nullptr;
  gint64 length = static_cast<gint64>(response.body.size());
  if (response.stream) {
    // WebKit reads a stream to its end, so only a whole file from its start goes out as a stream.
    stream = g_unix_input_stream_new(response.stream->fd, TRUE);
    length = static_cast<gint64>(response.stream->length);
  } else {
    stream = g_memory_input_stream_new_from_bytes(bytes);
  }
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
  // WebKit takes the content type from the headers once headers are set, so it must be among them.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!response.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(reply, response.content_type.c_str());
    soup_message_headers_replace(headers, "Content-Type", response.content_type.c_str());
  }
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(reply, headers);
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Each request is answered on a thread of its own, so reading a file never holds up the UI thread; the
// answer goes back to WebKit on the UI thread.
void on_custom_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* scheme = static_cast<CustomScheme*>(data);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto* main = scheme->impl->find("main");
  if (main == nullptr || view != main->view) {
    finish_with(request, HttpResponse{404, "", {}, {}, std::nullopt});
    return;
  }
  SchemeRequest incoming;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  incoming.method = method != nullptr ? method : "GET";
  const char* path = webkit_uri_scheme_request_get_path(request);
  incoming.path = path != nullptr ? path : "";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* range = soup_message_headers_get_one(headers, "Range")) incoming.range = range;
  }
  auto pending = std::shared_ptr<WebKitURISchemeRequest>(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                                                         g_object_unref);
  std::thread([handler = scheme->handler, incoming = std::move(incoming), pending]() mutable {
    handler(std::move(incoming), [pending](HttpResponse response) {
      post_to_ui([pending, response = std::move(response)] { finish_with(pending.get(), response); });
    });
  }).detach();
}

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !is_app_address(uri) || !impl->spec.pages) {
    finish_with(request, HttpResponse{404, "text/plain; charset=utf-8", {}, {}, std::nullopt});
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  finish_with(request, impl->spec.pages(path != nullptr && path[0] != '\0' ? path : "/"));
}

// Wraps an answer for the page-side bridge: {"ok":true,"value":...} or {"ok":false,"error":...}.
std::string envelope(bool ok, const std::string& json) {
  return ok ? R"({"ok":true,"value":)" + json + "}" : R"({"ok":false,"error":)" + json + "}";
}

void send_reply(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
  GObjectPtr<JSCValue> value(jsc_value_new_string(context, text.c_str()));
  webkit_script_message_reply_return_value(reply, value.get());
}

Responder make_responder(WebKitScriptMessageReply* reply, JSCContext* context) {
  auto reply_ref = std::shared_ptr<WebKitScriptMessageReply>(webkit_script_message_reply_ref(reply),
                                                             webkit_script_message_reply_unref);
  auto context_ref = std::shared_ptr<JSCContext>(JSC_CONTEXT(g_object_ref(context)), g_object_unref);
  return Responder([reply_ref, context_ref](bool ok, std::string json) {
    auto deliver = [reply_ref, context_ref, text = envelope(ok, json)] {
      send_reply(reply_ref.get(), context_ref.get(), text);
    };
    if (on_ui_thread()) {
      deliver();
    } else {
      post_to_ui(std::move(deliver));
    }
  });
}

// The shell's own page functions: queries of the main window's state, answered without the launcher.
void answer_shell_query(WindowEntry& entry, const nlohmann::json& query, Responder& responder) {
  std::expected<bool, std::string> state = std::unexpected(std::string("unknown shell function"));
  if (query == "isFullscreen") state = is_fullscreen(entry.window);
  if (query == "isMaximized") state = is_maximized(entry.window);
  if (state) {
    responder.resolve(*state);
  } else {
    responder.reject(state.error());
  }
}

// Test builds: with LAUNCHER_REPORT_FIRST_CALL set, the first bridge message is announced on standard
// output, so start-up benchmarks can time the road from process start to a working page.
void report_first_call() {
  if constexpr (build_settings::kTestHooks) {
    static std::once_flag once;
    std::call_once(once, [] {
      if (std::getenv("LAUNCHER_REPORT_FIRST_CALL") == nullptr) return;
      std::fputs("first-bridge-call\n", stdout);
      std::fflush(stdout);
    });
  }
}

gboolean on_ipc_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  report_first_call();
  auto* entry = static_cast<WindowEntry*>(data);
  Responder responder = make_responder(reply, jsc_value_get_context(value));
  // The handler exists only on the main view, and navigation keeps that view on the app origin; this
  // check also covers a message racing a navigation.
  const char* page = webkit_web_view_get_uri(entry->view);
  if (page == nullptr || !is_app_address(page) || !jsc_value_is_string(value)) {
    responder.reject("invalid command call");
    return TRUE;
  }
  GCharPtr text(jsc_value_to_string(value));
  auto message = nlohmann::json::parse(text.get(), nullptr, false);
  if (message.is_object() && message.contains("shell")) {
    answer_shell_query(*entry, message["shell"], responder);
    return TRUE;
  }
  if (!message.is_object() || !message.contains("name") || !message["name"].is_string()) {
    responder.reject("invalid command call");
    return TRUE;
  }
  auto args = message.value("args", nlohmann::json::object());
  if (args.is_null()) args = nlohmann::json::object();
  Call call{message["name"].get<std::string>(), std::move(args), entry->label, std::move(responder)};
  const bool known = entry->impl->commands && entry->impl->commands(call);
  if (!known) call.responder.reject(fmt::format("Command {} not found", call.name));
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view address = uri != nullptr ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_address(address)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // A link the user followed to the web opens in the system browser; nothing else leaves the app.
  if (is_web_address(address) && webkit_navigation_action_is_user_gesture(action)) {
    (void)platform::spawn_detached({"xdg-open", std::string(address)});
  }
  return TRUE;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  auto* impl = entry->impl;
  if (!impl->window_events) return FALSE;
  return impl->window_events(*impl->self, entry->label, WindowEvent::kCloseRequested) ? TRUE : FALSE;
}

void on_main_window_destroyed(GtkWidget*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  entry->window = nullptr;
  entry->view = nullptr;
  // Without its main window the launcher has nothing left to show.
  if (entry->impl->loop != nullptr) g_main_loop_quit(entry->impl->loop);
}

void on_external_window_destroyed(GtkWidget*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  std::erase_if(entry->impl->windows, [entry](const auto& owned) { return owned.get() == entry; });
}

void on_after_load_done(GObject* view, GAsyncResult* result, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  GError* error = nullptr;
  GObjectPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error));
  std::string text;
  if (error != nullptr) {
    text = std::string("error: ") + error->message;
    g_error_free(error);
  } else if (value && !jsc_value_is_undefined(value.get())) {
    GCharPtr json(jsc_value_to_json(value.get(), 0));
    text = json ? json.get() : "null";
  } else {
    text = "null";
  }
  if (impl->after_load_done) impl->after_load_done(text);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  if (event != WEBKIT_LOAD_FINISHED || impl->after_load_script.empty()) return;
  const std::string script = std::exchange(impl->after_load_script, {});
  webkit_web_view_call_async_javascript_function(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                 nullptr, nullptr, nullptr, on_after_load_done, impl);
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  auto* entry = impl->find("main");
  return entry != nullptr ? entry->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, impl->spec.identifier.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), impl);
}

void set_default_icon(const std::vector<unsigned char>& png) {
  if (png.empty()) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
  }
  g_object_unref(loader);
}

WebKitWebContext* create_context(Application::Impl& impl) {
  const auto data_dir = impl.spec.web_data_dir / "webview";
  const auto cache_dir = impl.spec.web_data_dir / "webview-cache";
  GObjectPtr<WebKitWebsiteDataManager> manager(WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.c_str(), "base-cache-directory",
                   cache_dir.c_str(), nullptr)));
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager.get());
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, "app", on_app_request, &impl, nullptr);
  auto* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  for (auto& scheme : impl.schemes) {
    const std::string& name = scheme->name;
    webkit_web_context_register_uri_scheme(context, name.c_str(), on_custom_request, scheme.get(), nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
  if (impl.spec.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &impl);
  }
  return context;
}

void install_bridge_script(WindowEntry& entry, const nlohmann::json& media) {
  if (entry.bridge != nullptr) {
    webkit_user_content_manager_remove_script(entry.content, entry.bridge);
    webkit_user_script_unref(entry.bridge);  // a boxed type, not a GObject
  }
  const std::string source = bridge_script(media);
  entry.bridge = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(entry.content, entry.bridge);
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  const Size size{event->width, event->height};
  if (size != entry->last_size) {
    entry->last_size = size;
    entry->impl->self->emit("window-resized", {{"width", size.width}, {"height", size.height}});
  }
  return FALSE;
}

WebKitWebView* create_main_view(Application::Impl& impl, WindowEntry& entry) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  entry.content = content;
  install_bridge_script(entry, impl.media_bases);
  g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(on_ipc_message), &entry);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.context, "user-content-manager",
                                            content, "is-controlled-by-automation", impl.spec.automation ? TRUE : FALSE,
                                            nullptr));
  g_object_unref(content);  // the view holds it
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (const char* policy = std::getenv("LAUNCHER_HARDWARE_ACCELERATION"); policy && std::string_view(policy) == "never") {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &impl);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &impl);
  return view;
}

void create_main_window(Application::Impl& impl) {
  const WindowSpec& spec = impl.spec.main_window;
  auto entry = std::make_unique<WindowEntry>();
  entry->label = spec.label;
  entry->impl = &impl;
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_decorated(window, spec.decorated ? TRUE : FALSE);
  init_window_shape(window, Size{spec.width, spec.height}, spec.resizable, spec.maximizable);
  if (spec.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  entry->window = window;
  entry->view = create_main_view(impl, *entry);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(entry->view));
  if (!spec.decorated) enable_region_drag(window, entry->view, entry->content);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), entry.get());
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), entry.get());
  g_signal_connect(window, "destroy", G_CALLBACK(on_main_window_destroyed), entry.get());
  webkit_web_view_load_uri(entry->view, (std::string(kAppOrigin) + spec.path).c_str());
  if (spec.visible) gtk_widget_show_all(GTK_WIDGET(window));
  impl.windows.push_back(std::move(entry));
}

}  // namespace

Application::Application() : impl_(std::make_unique<Impl>()) { impl_->self = this; }
Application::~Application() = default;

void Application::register_uri_scheme(std::string scheme, SchemeHandler handler) {
  impl_->schemes.push_back(std::make_unique<CustomScheme>(CustomScheme{impl_.get(), std::move(handler), std::move(scheme)}));
}

void Application::set_setup_hook(SetupHook hook) { impl_->setup = std::move(hook); }
void Application::set_command_handler(CommandHandler handler) { impl_->commands = std::move(handler); }
void Application::set_window_event_listener(WindowEventListener listener) {
  impl_->window_events = std::move(listener);
}

std::expected<int, std::string> Application::run(AppSpec spec) {
  impl_->spec = std::move(spec);
  g_set_prgname(impl_->spec.identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
  impl_->loop = g_main_loop_new(nullptr, FALSE);
  set_default_icon(impl_->spec.default_icon_png);
  impl_->context = create_context(*impl_);
  create_main_window(*impl_);
  if (impl_->setup) {
    if (auto ready = impl_->setup(*this); !ready) {
      std::fprintf(stderr, "Failed to setup app: %s\n", ready.error().c_str());
      return 1;
    }
  }
  g_main_loop_run(impl_->loop);
  return impl_->exit_code;
}

std::expected<void, std::string> Application::open_external_window(const ExternalWindowSpec& spec) {
  if (impl_->find(spec.label) != nullptr) return std::unexpected("a window labelled " + spec.label + " exists");
  if (impl_->external_context == nullptr) impl_->external_context = webkit_web_context_new_ephemeral();
  auto entry = std::make_unique<WindowEntry>();
  entry->label = spec.label;
  entry->impl = impl_.get();
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, spec.title.c_str());
  init_window_shape(window, Size{spec.width, spec.height}, true, true);
  (void)set_min_size(window, Size{spec.min_width, spec.min_height});
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  entry->window = window;
  entry->view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(impl_->external_context));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(entry->view));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), entry.get());
  g_signal_connect(window, "destroy", G_CALLBACK(on_external_window_destroyed), entry.get());
  webkit_web_view_load_uri(entry->view, spec.url.c_str());
  gtk_widget_show_all(GTK_WIDGET(window));
  impl_->windows.push_back(std::move(entry));
  return {};
}

std::expected<void, std::string> Application::destroy_window(std::string_view label) {
  auto* entry = impl_->find(label);
  if (entry == nullptr || entry->window == nullptr) return std::unexpected(kNoWindowMessage);
  gtk_widget_destroy(GTK_WIDGET(entry->window));
  return {};
}

GtkWindow* Application::window(std::string_view label) const {
  auto* entry = impl_->find(label);
  return entry != nullptr ? entry->window : nullptr;
}

WebKitWebView* Application::web_view(std::string_view label) const {
  auto* entry = impl_->find(label);
  return entry != nullptr ? entry->view : nullptr;
}

void Application::emit(std::string event, nlohmann::json payload) {
  post_to_ui([impl = impl_.get(), event = std::move(event),
              text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)] {
    auto* view = impl->find("main") != nullptr ? impl->find("main")->view : nullptr;
    if (view == nullptr) return;
    // The event and payload travel as arguments, never spliced into script text.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "e", g_variant_new_string(event.c_str()));
    g_variant_builder_add(&builder, "{sv}", "p", g_variant_new_string(text.c_str()));
    static constexpr std::string_view kBody = "const b = window.__LAUNCHER__; if (b) b.__emit(e, p);";
    webkit_web_view_call_async_javascript_function(view, kBody.data(), static_cast<gssize>(kBody.size()),
                                                   g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
                                                   nullptr, nullptr);
  });
}

void Application::exit(int code) {
  post_to_ui([impl = impl_.get(), code] {
    impl->exit_code = code;
    if (impl->loop != nullptr) g_main_loop_quit(impl->loop);
  });
}

AsyncRuntime& Application::runtime() { return impl_->runtime; }

void Application::set_media_bases(nlohmann::json media) {
  impl_->media_bases = std::move(media);
  for (auto& entry : impl_->windows) {
    if (entry->content != nullptr) install_bridge_script(*entry, impl_->media_bases);
  }
}

void Application::set_after_load_script(std::string script, std::function<void(std::string)> done) {
  impl_->after_load_script = std::move(script);
  impl_->after_load_done = std::move(done);
}

}  // namespace shell
