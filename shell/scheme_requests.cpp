#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>

#include <atomic>
#include <thread>

#include "base/guarded.hpp"
#include "shell/application_impl.hpp"
#include "shell/ui_thread.hpp"

namespace shell::detail {

bool is_app_address(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  const auto rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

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
  // A frame's document takes its type from the response's own field, not from the headers (fetch reads
  // the headers), so a type given as a header goes there too.
  for (const auto& [name, value] : response.headers) {
    if (response.content_type.empty() && g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(reply, value.c_str());
    }
  }
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(reply, headers);
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void unref_request(WebKitURISchemeRequest* request) {
  g_object_unref(request);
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
  // Whichever thread lets go of the request last, it is released on the UI thread.
  auto pending = std::make_shared<UiReleased<WebKitURISchemeRequest, unref_request>>(
      WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
  std::thread([handler = scheme->handler, incoming = std::move(incoming), pending]() mutable {
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto respond = [pending, answered](HttpResponse response) {
      if (answered->exchange(true)) return;
      post_to_ui([pending, response = std::move(response)] { finish_with(pending->get(), response); });
    };
    // A handler that throws still answers, so the page's request does not hang.
    base::run_guarded("scheme request", [&] { handler(std::move(incoming), respond); },
                      [&] { respond(HttpResponse{500, "", {}, {}, std::nullopt}); });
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

}  // namespace shell::detail
