// A small HTTP server on 127.0.0.1 for what the web view's media player cannot load from a custom
// scheme. Only this machine can reach it, and only with the random secret that starts every path.
// Any local process can connect, so the server holds only a bounded number of connections: heads are
// read by one thread, a connection whose head is late is dropped, and only a request with the right Host
// and secret gets a thread of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "shell/application.hpp"

namespace shell {

struct LoopbackLimits {
  // Connections whose request head is still arriving; a new connection beyond this drops the oldest.
  std::size_t waiting = 32;
  // Requests answered at once; a request beyond this is answered 503.
  std::size_t serving = 16;
  // Time from accepting a connection to the end of its request head.
  std::chrono::milliseconds head_deadline{5000};
  // Longest wait for a client to take more of an answer.
  std::chrono::milliseconds send_timeout{15000};
  // Pause of accepting after the process or system ran out of descriptors.
  std::chrono::milliseconds accept_backoff{100};
};

class LoopbackServer {
 public:
  // Answers one request; runs on the request's own thread. `request.path` is the part after the secret
  // ("/" and the rest), without query.
  using Handler = std::function<HttpResponse(const SchemeRequest& request)>;

  // Listens on a random port of 127.0.0.1. Fails when no socket can be had.
  static std::expected<std::unique_ptr<LoopbackServer>, std::string> start(Handler handler,
                                                                           LoopbackLimits limits = {});
  // Stops taking connections and drops those whose head is still arriving; requests being answered
  // finish on their own threads.
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // "http://127.0.0.1:<port>/<secret>/"
  const std::string& base_url() const { return base_url_; }

  struct Shared;

 private:
  LoopbackServer() = default;
  void run();

  int listener_ = -1;
  int wake_ = -1;  // an eventfd that ends run()
  LoopbackLimits limits_;
  std::string host_;    // "127.0.0.1:<port>": the only Host header answered
  std::string prefix_;  // "/<secret>/"
  std::string base_url_;
  std::shared_ptr<Shared> shared_;
  std::thread loop_;
};

}  // namespace shell
