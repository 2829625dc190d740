// The floor of the launcher's stack for the start-up benchmark: one GTK window with one WebKit view that
// shows the same embedded pages from the same app:// scheme, with nothing else of the launcher (no
// single-instance guard, database, settings, tray or dispatcher). A minimal stand-in for the bridge lets
// the page make its first call, which is announced on standard output as "first-bridge-call".
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "launcher/core/configuration.hpp"

namespace {

shell::PageHandler pages;

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const shell::HttpResponse page = pages(path != nullptr && path[0] != '\0' ? path : "/");
  GBytes* bytes = g_bytes_new(page.body.data(), page.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(page.body.size()));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", page.content_type.c_str());
  for (const auto& [name, value] : page.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean on_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  static bool reported = false;
  if (!reported) {
    reported = true;
    std::fputs("first-bridge-call\n", stdout);
    std::fflush(stdout);
  }
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), R"({"ok":true,"value":null})");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

constexpr const char* kShim = R"JS(window.__LAUNCHER__ = Object.freeze({
  invoke: (name, args) => window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({ name, args }))
    .then((text) => JSON.parse(text).value),
  listen: () => () => {},
  window: { isFullscreen: () => Promise.resolve(false), isMaximized: () => Promise.resolve(false) },
  media: { fetchBase: "media://localhost/", streamBase: "" },
});)JS";

}  // namespace

int main() {
  gtk_init(nullptr, nullptr);
  auto config = launcher::core::build_configuration();
  pages = config.pages;
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);  // as the launcher
  webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "app");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* shim = webkit_user_script_new(kShim, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, shim);
  webkit_user_script_unref(shim);
  g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(on_call), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  // The same rendering policy as the launcher under the test display.
  if (const char* policy = std::getenv("LAUNCHER_HARDWARE_ACCELERATION"); policy && std::string_view(policy) == "never") {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 360, 480);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(view, "app://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
