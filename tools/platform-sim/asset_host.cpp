// The asset host: GET of a signed address, whole or with one byte range, and the faults tests script.
#include <charconv>

#include "tools/platform-sim/sim_state.hpp"

namespace platform_sim {
namespace {

// An inclusive span of byte offsets within one file; "bytes=0-99" on a 1000-byte file gives first
// 0 and last 99, which is 100 bytes.
struct Range {
  std::size_t first;
  std::size_t last;  // inclusive
};

// Parses the whole text as an unsigned decimal. An empty text, a sign, trailing characters or a
// value beyond 64 bits all give nullopt, so "12x" and "" fail while "0012" gives 12.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "bytes=a-b" or "bytes=a-" within a file of `size` bytes; nullopt when unsatisfiable or another form.
std::optional<Range> parse_range(std::string_view header, std::size_t size) {
  // Only the single-range "bytes=" form is read. The suffix form "bytes=-500" fails here too,
  // because its empty start does not parse as a number.
  if (!header.starts_with("bytes=")) return std::nullopt;
  header.remove_prefix(6);
  const auto dash = header.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto first = number(header.substr(0, dash));
  const auto rest = header.substr(dash + 1);
  // An open end runs to the last byte: "bytes=500-" on a 1000-byte file ends at 999.
  const auto last = rest.empty() ? std::optional<std::uint64_t>(size == 0 ? 0 : size - 1) : number(rest);
  // A start after the end, or at or past the file's end, cannot be satisfied. An empty file
  // therefore refuses every range, since any start is at least 0, which equals the size.
  if (!first || !last || *first > *last || *first >= size) return std::nullopt;
  // An end past the file is clipped to the last byte, so "bytes=900-5000" on a 1000-byte file
  // yields 900 to 999.
  return Range{static_cast<std::size_t>(*first), static_cast<std::size_t>(std::min<std::uint64_t>(*last, size - 1))};
}

// Takes the oldest scripted fault and removes it. Each request consumes at most one fault, so
// queued faults apply to successive downloads in order.
std::optional<AssetFault> next_fault(PlatformSim::State& s) {
  std::lock_guard lock(s.mutex);
  if (s.asset_faults.empty()) return std::nullopt;
  const AssetFault fault = s.asset_faults.front();
  s.asset_faults.pop_front();
  return fault;
}

// Sends `body` at the configured pace; a dropped connection stops after half of it.
void send_paced(PlatformSim::State& s, httplib::Response& response, std::string body, bool drop) {
  // The pacing settings are copied under the lock so the content provider, which runs after this
  // function returns, reads only its own copies.
  std::chrono::milliseconds delay, pause;
  std::size_t chunk = 0;
  {
    std::lock_guard lock(s.mutex);
    delay = s.asset_delay;
    pause = s.asset_pause;
    chunk = s.asset_chunk;
  }
  const std::size_t length = body.size();
  // With drop set, only half of the body is sent: a 1000-byte body stops after 500 bytes while the
  // declared length stays 1000.
  const std::size_t stop_at = drop ? length / 2 : length;
  // A chunk of 0 means no pacing, so the whole body goes out in one write; taking the max with 1
  // keeps the chunk non-zero for an empty body.
  if (chunk == 0) chunk = std::max<std::size_t>(length, 1);
  response.set_content_provider(
      length, "application/octet-stream",
      [body = std::move(body), delay, pause, chunk, stop_at](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        // The start delay applies once, at offset 0, before the first bytes.
        if (offset == 0 && delay.count() > 0) std::this_thread::sleep_for(delay);
        if (offset >= stop_at) return false;
        // Each write is bounded by the chunk, the bytes left and the stop point. With a chunk of
        // 300, a 1000-byte body and a drop at 500, the call at offset 300 writes min(300, 700,
        // 200) = 200 bytes.
        const std::size_t size = std::min({chunk, body.size() - offset, stop_at - offset});
        if (size == 0) return false;
        sink.write(body.data() + offset, size);
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
        return true;
      });
}

// Counts a use of the address; true once it has served its allowed number.
bool used_up(PlatformSim::State& s, const std::string& serial) {
  std::lock_guard lock(s.mutex);
  if (!s.address_uses) return false;
  int& uses = s.uses_by_address[serial];
  if (uses >= *s.address_uses) return true;
  ++uses;
  return false;
}

// The checks run in a fixed order: the signature, then the expiry, then the use count, then one
// scripted fault, and finally the range.
void serve(PlatformSim::State& s, const httplib::Request& request, httplib::Response& response) {
  const std::string id = request.matches[1];
  const auto expires = number(request.get_param_value("expires"));
  std::shared_ptr<const FileEntry> file;
  int expired_status = 403;
  {
    std::lock_guard lock(s.mutex);
    if (const auto found = s.files.find(id); found != s.files.end()) file = found->second;
    expired_status = s.expired_status;
  }
  // The signature covers both the id and the expiry, so changing "expires" invalidates it. An
  // unknown id gets the same 403 as a bad signature.
  if (!file || !expires || request.get_param_value("signature") != s.sign_address(id, static_cast<std::int64_t>(*expires))) {
    return answer_refusal(s, request, response, 403, "the address is not valid");
  }
  if (static_cast<std::int64_t>(*expires) < s.now()) return answer_refusal(s, request, response, expired_status, "the address has expired");
  // A use is counted only after the signature and expiry checks pass, so a refused request never
  // consumes a use.
  if (used_up(s, request.get_param_value("serial"))) {
    return answer_refusal(s, request, response, expired_status, "the address has been used up");
  }

  // A fault is drawn only once the address has passed its checks, so a refused request leaves the
  // fault queue untouched.
  const auto fault = next_fault(s);
  if (fault == AssetFault::kExpired401 || fault == AssetFault::kExpired403) {
    return answer_refusal(s, request, response, fault == AssetFault::kExpired401 ? 401 : 403, "the address has expired");
  }
  const std::size_t size = file->bytes.size();
  response.set_header("Accept-Ranges", "bytes");
  response.set_header("ETag", file->etag);
  const std::string range_header = request.get_header_value("Range");
  // kWholeFile200 answers 200 with the whole file even when the request asked for a range.
  if (range_header.empty() || fault == AssetFault::kWholeFile200) {
    // A plain GET suffers the faults of its bytes too.
    std::string body = file->bytes;
    // XOR with a non-zero mask always changes the middle byte, so the length stays right while the
    // content is wrong.
    if (fault == AssetFault::kWrongByte && !body.empty()) body[body.size() / 2] = static_cast<char>(body[body.size() / 2] ^ 0x5a);
    if (fault == AssetFault::kShortBody && !body.empty()) body.pop_back();
    if (fault == AssetFault::kLongBody) body.push_back('\0');
    response.status = 200;
    return send_paced(s, response, std::move(body), fault == AssetFault::kDropConnection);
  }
  const auto range = parse_range(range_header, size);
  if (!range) {
    response.set_header("Content-Range", "bytes */" + std::to_string(size));
    return answer_refusal(s, request, response, 416, "the range cannot be satisfied");
  }
  std::string body = file->bytes.substr(range->first, range->last - range->first + 1);
  std::size_t first = range->first, last = range->last;
  // No emptiness check is needed here, because a parsed range always holds at least one byte.
  if (fault == AssetFault::kWrongByte) body[body.size() / 2] = static_cast<char>(body[body.size() / 2] ^ 0x5a);
  if (fault == AssetFault::kShortBody) body.pop_back();
  if (fault == AssetFault::kLongBody) body.push_back('\0');
  // Only the advertised span shifts, while the correct bytes are still sent: a request for 0-99 is
  // labelled 1-100.
  if (fault == AssetFault::kWrongContentRange) ++first, ++last;
  response.status = 206;
  response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
  send_paced(s, response, std::move(body), fault == AssetFault::kDropConnection);
}

}  // namespace

// While assets are held, each asset request waits on `s.changed`, and `assets_waiting` counts the
// requests parked there. Once the hold is released and the condition is signalled, they go on to
// serve the file.
void add_asset_host(PlatformSim::State& s) {
  s.server.Get(R"(/assets/([A-Za-z0-9]+))", with_script_and_gate(s, [&s](const auto& request, auto& response) {
                 {
                   std::unique_lock lock(s.mutex);
                   ++s.assets_waiting;
                   s.changed.wait(lock, [&s] { return !s.assets_held; });
                   --s.assets_waiting;
                 }
                 serve(s, request, response);
               }));
}

}  // namespace platform_sim
