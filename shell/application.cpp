/*
 * Runs the launcher's GTK window: a WebKit view serves the app from the "app" scheme and any
 * registered schemes, policy callbacks keep its navigation inside the app, and window signals come
 * back to the page as events. Application::run sets up GTK, then builds the web context, then the
 * main window (whose view needs that context), runs the setup hook, and blocks in the main loop
 * until exit() or the main window's destruction quits it. Impl is the shared state: the spec, the
 * loop, the context and the list of WindowEntry objects whose raw pointers GTK and WebKit
 * callbacks receive as user data. External windows use a separate ephemeral context with none of
 * the app's schemes or policy checks. Native calls into the page go through call_in_main_page,
 * which passes texts as script arguments.
 */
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
#include "platform/gobject_ptr.hpp"
#include "platform/process.hpp"
#include "shell/application_impl.hpp"
#include "shell/bridge_script.hpp"
#include "shell/drag.hpp"
#include "shell/leak_check.hpp"
#include "shell/page_storage.hpp"
#include "shell/ready_report.hpp"
#include "shell/ui_thread.hpp"
#include "shell/window_control.hpp"

namespace shell {

namespace {

using detail::install_bridge_script;
using detail::is_app_address;
using detail::on_app_request;
using detail::on_custom_request;
using detail::on_ipc_message;

bool is_web_address(std::string_view uri) { return uri.starts_with("https://") || uri.starts_with("http://"); }

bool is_frame_address(const Application::Impl& impl, std::string_view address) {
  // An empty predicate in the spec means that no address counts as a frame address.
  return impl.spec.frame_addresses && impl.spec.frame_addresses(address);
}

// A navigation names no frame, so a frame address passes the navigation check in any frame and is
// refused here when its answer would replace the main frame's document.
gboolean keep_main_frame_home(const Application::Impl& impl, WebKitPolicyDecision* decision) {
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  // Only the main frame's top document can replace the app page; subresources and subframe
  // documents return FALSE and keep WebKit's default decision.
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
  const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
  if (uri == nullptr || !is_frame_address(impl, uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  const auto& impl = *static_cast<const Application::Impl*>(data);
  // Response decisions get only the main-frame check; navigation and new-window decisions go on to
  // the address checks below, and any other kind keeps WebKit's default.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return keep_main_frame_home(impl, decision);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A request without a URI becomes the empty address, which matches none of the checks and is
  // ignored.
  const std::string_view address = uri != nullptr ? uri : "";
  // Only a navigation inside an existing view may stay in the app; a new-window request is always
  // ignored, even for an app or frame address.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (is_app_address(address) || is_frame_address(impl, address))) {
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
  // With no listener GTK's default runs and the window closes; otherwise a listener returning TRUE
  // keeps the window open and FALSE lets it close.
  if (!impl->window_events) return FALSE;
  return impl->window_events(*impl->self, entry->label, WindowEvent::kCloseRequested) ? TRUE : FALSE;
}

void on_main_window_destroyed(GtkWidget*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  // The main entry stays in impl.windows with null pointers, so later lookups see a window already
  // gone: destroy_window reports kNoWindowMessage and web_view returns null.
  entry->window = nullptr;
  entry->view = nullptr;
  entry->replies.reset();  // answers that come later are dropped
  // Without its main window the launcher has nothing left to show.
  if (entry->impl->loop != nullptr) g_main_loop_quit(entry->impl->loop);
}

void on_external_window_destroyed(GtkWidget*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  // External entries are owned by impl.windows and die with their window, so the label becomes
  // free for a later open_external_window; nothing reads `entry` after the erase.
  std::erase_if(entry->impl->windows, [entry](const auto& owned) { return owned.get() == entry; });
}

void on_after_load_done(GObject* view, GAsyncResult* result, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  GError* error = nullptr;
  platform::GObjectPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error));
  std::string text;
  // The callback always gets one string: "error: <message>" on a script failure, the result's
  // JSON, or "null" for undefined or a value that yields no JSON.
  if (error != nullptr) {
    text = std::string("error: ") + error->message;
    g_error_free(error);
  } else if (value && !jsc_value_is_undefined(value.get())) {
    platform::GCharPtr json(jsc_value_to_json(value.get(), 0));
    text = json ? json.get() : "null";
  } else {
    text = "null";
  }
  if (impl->after_load_done) impl->after_load_done(text);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  if (event != WEBKIT_LOAD_FINISHED || impl->after_load_script.empty()) return;
  // The script runs once: std::exchange empties it before the call, so later loads of the main
  // view skip it until set_after_load_script sets another.
  const std::string script = std::exchange(impl->after_load_script, {});
  webkit_web_view_call_async_javascript_function(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                 nullptr, nullptr, nullptr, on_after_load_done, impl);
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  // Automation drives the existing main view; once the main window is destroyed its view is null
  // and null is returned.
  auto* entry = impl->find("main");
  return entry != nullptr ? entry->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  // The session carries the spec's identifier, the same name run() gives to g_set_prgname.
  webkit_application_info_set_name(info, impl->spec.identifier.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), impl);
}

void set_default_icon(const std::vector<unsigned char>& png) {
  // An empty image keeps GTK's default icon; a PNG that fails to decode is skipped without a
  // report.
  if (png.empty()) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // The loader must also close successfully, which finishes decoding, before its pixbuf is used.
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
  }
  g_object_unref(loader);
}

WebKitWebContext* create_context(Application::Impl& impl) {
  const auto data_dir = web_view_data_dir(impl.spec.web_data_dir);
  const auto cache_dir = web_view_cache_dir(impl.spec.web_data_dir);
  // GObjectPtr drops our reference at return; the context keeps the manager it was built with.
  platform::GObjectPtr<WebKitWebsiteDataManager> manager(
      impl.spec.ephemeral_web_data
          ? webkit_website_data_manager_new_ephemeral()
          : WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                     data_dir.c_str(), "base-cache-directory", cache_dir.c_str(),
                                                     nullptr)));
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager.get());
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // &impl and each scheme's raw pointer go to WebKit with no destroy notify, so Impl and its
  // schemes must outlive the context.
  webkit_web_context_register_uri_scheme(context, "app", on_app_request, &impl, nullptr);
  auto* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  // Only schemes registered before run() reach the context; register_uri_scheme afterwards only
  // grows impl.schemes.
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

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  const Size size{event->width, event->height};
  // configure-event also fires on moves; comparing with the last size means 800x600, then a move
  // at 800x600, emits "window-resized" once.
  if (size != entry->last_size) {
    entry->last_size = size;
    entry->impl->self->emit("window-resized", {{"width", size.width}, {"height", size.height}});
  }
  return FALSE;
}

// Minimizing is a request that a window manager grants or (where there is none) ignores: the pages learn
// what became of it from the window's state.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  // Only changes to the iconified bit emit; maximize or focus changes return at once.
  if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) == 0) return FALSE;
  auto* entry = static_cast<WindowEntry*>(data);
  const bool minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  entry->impl->self->emit("window-minimized", {{"minimized", minimized}});
  return FALSE;
}

WebKitWebView* create_main_view(Application::Impl& impl, WindowEntry& entry) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The entry keeps a raw pointer to the manager, which stays valid after the unref below because
  // the view holds it; install_bridge_script reaches it through entry.content.
  entry.content = content;
  install_bridge_script(entry, impl.media_bases);
  g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(on_ipc_message), &entry);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr);
  // Test builds: start-up benchmarks name what counts as a usable page (an enabled sign-in button).
  if constexpr (build_settings::kTestHooks) {
    if (const char* selector = std::getenv("LAUNCHER_REPORT_READY"); selector != nullptr && *selector != '\0') {
      report_when_ready(content, selector);
    }
  }

  WebKitWebView* view = nullptr;
  {
    // WebKit leaves a few blocks of the page it makes here in a cycle of their own once the view is
    // destroyed; no code of ours runs inside the call.
    const LeakCheckPause webkit_page_cycle;
    // web-context, user-content-manager and is-controlled-by-automation are construct-only
    // properties, so they are given at creation rather than set afterwards.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.context, "user-content-manager",
                                        content, "is-controlled-by-automation", impl.spec.automation ? TRUE : FALSE,
                                        nullptr));
  }
  g_object_unref(content);  // the view holds it
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // Developer tools and script-opened windows are off in every main view; hardware acceleration
  // changes only when the variable is exactly "never".
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (const char* policy = std::getenv("LAUNCHER_HARDWARE_ACCELERATION"); policy && std::string_view(policy) == "never") {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // Only the main view runs the navigation checks and the after-load script; external views
  // connect neither handler and navigate freely.
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &impl);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &impl);
  return view;
}

// The screen's visual with an alpha channel, or null when the screen is not composited: nothing behind
// the window would show through then, and a cleared background would only turn black.
GdkVisual* transparent_visual(GtkWindow* window) {
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
  return gdk_screen_is_composited(screen) ? gdk_screen_get_rgba_visual(screen) : nullptr;
}

void make_transparent(GtkWindow* window) {
  if (GdkVisual* visual = transparent_visual(window)) {
    // A visual only takes effect when set before the window is realized, which create_main_window
    // does right after creating the window.
    gtk_widget_set_visual(GTK_WIDGET(window), visual);
    gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
  }
}

// Until its first draw a window shows what the X server fills it with: GTK leaves that unset, so without a
// compositor (which waits for the draw) the screen beneath shows through, black on the test display.
void fill_before_first_draw(GtkWidget* window, gpointer colour) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_rgba(gtk_widget_get_window(window), static_cast<const GdkRGBA*>(colour));
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// Where the page draws nothing: the desktop, for a transparent window on a composited screen; elsewhere
// the opaque `backdrop`, in the window until the page's first frame (the web view draws nothing before it)
// and in the web view after it, so that a dark page neither opens in a light window nor stands on a white
// square.
void paint_backdrop(GtkWindow* window, WebKitWebView* view, const WindowOptions& spec) {
  // Starts fully transparent, so the transparent branch clears the view's background with it.
  GdkRGBA colour{0, 0, 0, 0};
  if (spec.transparent && transparent_visual(window) != nullptr) {
    webkit_web_view_set_background_color(view, &colour);
    return;
  }
  // An empty or unparseable backdrop leaves both the window and the view at their defaults.
  if (spec.backdrop.empty() || !gdk_rgba_parse(&colour, spec.backdrop.c_str())) return;
  // Alpha is forced to 1 because this branch is for windows that cannot show through:
  // "rgba(20,20,20,0.5)" becomes an opaque rgb(20,20,20).
  colour.alpha = 1;
  webkit_web_view_set_background_color(view, &colour);
  // The CSS rule holds GDK's own text for the parsed colour, never spec.backdrop as written.
  platform::GCharPtr text(gdk_rgba_to_string(&colour));
  const std::string rule = fmt::format("window {{ background-color: {}; }}", text.get());
  platform::GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
  // When the rule fails to load, the view is already coloured but the window keeps its default
  // style and gets no pre-draw fill.
  if (!gtk_css_provider_load_from_data(css.get(), rule.c_str(), static_cast<gssize>(rule.size()), nullptr)) return;
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // Each window gets its own heap copy of the colour, freed by the destroy notify when the handler
  // goes; G_CONNECT_AFTER runs the fill once GTK's realize has made the GdkWindow.
  g_signal_connect_data(
      window, "realize", G_CALLBACK(fill_before_first_draw), gdk_rgba_copy(&colour),
      [](gpointer data, GClosure*) { gdk_rgba_free(static_cast<GdkRGBA*>(data)); }, G_CONNECT_AFTER);
}

void create_main_window(Application::Impl& impl) {
  const WindowOptions& spec = impl.spec.main_window;
  auto entry = std::make_unique<WindowEntry>();
  entry->label = spec.label;
  entry->impl = &impl;
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_decorated(window, spec.decorated ? TRUE : FALSE);
  if (spec.transparent) make_transparent(window);
  init_window_shape(window, Size{spec.width, spec.height}, spec.resizable, spec.maximizable);
  if (spec.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  entry->window = window;
  // The view needs impl.context, so create_context must have run; paint_backdrop then needs both
  // the window and the view.
  entry->view = create_main_view(impl, *entry);
  detail::open_reply_channel(*entry);
  paint_backdrop(window, entry->view, spec);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(entry->view));
  if (!spec.decorated) enable_region_drag(window, entry->view, entry->content);
  // Signals get the raw entry; moving the unique_ptr into impl.windows keeps the object where it
  // is, and main entries are never erased.
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), entry.get());
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), entry.get());
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), entry.get());
  g_signal_connect(window, "destroy", G_CALLBACK(on_main_window_destroyed), entry.get());
  // spec.path is appended to kAppOrigin as is, with no separator added.
  webkit_web_view_load_uri(entry->view, (std::string(kAppOrigin) + spec.path).c_str());
  if (spec.visible) gtk_widget_show_all(GTK_WIDGET(window));
  impl.windows.push_back(std::move(entry));
}

}  // namespace

// self lets callbacks that only receive the Impl reach the public Application, for emit and the
// window event listener.
Application::Application() : impl_(std::make_unique<Impl>()) { impl_->self = this; }
Application::~Application() = default;

void Application::register_uri_scheme(std::string scheme, SchemeHandler handler) {
  // Each CustomScheme sits behind a unique_ptr so its address, handed to WebKit as user data,
  // stays fixed as the vector grows.
  impl_->schemes.push_back(std::make_unique<CustomScheme>(CustomScheme{impl_.get(), std::move(handler), std::move(scheme)}));
}

void Application::set_setup_hook(SetupHook hook) { impl_->setup = std::move(hook); }
void Application::set_command_handler(CommandHandler handler) { impl_->commands = std::move(handler); }
void Application::set_window_event_listener(WindowEventListener listener) {
  impl_->window_events = std::move(listener);
}

std::expected<int, std::string> Application::run(AppOptions spec) {
  impl_->spec = std::move(spec);
  g_set_prgname(impl_->spec.identifier.c_str());
  // gtk_init_check rather than gtk_init, so a missing display comes back as an error instead of
  // ending the process.
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
  impl_->loop = g_main_loop_new(nullptr, FALSE);
  set_default_icon(impl_->spec.default_icon_png);
  // The context must exist before the main window's view is made, and the window before the setup
  // hook, which may look it up by label.
  impl_->context = create_context(*impl_);
  create_main_window(*impl_);
  if (impl_->setup) {
    if (auto ready = impl_->setup(*this); !ready) {
      std::fprintf(stderr, "Failed to setup app: %s\n", ready.error().c_str());
      // A failed setup yields exit code 1 as a success value, and the main loop never runs.
      return 1;
    }
  }
  // Blocks until exit() or the main window's destruction quits the loop; in the latter case
  // exit_code keeps whatever it held.
  g_main_loop_run(impl_->loop);
  return impl_->exit_code;
}

std::expected<void, std::string> Application::open_external_window(const ExternalWindowOptions& spec) {
  // A main entry whose window is gone still holds its label, so that label stays taken.
  if (impl_->find(spec.label) != nullptr) return std::unexpected("a window labelled " + spec.label + " exists");
  // External windows share one ephemeral context made on first use, apart from the app's: no app
  // scheme, no custom schemes and no stored web data.
  if (impl_->external_context == nullptr) impl_->external_context = webkit_web_context_new_ephemeral();
  auto entry = std::make_unique<WindowEntry>();
  entry->label = spec.label;
  entry->impl = impl_.get();
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, spec.title.c_str());
  // External windows are always resizable and maximizable; the result of set_min_size is ignored.
  init_window_shape(window, Size{spec.width, spec.height}, true, true);
  (void)set_min_size(window, Size{spec.min_width, spec.min_height});
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  entry->window = window;
  {
    const LeakCheckPause webkit_page_cycle;  // as for the main view
    entry->view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(impl_->external_context));
  }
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
  // A main entry whose window was destroyed stays listed with a null window, so it fails here like
  // an unknown label.
  if (entry == nullptr || entry->window == nullptr) return std::unexpected(kNoWindowMessage);
  // The window's destroy handler then clears or erases the entry, so no bookkeeping is done here.
  gtk_widget_destroy(GTK_WIDGET(entry->window));
  return {};
}

GtkWindow* Application::window(std::string_view label) const {
  // Null for an unknown label and for a destroyed main window.
  auto* entry = impl_->find(label);
  return entry != nullptr ? entry->window : nullptr;
}

WebKitWebView* Application::web_view(std::string_view label) const {
  auto* entry = impl_->find(label);
  return entry != nullptr ? entry->view : nullptr;
}

namespace {

// Runs `body` in the main view's document with the texts `arguments` as its named arguments: what the
// native side hands the page travels as arguments, never spliced into script text. UI thread.
void call_in_main_page(const Application::Impl& impl, std::string_view body,
                       std::initializer_list<std::pair<const char*, const std::string&>> arguments) {
  // Only the main view is addressed; once it is gone the call is dropped.
  const auto* entry = impl.find("main");
  if (entry == nullptr || entry->view == nullptr) return;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  for (const auto& [name, text] : arguments) {
    // Every argument is a string: emit passes its payload as JSON text under "p", set_page_setting
    // its settings under "s".
    g_variant_builder_add(&builder, "{sv}", name, g_variant_new_string(text.c_str()));
  }
  // WebKit only reads the arguments: the floating reference the builder hands out stays ours to drop.
  g_autoptr(GVariant) values = g_variant_ref_sink(g_variant_builder_end(&builder));
  // No callback is given, so the result and any script error are discarded.
  webkit_web_view_call_async_javascript_function(entry->view, body.data(), static_cast<gssize>(body.size()), values,
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

void Application::emit(std::string event, const nlohmann::ordered_json& payload) {
  // The payload is dumped on the calling thread into a string the posted task owns; replace swaps
  // invalid UTF-8 instead of throwing.
  post_to_ui([impl = impl_.get(), event = std::move(event),
              text = payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)] {
    // The script checks for window.__LAUNCHER__ first, so an event that arrives before that object
    // exists is dropped.
    call_in_main_page(*impl, "const b = window.__LAUNCHER__; if (b) b.__emit(e, p);", {{"e", event}, {"p", text}});
  });
}

void Application::set_page_setting(const std::string& key, nlohmann::json value) {
  auto& settings = impl_->spec.page_settings;
  // A null or non-object value is replaced by an empty object before the key is set: null becomes
  // {key: value}.
  if (!settings.is_object()) settings = nlohmann::json::object();
  settings[key] = std::move(value);
  for (auto& entry : impl_->windows) {
    // External windows never set content, so only views with a content manager get the bridge
    // script reinstalled.
    if (entry->content != nullptr) detail::install_bridge_script(*entry, impl_->media_bases);
  }
  call_in_main_page(*impl_, "const b = window.__LAUNCHER__; if (b) b.__settings(s);",
                    {{"s", settings.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)}});
}

void Application::exit(int code) {
  // The code is stored before the quit so run() returns it once the loop ends.
  post_to_ui([impl = impl_.get(), code] {
    impl->exit_code = code;
    if (impl->loop != nullptr) g_main_loop_quit(impl->loop);
  });
}

AsyncRuntime& Application::runtime() { return impl_->runtime; }

void Application::set_media_bases(nlohmann::json media) {
  impl_->media_bases = std::move(media);
  // The media bases reach only the reinstalled bridge scripts; unlike set_page_setting, no call
  // updates the page already showing.
  for (auto& entry : impl_->windows) {
    if (entry->content != nullptr) detail::install_bridge_script(*entry, impl_->media_bases);
  }
}

void Application::set_after_load_script(std::string script, std::function<void(std::string)> done) {
  // Runs only on a main-view load that finishes after this call; setting again replaces a script
  // not yet run, together with its callback.
  impl_->after_load_script = std::move(script);
  impl_->after_load_done = std::move(done);
}

}  // namespace shell
