/*
 * Answers a page's media request by token and parses the Range header behind it.
 * serve_media_request strips the path's leading slashes and looks the token up. It then opens the
 * registered path without following links and checks the opened file's device and inode against
 * the registration. A HEAD gets only headers. A request with a usable Range gets one range read
 * into memory, capped at kMediaRangeCap. Any other request gets the whole file as an open
 * descriptor the response owns. parse_byte_ranges turns the header into ranges plus a verdict, and
 * media_content_type picks the type from the file name.
 */
#include "launcher/core/media_scheme.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "platform/file.hpp"
#include "platform/regular_file.hpp"

namespace launcher::core {
namespace {

// Trims spaces and tabs only; an all-blank piece becomes empty.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Decimal digits only, fitting in 64 bits.
std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  // An empty string fails here because from_chars would otherwise report an error position rather
  // than a value.
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars on an unsigned type takes no sign, and overflow gives an error, so
  // "18446744073709551616" fails; trailing characters fail through the end check.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool usable_header_value(std::string_view value) {
  // Tab or printable ASCII only; a control or non-ASCII byte makes the caller ignore the Range and
  // serve the whole file.
  return std::ranges::all_of(value, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

// A status with only the cross-origin header and no body.
MediaResponse bare(int status) { return MediaResponse{status, {{"Access-Control-Allow-Origin", "*"}}, {}}; }

}  // namespace

// Pieces are split on commas and empty pieces are skipped. A syntax error in any piece rejects the
// whole header, while unsatisfiable pieces are only dropped. The verdict becomes kNotSatisfiable
// only when no piece survives. An empty value yields kRanges with no ranges.
RangeParse parse_byte_ranges(std::string_view value, std::uint64_t size) {
  RangeParse result;
  if (value.empty()) return result;
  constexpr std::string_view kUnit = "bytes=";
  if (!value.starts_with(kUnit)) return {RangeVerdict::kSyntaxError, {}};
  bool unsatisfiable = false;
  std::string_view rest = value.substr(kUnit.size());
  while (true) {
    const auto comma = rest.find(',');
    const std::string_view piece = trim(rest.substr(0, comma));
    if (!piece.empty()) {
      const auto dash = piece.find('-');
      if (dash == std::string_view::npos) return {RangeVerdict::kSyntaxError, {}};
      const std::string_view first = trim(piece.substr(0, dash));
      const std::string_view last = trim(piece.substr(dash + 1));
      if (first.empty()) {
        const auto suffix = parse_decimal(last);  // a leading "-" is not a digit, so it fails here too
        if (!suffix) return {RangeVerdict::kSyntaxError, {}};
        if (*suffix == 0) {
          unsatisfiable = true;
        } else {
          // The suffix form counts from the end; "-5000" on 1000 bytes clamps to 1000 and gives
          // {0, 1000}.
          const auto length = std::min(*suffix, size);
          result.ranges.push_back({size - length, length});
        }
      } else {
        const auto start = parse_decimal(first);
        if (!start) return {RangeVerdict::kSyntaxError, {}};
        // A start past the end drops the piece before its last byte is read.
        if (*start >= size) {
          unsatisfiable = true;
        } else {
          std::optional<std::uint64_t> end;
          if (!last.empty()) {
            end = parse_decimal(last);
            if (!end || *end < *start) return {RangeVerdict::kSyntaxError, {}};
          }
          // start < size guarantees size - 1 does not wrap; "900-5000" on 1000 bytes clamps the
          // end to 999, giving {900, 100}.
          const std::uint64_t clamped = end ? std::min(*end, size - 1) : size - 1;
          result.ranges.push_back({*start, clamped - *start + 1});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  if (result.ranges.empty() && unsatisfiable) result.verdict = RangeVerdict::kNotSatisfiable;
  return result;
}

std::string_view media_content_type(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  // A name with no dot, or only a leading dot such as ".mp4", has no extension.
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string extension(file_name.substr(dot + 1));
  // Lowercases ASCII letters only, so "A.PDF" and "p.JPG" match.
  std::ranges::transform(extension, extension.begin(),
                         [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  if (extension == "mp4") return "video/mp4";
  if (extension == "pdf") return "application/pdf";
  if (extension == "png") return "image/png";
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  if (extension == "webp") return "image/webp";
  return "application/octet-stream";
}

MediaResponse serve_media_request(const download_engine::MediaTokenTable& tokens, const MediaRequest& request) {
  std::string_view token = request.path;
  while (token.starts_with('/')) token.remove_prefix(1);
  const auto file = tokens.find(std::string(token));
  if (!file) return bare(404);

  // Only the very file that was verified: not a link put in its place, nor another file renamed there; a
  // pipe put there is refused by the door without holding the thread.
  auto opened = platform::open_regular(file->path, O_RDONLY, platform::Links::refuse);
  if (!opened) return bare(404);
  const auto info = platform::file_status(opened->get());
  // A different file renamed onto the path has another inode and gets 404, like a missing file.
  if (!info || info->st_dev != file->device || info->st_ino != file->inode) return bare(404);
  const int fd = opened->get();
  const auto size = static_cast<std::uint64_t>(info->st_size);

  MediaResponse response{200,
                         {{"Access-Control-Allow-Origin", "*"},
                          {"Accept-Ranges", "bytes"},
                          {"Content-Type", std::string(media_content_type(file->path.filename().string()))}},
                         {}};
  if (request.method == "HEAD") {
    response.headers.emplace_back("Content-Length", std::to_string(size));
    return response;
  }
  // A Range holding an unusable byte is ignored outright. An empty value passes this check, but it
  // parses to zero ranges and so gets 416 below.
  if (request.range && usable_header_value(*request.range)) {
    const RangeParse parsed = parse_byte_ranges(*request.range, size);
    // Several ranges, a syntax error and an unsatisfiable range all get 416 with the size-only
    // Content-Range.
    if (parsed.verdict != RangeVerdict::kRanges || parsed.ranges.size() != 1 || parsed.ranges[0].length == 0) {
      response.status = 416;
      response.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
      return response;
    }
    const ByteRange range = parsed.ranges[0];
    // "bytes=0-" on 3,000,000 bytes is cut to 1,024,000, giving "bytes 0-1023999/3000000".
    const std::uint64_t length = std::min(range.length, kMediaRangeCap);
    std::string bytes(length, '\0');
    std::uint64_t done = 0;
    // Retries on EINTR and stops at end of file or on an error; a short read, such as a file that
    // shrank, becomes 500.
    while (done < length) {
      const ssize_t n = pread(fd, bytes.data() + done, length - done, static_cast<off_t>(range.start + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::uint64_t>(n);
    }
    if (done != length) return bare(500);
    response.status = 206;
    response.headers.emplace_back("Content-Range",
                                  fmt::format("bytes {}-{}/{}", range.start, range.start + length - 1, size));
    response.headers.emplace_back("Content-Length", std::to_string(length));
    response.body = std::move(bytes);
    return response;
  }
  response.headers.emplace_back("Content-Length", std::to_string(size));
  // release hands the descriptor to the response, which must close it once sent.
  response.body = FileBody{opened->release(), size};
  return response;
}

}  // namespace launcher::core
