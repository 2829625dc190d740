#include "launcher/services/curl_share.hpp"
#include "launcher/download_engine/piece_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <vector>

namespace launcher::download_engine {
namespace {

constexpr long kMaxRedirects = 5;
// Large reads mean fewer callbacks per piece.
constexpr long kReceiveBufferBytes = 512 * 1024;

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

bool is_visible_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte < 0x7f);
  });
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

using Clock = std::chrono::steady_clock;

// The floor under an exchange's pace. Until the body's first byte the exchange has one window from its
// start; from that byte on, every span of a window's length must bring `minimum` body bytes. Spans are read
// between samples of the byte count taken at least 1/32 of a window apart, so however fast the bytes come
// the watch keeps a few dozen samples, and a span read is at most about that much longer than the window.
class RateFloor {
 public:
  RateFloor(Clock::time_point start, std::chrono::milliseconds window, std::uint64_t minimum)
      : start_(start), window_(window), spacing_(std::chrono::nanoseconds(window) / 32), minimum_(minimum) {}

  // False once the exchange has fallen under the floor.
  bool holds(Clock::time_point now, std::optional<Clock::time_point> body_started, std::uint64_t body_bytes) {
    if (!body_started) return now - start_ < window_;
    if (samples_.empty()) samples_.push_back({*body_started, 0});
    if (now - samples_.back().at >= spacing_) samples_.push_back({now, body_bytes});
    // The first sample kept is the newest one at least a window old.
    while (samples_.size() > 1 && now - samples_[1].at >= window_) samples_.pop_front();
    return now - samples_.front().at < window_ || body_bytes - samples_.front().bytes >= minimum_;
  }

 private:
  struct Sample {
    Clock::time_point at;
    std::uint64_t bytes;  // body bytes received before `at`
  };
  Clock::time_point start_;
  std::chrono::milliseconds window_;
  std::chrono::nanoseconds spacing_;
  std::uint64_t minimum_;
  std::deque<Sample> samples_;
};

// What one exchange has seen so far.
struct Exchange {
  const PieceClient::HeadCheck* check = nullptr;
  const PieceClient::BodySink* sink = nullptr;
  std::uint64_t limit = 0;
  RangeAnswer answer;
  int current_status = 0;
  std::string current_range;
  bool head_done = false;
  bool head_checked = false;
  bool sink_failed = false;
  std::uint64_t body_received = 0;                // off the wire, for the rate floor
  std::optional<Clock::time_point> body_started;  // when the first of them arrived
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  const std::string_view line = trim(std::string_view(data, length));
  if (line.starts_with("HTTP/")) {
    const auto space = line.find(' ');
    exchange.current_status = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    exchange.current_range.clear();
    exchange.head_done = false;
  } else if (line.empty()) {
    if (exchange.current_status >= 200) {  // 1xx answers are interim
      exchange.head_done = true;
      exchange.answer.status = exchange.current_status;
      exchange.answer.content_range = is_visible_text(exchange.current_range) ? exchange.current_range : "";
    }
  } else if (starts_with_ignoring_case(line, "content-range:")) {
    exchange.current_range = std::string(trim(line.substr(14)));
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  if (!exchange.body_started) exchange.body_started = Clock::now();
  exchange.body_received += length;
  if (!exchange.head_checked) {
    exchange.head_checked = true;
    if (!(*exchange.check)(exchange.answer.status, exchange.answer.content_range)) {
      exchange.answer.stopped_at_head = true;
      return 0;  // any other count makes libcurl end the exchange
    }
  }
  const std::uint64_t room = exchange.limit - exchange.answer.body_bytes;
  const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(room, length));
  if (taken > 0 && !(*exchange.sink)(std::span<const char>(data, taken))) {
    exchange.sink_failed = true;
    return 0;
  }
  exchange.answer.body_bytes += taken;
  if (taken < length) {
    exchange.answer.over_limit = true;
    return 0;
  }
  return length;
}

}  // namespace

// A few more than the request permits, so that the workers of both running jobs find one.
constexpr std::size_t kIdleSessions = 8;

struct PieceClient::Shared : services::CurlShare {
  std::mutex idle_mutex;
  std::vector<std::unique_ptr<Session>> idle;  // members go before the share handle their handles use
};

struct PieceClient::Session::Handles {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  ~Handles() {
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
};

PieceClient::PieceClient(PieceClientOptions options) : options_(options) {
  services::ensure_curl_initialized();
  shared_ = std::make_unique<Shared>();
}

PieceClient::~PieceClient() = default;

std::unique_ptr<PieceClient::Session> PieceClient::session() const { return std::unique_ptr<Session>(new Session(*this)); }

PieceClient::Lease PieceClient::lease() const {
  {
    std::lock_guard lock(shared_->idle_mutex);
    if (!shared_->idle.empty()) {
      auto session = std::move(shared_->idle.back());
      shared_->idle.pop_back();
      return Lease(*this, std::move(session));
    }
  }
  return Lease(*this, session());
}

PieceClient::Lease::~Lease() {
  if (session_ == nullptr) return;
  std::lock_guard lock(client_->shared_->idle_mutex);
  if (client_->shared_->idle.size() < kIdleSessions) client_->shared_->idle.push_back(std::move(session_));
}

PieceClient::Session::Session(const PieceClient& client) : client_(client), handles_(std::make_unique<Handles>()) {
  handles_->easy = curl_easy_init();
  handles_->multi = curl_multi_init();
  if (handles_->easy == nullptr || handles_->multi == nullptr) std::abort();
  CURL* e = handles_->easy;
  curl_easy_setopt(e, CURLOPT_SHARE, client_.shared_->handle());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // An asset host may send a piece on to where it is stored. Piece requests carry no credentials of their
  // own (the address is signed), and libcurl never sends Authorization on to another host.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(client_.options_.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
}

PieceClient::Session::~Session() = default;

RangeAnswer PieceClient::Session::get(const std::string& url, std::int64_t first, std::int64_t last,
                                      std::uint64_t body_limit, const HeadCheck& check, const BodySink& sink,
                                      const StopCheck& stop) {
  return fetch(url, fmt::format("bytes={}-{}", first, last), body_limit, check, sink, stop);
}

RangeAnswer PieceClient::Session::get_whole(const std::string& url, std::uint64_t body_limit, const HeadCheck& check,
                                            const BodySink& sink, const StopCheck& stop) {
  return fetch(url, "", body_limit, check, sink, stop);
}

RangeAnswer PieceClient::Session::fetch(const std::string& url, const std::string& range, std::uint64_t body_limit,
                                        const HeadCheck& check, const BodySink& sink, const StopCheck& stop) {
  CURL* e = handles_->easy;
  Exchange exchange;
  exchange.check = &check;
  exchange.sink = &sink;
  exchange.limit = body_limit;

  curl_slist* headers = range.empty() ? nullptr : curl_slist_append(nullptr, ("Range: " + range).c_str());
  headers = curl_slist_append(headers, "Accept-Encoding: identity");
  const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, curl_slist_free_all);
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &exchange);

  const auto stall_limit = client_.options_.stall_limit;
  const auto poll_wait = std::clamp(stall_limit / 4, std::chrono::milliseconds(5), kStopCheckInterval);
  const std::uint64_t window_minimum = std::max<std::uint64_t>(
      1, client_.options_.minimum_rate * static_cast<std::uint64_t>(stall_limit.count()) / 1000);

  curl_multi_add_handle(handles_->multi, e);
  RateFloor rate_floor(Clock::now(), stall_limit, window_minimum);
  bool stalled = false;
  bool stopped = false;
  CURLcode result = CURLE_OK;
  for (;;) {
    if (stop && stop()) {
      stopped = true;
      break;
    }
    int running = 0;
    if (curl_multi_perform(handles_->multi, &running) != CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
    if (running == 0) {
      int left = 0;
      if (const CURLMsg* message = curl_multi_info_read(handles_->multi, &left); message != nullptr && message->msg == CURLMSG_DONE) {
        result = message->data.result;
      }
      break;
    }
    if (!rate_floor.holds(Clock::now(), exchange.body_started, exchange.body_received)) {
      stalled = true;
      break;
    }
    curl_multi_poll(handles_->multi, nullptr, 0, static_cast<int>(poll_wait.count()), nullptr);
  }
  curl_multi_remove_handle(handles_->multi, e);

  RangeAnswer& answer = exchange.answer;
  if (!stopped && (answer.stopped_at_head || answer.over_limit)) return answer;
  // A redirect's head is not the answer's: a redirect that cannot be followed is a failure to send.
  const bool redirect = answer.status >= 300 && answer.status < 400;
  const auto stage = exchange.head_done && !redirect ? RangeFailure::Stage::kBody : RangeFailure::Stage::kSend;
  if (stopped) {
    answer.failure = RangeFailure{stage, "the transfer was stopped", false, true};
  } else if (exchange.sink_failed) {
    answer.failure = RangeFailure{RangeFailure::Stage::kSink, ""};
  } else if (stalled) {
    answer.failure = RangeFailure{stage, fmt::format("the transfer stalled for {} ms", stall_limit.count()), true};
  } else if (result != CURLE_OK) {
    // Only libcurl's fixed text for the code: its detailed texts may name the address.
    answer.failure = RangeFailure{stage, curl_easy_strerror(result)};
  }
  return answer;
}

}  // namespace launcher::download_engine
