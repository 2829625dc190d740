#include "launcher/core/media_serving.hpp"

#include <cstdio>

namespace launcher::core {
namespace {

MediaResponse answer_from(const std::shared_ptr<download_engine::MediaTokenTable>& tokens,
                          const shell::SchemeRequest& request) {
  if (!tokens) return MediaResponse{404, {{"Access-Control-Allow-Origin", "*"}}, {}};
  return serve_media_request(*tokens, MediaRequest{request.method, request.path, request.range});
}

}  // namespace

shell::HttpResponse to_http_response(MediaResponse response) {
  shell::HttpResponse out{response.status, "", std::move(response.headers), "", std::nullopt};
  if (auto* bytes = std::get_if<std::string>(&response.body)) out.body = std::move(*bytes);
  // A file body becomes a stream of its descriptor and length, not bytes held in memory; a string
  // body is moved into body instead.
  if (auto* file = std::get_if<FileBody>(&response.body)) out.stream = shell::FileStream{file->fd, file->length};
  return out;
}

bool is_media_frame_address(std::string_view uri) {
  constexpr std::string_view kBase = "media://localhost/";
  constexpr std::size_t kTokenLength = 64;
  if (!uri.starts_with(kBase)) return false;
  const auto rest = uri.substr(kBase.size());
  const auto token = rest.substr(0, rest.find('#'));
  return token.size() == kTokenLength &&
         token.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

void register_media_scheme(shell::Application& shell, App& app) {
  shell.register_uri_scheme("media", [&app](shell::SchemeRequest request, shell::SchemeResponder respond) {
    respond(to_http_response(answer_from(app.download.media_tokens, request)));
  });
}

void start_media_server(shell::Application& shell, App& app) {
  // The server's thread keeps the table itself: setup may still be filling in the rest of the App.
  auto server = shell::LoopbackServer::start([tokens = app.download.media_tokens](const shell::SchemeRequest& request) {
    return to_http_response(answer_from(tokens, request));
  });
  std::string stream_base;
  if (server) {
    app.media_server = std::move(*server);
    stream_base = app.media_server->base_url();
  } else {
    std::fprintf(stderr, "media server unavailable: %s\n", server.error().c_str());
  }
  shell.set_media_bases({{"fetchBase", "media://localhost/"}, {"streamBase", stream_base}});
}

}  // namespace launcher::core
