#include "launcher/services/curl_share.hpp"
#include "launcher/services/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "base/url.hpp"

namespace launcher::services {
namespace {

constexpr long kMaxRedirects = 10;

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

bool is_token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool valid_header(const HttpHeader& header) {
  if (header.name.empty() || !std::all_of(header.name.begin(), header.name.end(), is_token_char)) return false;
  return std::none_of(header.value.begin(), header.value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

bool followed_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one exchange has received so far.
struct Transfer {
  const HttpRequest* request = nullptr;
  HttpResponse response;
  int current_status = 0;
  std::vector<HttpHeader> current_headers;
  bool head_done = false;  // the final answer's head has arrived
  bool redirected = false;  // the answer is a redirect that the client follows
  bool too_long = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line = trim(std::string_view(data, size * count));
  if (line.starts_with("HTTP/")) {
    const auto space = line.find(' ');
    transfer.current_status = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    transfer.current_headers.clear();
    transfer.head_done = false;
  } else if (line.empty()) {
    const bool interim = transfer.current_status < 200;
    transfer.redirected = followed_status(transfer.current_status) &&
                          std::any_of(transfer.current_headers.begin(), transfer.current_headers.end(),
                                      [](const HttpHeader& h) { return equal_ignoring_case(h.name, "Location"); });
    if (!interim && !transfer.redirected) {
      transfer.head_done = true;
      transfer.response.status = transfer.current_status;
      transfer.response.headers = transfer.current_headers;
    }
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    transfer.current_headers.push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (transfer.redirected) return length;  // the body of a redirect is not the answer
  const auto limit = transfer.request->max_body_bytes;
  if (limit && transfer.response.body.size() + length > *limit) {
    transfer.too_long = true;
    return 0;  // any other count makes libcurl end the exchange
  }
  transfer.response.body.append(data, length);
  return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancel = static_cast<Transfer*>(user)->request->cancel;
  return cancel != nullptr && cancel->load() ? 1 : 0;
}

struct EasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (equal_ignoring_case(h.name, name)) return h.value;
  }
  return std::nullopt;
}

// Easy handles kept with their open connections for the next request, of whatever thread.
constexpr std::size_t kIdleHandles = 8;

struct HttpClient::Shared : services::CurlShare {
  std::mutex idle_mutex;
  std::vector<std::unique_ptr<CURL, EasyCleanup>> idle;  // members go before the share handle their handles use

  std::unique_ptr<CURL, EasyCleanup> take() {
    {
      std::lock_guard lock(idle_mutex);
      if (!idle.empty()) {
        auto easy = std::move(idle.back());
        idle.pop_back();
        return easy;
      }
    }
    return std::unique_ptr<CURL, EasyCleanup>(curl_easy_init());
  }
  void give_back(std::unique_ptr<CURL, EasyCleanup> easy) {
    std::lock_guard lock(idle_mutex);
    if (easy && idle.size() < kIdleHandles) idle.push_back(std::move(easy));
  }
};

HttpClient::HttpClient(HttpClientOptions options) : options_(options) {
  services::ensure_curl_initialized();
  options_.connect_timeout = std::min(options_.connect_timeout, options_.timeout);
  shared_ = std::make_unique<Shared>();
}

HttpClient::~HttpClient() = default;

namespace {

// One request of an exchange: the first, or one that follows a redirect.
struct Hop {
  std::string url;
  std::string method;
  bool has_body = false;
  std::vector<HttpHeader> headers;
};

// Headers that speak for the user or the device; they never follow a redirect to another origin.
bool is_credential(const HttpHeader& header) {
  return equal_ignoring_case(header.name, "Authorization") || equal_ignoring_case(header.name, "X-Device-Timestamp") ||
         equal_ignoring_case(header.name, "X-Device-Signature");
}

// Scheme, host and port as libcurl reads them, so the comparison sees the server libcurl connects to.
bool same_origin(const std::string& a, const std::string& b) {
  const auto x = base::curl_url_view(a);
  const auto y = base::curl_url_view(b);
  return x && y && x->scheme == y->scheme && x->host == y->host && x->port == y->port;
}

// How a redirect of `status` changes the method, as browsers do: 303 asks for a GET, and a POST that
// meets 301 or 302 becomes a GET; either way the body is not sent again.
void follow(Hop& hop, int status, std::string location, const std::string& origin_url) {
  const bool to_get = (status == 303 && hop.method != "HEAD") || ((status == 301 || status == 302) && hop.method == "POST");
  if (to_get) {
    hop.method = "GET";
    hop.has_body = false;
    std::erase_if(hop.headers, [](const HttpHeader& h) {
      return equal_ignoring_case(h.name, "Content-Type") || equal_ignoring_case(h.name, "Content-Length");
    });
  }
  if (!same_origin(origin_url, location)) std::erase_if(hop.headers, is_credential);
  hop.url = std::move(location);
}

}  // namespace

std::expected<HttpResponse, HttpFailure> HttpClient::send(const HttpRequest& request) const {
  if (!std::all_of(request.headers.begin(), request.headers.end(), valid_header)) {
    return std::unexpected(HttpFailure{HttpFailure::Stage::kSend, 0, "a request header is not valid"});
  }
  // Lent for this request and given back with its connection, so the next request to the same host does
  // not connect again; curl_easy_reset() before every hop drops what this request set.
  struct Lent {
    Shared& shared;
    std::unique_ptr<CURL, EasyCleanup> handle;
    ~Lent() { shared.give_back(std::move(handle)); }
  } lent{*shared_, shared_->take()};
  auto& easy = lent.handle;
  if (!easy) return std::unexpected(HttpFailure{HttpFailure::Stage::kSend, 0, "the HTTP client cannot start a request"});
  CURL* e = easy.get();
  const auto deadline = std::chrono::steady_clock::now() + options_.timeout;
  const bool has_body = !request.body.empty() || request.method == "POST" || request.method == "PUT" ||
                        request.method == "PATCH";
  Hop hop{request.url, request.method, has_body, request.headers};

  // Redirects are followed here rather than by libcurl, which would carry every header of the request
  // to whatever host a redirect names.
  for (long redirects = 0;; ++redirects) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return std::unexpected(HttpFailure{HttpFailure::Stage::kSend, 0, curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)});
    }
    std::unique_ptr<curl_slist, ListCleanup> headers;
    const auto add_header = [&headers](const std::string& line) {
      curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
      if (grown != nullptr) {
        (void)headers.release();
        headers.reset(grown);
      }
    };
    // An empty "Expect:" keeps libcurl from waiting for "100 Continue" before a body.
    add_header("Expect:");
    for (const auto& header : hop.headers) add_header(header.name + ": " + header.value);

    Transfer transfer;
    transfer.request = &request;
    curl_easy_reset(e);  // keeps the connections and caches, drops the previous hop's options
    curl_easy_setopt(e, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(e, CURLOPT_SHARE, shared_->handle());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::min(options_.connect_timeout, left).count()));
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    if (request.cancel != nullptr) {
      curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
      curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);
      curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    }
    // POSTFIELDS alone makes a POST.
    if (hop.method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (hop.method != "POST" && (hop.method != "GET" || hop.has_body)) {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    }
    if (hop.has_body) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }

    const CURLcode code = curl_easy_perform(e);
    if (code != CURLE_OK) {
      // Only libcurl's fixed text for the code: its detailed texts may name the address.
      std::string message = curl_easy_strerror(code);
      if (transfer.too_long) message = fmt::format("the answer is longer than {} bytes", *request.max_body_bytes);
      if (code == CURLE_ABORTED_BY_CALLBACK) message = "the request was cancelled";
      if (transfer.head_done) {
        return std::unexpected(
            HttpFailure{HttpFailure::Stage::kBody, transfer.response.status, message, transfer.too_long});
      }
      return std::unexpected(HttpFailure{HttpFailure::Stage::kSend, 0, message});
    }
    char* location = nullptr;
    if (transfer.redirected) curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &location);
    if (location == nullptr) {
      // A redirect whose Location libcurl cannot resolve is the final answer, as libcurl would have it.
      if (transfer.redirected) {
        transfer.response.status = transfer.current_status;
        transfer.response.headers = transfer.current_headers;
      }
      return std::move(transfer.response);
    }
    if (redirects == kMaxRedirects) {
      return std::unexpected(HttpFailure{HttpFailure::Stage::kSend, 0, curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS)});
    }
    follow(hop, transfer.current_status, location, request.url);
  }
}

}  // namespace launcher::services
