// page-server: serves the launcher's embedded pages over HTTP on 127.0.0.1, each answer exactly as the
// launcher's page handler gives it (content type, and on HTML the launcher's Content-Security-Policy), so a
// browser can run the pages under their real policy. Test builds read LAUNCHER_TEST_AUTHORITY_URL, which
// points the policy's connect-src at a simulator. Prints "page-server listening on <origin>" once it
// accepts connections, and serves until SIGINT or SIGTERM.
#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <thread>

#include "launcher/core/configuration.hpp"

int main() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // Blocked before the server's threads start, so that only sigwait below receives them.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  try {
    const auto pages = launcher::core::build_configuration().pages;
    httplib::Server server;
    server.Get(".*", [&pages](const httplib::Request& request, httplib::Response& response) {
      auto page = pages(request.path);
      response.status = page.status;
      for (const auto& [name, value] : page.headers) response.set_header(name, value);
      // Pages hold no secrets, but a browser must never answer for the launcher from its own cache.
      response.set_header("Cache-Control", "no-store");
      response.set_content(std::move(page.body), page.content_type.empty() ? "text/plain" : page.content_type);
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("cannot listen on 127.0.0.1");
    std::thread loop([&server] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::printf("page-server listening on http://127.0.0.1:%d\n", port);
    std::fflush(stdout);
    int received = 0;
    sigwait(&stop, &received);
    server.stop();
    loop.join();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "page-server: %s\n", error.what());
    return 1;
  }
  return 0;
}
