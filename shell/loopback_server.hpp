// A small HTTP server on 127.0.0.1 for what the web view's media player cannot load from a custom
// scheme. Only this machine can reach it, and only with the random secret that starts every path.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "shell/application.hpp"

namespace shell {

class LoopbackServer {
 public:
  // Answers one request; runs on the request's own thread. `request.path` is the part after the secret
  // ("/" and the rest), without query.
  using Handler = std::function<HttpResponse(const SchemeRequest& request)>;

  // Listens on a random port of 127.0.0.1. Fails when no socket can be had.
  static std::expected<std::unique_ptr<LoopbackServer>, std::string> start(Handler handler);
  // Stops taking connections; requests being answered finish on their own threads.
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // "http://127.0.0.1:<port>/<secret>/"
  const std::string& base_url() const { return base_url_; }

 private:
  LoopbackServer() = default;
  void accept_loop();

  int listener_ = -1;
  std::string host_;    // "127.0.0.1:<port>": the only Host header answered
  std::string prefix_;  // "/<secret>/"
  std::string base_url_;
  std::shared_ptr<const Handler> handler_;
  std::thread acceptor_;
};

}  // namespace shell
