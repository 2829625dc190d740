/*
 * Tests the Range parser through a table of header values and the content-type mapping through a
 * list of file names. A fixture registers three tokens: a 3,000,000-byte file with an upper-case
 * extension, an empty file and a path with no file. It then drives serve_media_request through
 * capped ranges, refused ranges, HEAD, empty files and unknown tokens. body_text reads either kind
 * of body, and for a streamed file it closes the descriptor as the response's owner must.
 */
#include "launcher/core/media_scheme.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/media_file.hpp"
#include "tests/support/temp_home.hpp"

namespace launcher::core {
namespace {

TEST(ByteRanges, ParseAsTheMediaSchemeReadsThem) {
  struct Case {
    std::string value;
    std::uint64_t size;
    RangeVerdict verdict;
    std::vector<ByteRange> ranges;
  };
  using enum RangeVerdict;
  // Each case gives the header, the file size, the expected verdict and the ranges in header
  // order; " 1 - 2 ,, 4-" shows that blanks are trimmed and empty pieces skipped.
  for (const auto& c : std::vector<Case>{
           {"bytes=0-", 3'000'000, kRanges, {{0, 3'000'000}}},
           {"bytes=-500", 1000, kRanges, {{500, 500}}},
           {"bytes=-5000", 1000, kRanges, {{0, 1000}}},
           {"bytes=900-5000", 1000, kRanges, {{900, 100}}},
           {"bytes= 1 - 2 ,, 4-", 10, kRanges, {{1, 2}, {4, 6}}},
           {"bytes=0-1,5-6", 10, kRanges, {{0, 2}, {5, 2}}},
           {"bytes=0-1,999999999-", 10, kRanges, {{0, 2}}},
           {"bytes=999999999-", 10, kNotSatisfiable, {}},
           // A start past the end makes its piece unsatisfiable whatever its last byte says.
           {"bytes=0-1,20-5", 10, kRanges, {{0, 2}}},
           {"bytes=20-x", 10, kNotSatisfiable, {}},
           {"bytes=-0", 10, kNotSatisfiable, {}},
           {"bytes=0-", 0, kNotSatisfiable, {}},
           {"", 10, kRanges, {}},
           {"Bytes=0-1", 10, kSyntaxError, {}},
           {"bytes=5-2", 10, kSyntaxError, {}},
           {"bytes=abc", 10, kSyntaxError, {}},
           {"bytes=--5", 10, kSyntaxError, {}},
           {"bytes=-", 10, kSyntaxError, {}},
           {"bytes=1-2,x", 10, kSyntaxError, {}},
           {"bytes=18446744073709551616-", 10, kSyntaxError, {}},
           {"items=0-1", 10, kSyntaxError, {}},
       }) {
    const auto parsed = parse_byte_ranges(c.value, c.size);
    EXPECT_EQ(parsed.verdict, c.verdict) << c.value;
    EXPECT_EQ(parsed.ranges, c.ranges) << c.value;
  }
}

TEST(MediaContentType, ByExtensionInAnyCase) {
  for (const auto& [name, type] : std::vector<std::pair<std::string, std::string>>{
           {"a.mp4", "video/mp4"},   {"A.PDF", "application/pdf"}, {"x.y.Png", "image/png"},
           {"p.jpeg", "image/jpeg"}, {"p.JPG", "image/jpeg"},      {"w.webp", "image/webp"},
           {".mp4", "application/octet-stream"}, {"noext", "application/octet-stream"},
           {"a.mkv", "application/octet-stream"}}) {
    EXPECT_EQ(media_content_type(name), type) << name;
  }
}

std::string header(const MediaResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return "<none>";
}

// A streamed body is read from offset 0 and its descriptor closed here, doing the owner's part.
std::string body_text(MediaResponse& response) {
  if (auto* bytes = std::get_if<std::string>(&response.body)) return *bytes;
  if (auto* file = std::get_if<FileBody>(&response.body)) {
    std::string out(file->length, '\0');
    EXPECT_EQ(pread(file->fd, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
    close(file->fd);
    return out;
  }
  return "";
}

class MediaServing : public ::testing::Test {
 protected:
  void SetUp() override {
    // 3,000,000 bytes is above kMediaRangeCap, so an open range gets capped; the repeating letters
    // make any misplaced offset show in the comparison.
    content_.resize(3'000'000);
    for (std::size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>('a' + i % 26);
    // The upper-case ".MP4" checks that the content type is chosen regardless of case.
    test_support::write_file(dir_.path() / "video.MP4", content_);
    test_support::write_file(dir_.path() / "empty.pdf", "");
    tokens_.insert(kToken, test_support::media_file(dir_.path() / "video.MP4"));
    tokens_.insert("empty", test_support::media_file(dir_.path() / "empty.pdf"));
    // This token's path holds no file; the tests expect it to answer 404.
    tokens_.insert("gone", test_support::media_file(dir_.path() / "missing.png"));
  }
  MediaResponse get(std::string path, std::optional<std::string> range = std::nullopt, std::string method = "GET") {
    return serve_media_request(tokens_, MediaRequest{std::move(method), std::move(path), std::move(range)});
  }

  static constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  test_support::TempDir dir_;
  download_engine::MediaTokenTable tokens_;
  std::string content_;
};

TEST_F(MediaServing, RangesAreCappedAndCarryTheirContentRange) {
  // The open range is cut to the cap: 1,024,000 bytes from offset 0.
  auto first = get(std::string("/") + kToken, "bytes=0-");
  EXPECT_EQ(first.status, 206);
  EXPECT_EQ(header(first, "Content-Range"), "bytes 0-1023999/3000000");
  EXPECT_EQ(header(first, "Content-Length"), "1024000");
  EXPECT_EQ(header(first, "Content-Type"), "video/mp4");
  EXPECT_EQ(header(first, "Accept-Ranges"), "bytes");
  EXPECT_EQ(body_text(first), content_.substr(0, 1'024'000));

  // The doubled slash reaches the same token; "-10" gives the last ten bytes.
  auto tail = get(std::string("//") + kToken, "bytes=-10");
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(body_text(tail), content_.substr(content_.size() - 10));
}

TEST_F(MediaServing, UnusableRangesAnswer416AndOddHeadersServeTheWholeFile) {
  // Several ranges, a wrong unit, an inverted range, junk, an empty value and a start past the end
  // each get 416 with no body.
  for (const char* range : {"bytes=0-1,5-6", "Bytes=0-1", "bytes=5-2", "bytes=abc", "", "bytes=4000000-"}) {
    auto response = get(kToken, std::string(range));
    EXPECT_EQ(response.status, 416) << range;
    EXPECT_EQ(header(response, "Content-Range"), "bytes */3000000") << range;
    EXPECT_TRUE(std::holds_alternative<std::monostate>(response.body));
  }
  // The control byte makes the header unusable, so the whole file is streamed instead of read into
  // memory.
  auto whole = get(kToken, std::string("bytes=0-1\x01"));
  EXPECT_EQ(whole.status, 200);
  ASSERT_TRUE(std::holds_alternative<FileBody>(whole.body)) << "streamed, never read into memory";
  EXPECT_EQ(body_text(whole), content_);
}

TEST_F(MediaServing, HeadEmptyFilesAndUnknownTokens) {
  // HEAD ignores the Range and reports the full length with no body.
  auto head = get(kToken, "bytes=0-1", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(header(head, "Content-Length"), "3000000");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(head.body));

  // The empty file is served whole with no body bytes, but "bytes=0-" gets 416 because start 0 is
  // not below size 0.
  auto empty = get("/empty");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(body_text(empty), "");
  EXPECT_EQ(get("/empty", "bytes=0-").status, 416);

  // The "/" and "" paths both leave an empty token, which no registration matches.
  for (const char* path : {"/unknown", "/gone", "/", ""}) {
    auto missing = get(path);
    EXPECT_EQ(missing.status, 404) << path;
    EXPECT_EQ(header(missing, "Access-Control-Allow-Origin"), "*");
  }
  // An empty table gets 404 for any token.
  EXPECT_EQ(serve_media_request(download_engine::MediaTokenTable(), {"GET", "/x", std::nullopt}).status, 404);
}

}  // namespace
}  // namespace launcher::core
