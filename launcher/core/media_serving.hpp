// Where the pages load cached materials from: the media:// scheme for fetch and images, and the
// loopback address for video, both answered from the App's token table.
#pragma once

#include <string_view>

#include "launcher/core/app.hpp"
#include "launcher/core/media_scheme.hpp"
#include "shell/application.hpp"

namespace launcher::core {

// The shell's form of a media answer.
shell::HttpResponse to_http_response(MediaResponse response);

// Registers the "media" scheme; its requests are answered from `app`'s token table once setup has made it
// (404 before). Call before the shell runs.
void register_media_scheme(shell::Application& shell, App& app);

// True for "media://localhost/" followed by a token (64 lower-case hexadecimal digits) and nothing else
// but a fragment: what a frame of the main view may show, such as a manual.
bool is_media_frame_address(std::string_view uri);

// Starts the loopback server for video, answering from the token table `app` holds now, and tells the pages
// both base addresses. Without a server the pages get an empty stream address and videos cannot play; the
// rest of the launcher works.
void start_media_server(shell::Application& shell, App& app);

}  // namespace launcher::core
