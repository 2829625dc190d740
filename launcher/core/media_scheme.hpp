// Serving cached materials to the pages by token, with byte ranges so a video player can seek. The same
// answers go out on the media:// scheme (fetch, images) and on the loopback address (video).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "launcher/download_engine/media_token_table.hpp"

namespace launcher::core {

// A ranged answer carries at most this many bytes; players ask again for the rest.
inline constexpr std::uint64_t kMediaRangeCap = 1'024'000;

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  bool operator==(const ByteRange&) const = default;
};

enum class RangeVerdict { kRanges, kSyntaxError, kNotSatisfiable };

struct RangeParse {
  RangeVerdict verdict = RangeVerdict::kRanges;
  std::vector<ByteRange> ranges;  // in header order; empty for an empty value
};

// Reads a Range header value against a file of `size` bytes ("bytes=" ranges, suffix and open forms).
RangeParse parse_byte_ranges(std::string_view value, std::uint64_t size);

// The Content-Type of a registered file, by the extension of its name.
std::string_view media_content_type(std::string_view file_name);

// The body of a media answer: nothing, bytes in memory, or a whole open file to stream from its start.
struct FileBody {
  int fd = -1;  // owned by the answer; close it once sent
  std::uint64_t length = 0;
};
using MediaBody = std::variant<std::monostate, std::string, FileBody>;

struct MediaResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  MediaBody body;
};

struct MediaRequest {
  std::string method;  // "GET", "HEAD", ...
  std::string path;    // the address's path, without query
  std::optional<std::string> range;  // the Range header's value, when sent
};

// Answers one request from the files registered in `tokens`: 404 for an unknown token, or when the path
// no longer holds the registered file itself (a link there is not followed), 416 for an unusable range,
// 500 when the file cannot be read. A ranged answer is read
// into memory (at most kMediaRangeCap bytes); an answer without a usable range streams the whole file.
MediaResponse serve_media_request(const download_engine::MediaTokenTable& tokens, const MediaRequest& request);

}  // namespace launcher::core
