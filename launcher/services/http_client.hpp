// The blocking HTTP client of the platform requests, shared by every thread that makes them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::services {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;  // sent when not empty, or always for POST, PUT and PATCH
  // Ends the exchange as a body failure once the body grows past this; none means no limit.
  std::optional<std::size_t> max_body_bytes;
  // Ends the exchange as soon as it turns true.
  const std::atomic<bool>* cancel = nullptr;
};

struct HttpResponse {
  int status = 0;
  std::vector<HttpHeader> headers;  // of the final answer, in the order received
  std::string body;

  // The first header of that name (compared without regard to ASCII case).
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpFailure {
  enum class Stage {
    kSend,  // nothing usable arrived: the connection, TLS, a refused request or the time-out before the head
    kBody,  // the status line and headers arrived, then reading the body failed
  };
  Stage stage = Stage::kSend;
  int status = 0;  // with kBody: the status of the answer whose body failed
  // The client's own words. Never holds the address, its query or a header value.
  std::string message;
  // With kBody: the body grew past the request's max_body_bytes.
  bool too_long = false;
};

struct HttpClientOptions {
  // Bounds the whole exchange, from connecting to the body's last byte.
  std::chrono::milliseconds timeout{30'000};
  // Bounds connecting (and TLS); never longer than `timeout`.
  std::chrono::milliseconds connect_timeout{30'000};
};

// libcurl behind one share handle (DNS and TLS sessions are shared between threads); each request uses an
// easy handle of its own, taken with its open connections from those that earlier requests left. Only http and https are spoken, also when following a redirect
// (at most 10; 301, 302, 303, 307 and 308, with the browsers' change of method). "Accept: */*" is the only
// header besides the request's own; once a redirect leaves the request's origin (scheme, host or port), its
// Authorization, X-Device-Timestamp and X-Device-Signature are no longer sent. Header values holding a
// control character other than tab are refused before anything is sent.
class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  std::expected<HttpResponse, HttpFailure> send(const HttpRequest& request) const;
  const HttpClientOptions& options() const { return options_; }

 private:
  struct Shared;
  HttpClientOptions options_;
  std::unique_ptr<Shared> shared_;
};

// The standard reason phrase of a status code ("Forbidden"), or nullopt for a code that has none.
std::optional<std::string_view> reason_phrase(int status);
// The status code, a space and its reason phrase ("403 Forbidden"); "<unknown status code>" stands in for a
// missing phrase.
std::string status_text(int status);

}  // namespace launcher::services
