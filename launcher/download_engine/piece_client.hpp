// The download engine's own HTTP client: ranged GETs of one piece each (or of a whole file), with the body
// handed on as it arrives. Separate from the client of the platform requests because its exchanges have no
// total time limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::download_engine {

struct PieceClientOptions {
  std::chrono::milliseconds connect_timeout{30'000};
  // An exchange whose body has not begun this long after its start (connecting and the wait for the head
  // included), or that receives fewer than `minimum_rate` body bytes per second on average (at least one
  // byte) over any span of this length from the body's first byte on, is ended. There is no limit on an
  // exchange's total time, so a large piece on a slow link still arrives.
  std::chrono::milliseconds stall_limit{30'000};
  std::uint64_t minimum_rate = 1;
};

struct RangeFailure {
  enum class Stage {
    kSend,  // no answer head: connection, time-out, an address the client cannot use
    kBody,  // the head arrived, then the body broke off or stalled
    kSink,  // the sink refused bytes; the sink knows why
  };
  Stage stage = Stage::kSend;
  std::string message;  // the client's own words; never the address
  bool timed_out = false;  // the exchange stalled past the stall limit, at whatever stage
  bool stopped = false;    // the caller's stop check asked for the end
};

// What came back of one ranged GET, as far as it got.
struct RangeAnswer {
  int status = 0;                // of the final answer; 0 when no head arrived
  std::string content_range;     // "" when missing or holding anything but visible ASCII, space and tab
  std::uint64_t body_bytes = 0;  // handed to the sink; never more than the limit
  bool stopped_at_head = false;  // the head check refused the answer at its first body bytes
  bool over_limit = false;       // more than the limit arrived; the rest was never read
  std::optional<RangeFailure> failure;
};

class PieceClient {
 public:
  explicit PieceClient(PieceClientOptions options = {});
  ~PieceClient();
  PieceClient(const PieceClient&) = delete;
  PieceClient& operator=(const PieceClient&) = delete;

  // Decides at the first body bytes whether the body is wanted at all; false ends the exchange there.
  using HeadCheck = std::function<bool(int status, std::string_view content_range)>;
  // Receives the body in order; false ends the exchange as a sink failure.
  using BodySink = std::function<bool(std::span<const char> bytes)>;
  // Asked at least every kStopCheckInterval while an exchange runs; true ends it as stopped.
  using StopCheck = std::function<bool()>;
  static constexpr std::chrono::milliseconds kStopCheckInterval{250};

  // One worker's line to the asset host: its exchanges reuse one connection. Not for concurrent use; must
  // not outlive its client.
  class Session {
   public:
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // GET `url` (unchanged) with "Range: bytes=first-last" and "Accept-Encoding: identity". At most
    // `body_limit` bytes reach the sink; the exchange ends as soon as one more arrives. Up to five redirects
    // are followed; only http and https are spoken, and the answer is the last one's.
    // `stop` may end the exchange at any point, also while it waits for the network.
    RangeAnswer get(const std::string& url, std::int64_t first, std::int64_t last, std::uint64_t body_limit,
                    const HeadCheck& check, const BodySink& sink, const StopCheck& stop);
    // The same exchange for the whole file: no Range header (the answer's content_range is then whatever
    // the server sent).
    RangeAnswer get_whole(const std::string& url, std::uint64_t body_limit, const HeadCheck& check,
                          const BodySink& sink, const StopCheck& stop);

    // Space for the caller to gather what a sink receives. It stays with the session between leases, so
    // the next exchange, on whatever thread, reuses its memory instead of taking more.
    std::vector<char>& gather_buffer() { return gather_buffer_; }

   private:
    friend class PieceClient;
    RangeAnswer fetch(const std::string& url, const std::string& range, std::uint64_t body_limit,
                      const HeadCheck& check, const BodySink& sink, const StopCheck& stop);
    struct Handles;
    explicit Session(const PieceClient& client);
    const PieceClient& client_;
    std::unique_ptr<Handles> handles_;
    std::vector<char> gather_buffer_;
  };

  std::unique_ptr<Session> session() const;

  // A session lent by the client and taken back when the lease ends, so that its open connection serves the
  // next exchange, of the same job or of a later one. Must not outlive the client.
  class Lease {
   public:
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Session& operator*() const { return *session_; }
    Session* operator->() const { return session_.get(); }

   private:
    friend class PieceClient;
    Lease(const PieceClient& client, std::unique_ptr<Session> session) : client_(&client), session_(std::move(session)) {}
    const PieceClient* client_;
    std::unique_ptr<Session> session_;
  };
  Lease lease() const;

  const PieceClientOptions& options() const { return options_; }

 private:
  struct Shared;
  PieceClientOptions options_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace launcher::download_engine
