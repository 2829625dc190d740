/*
 * Tests files.json parsing, validation and reading from disk. The helpers entry and manifest build
 * the JSON text by plain concatenation, so a case can splice in raw numbers, quoted strings or
 * broken syntax. check runs parse then validate against version 1.4.0 and reduces the result to
 * "ok" or the error text. The table pins which rule catches each input: format for shape and type
 * faults, content for schema, version or an empty list, entry for bad paths, sizes, digests or
 * duplicates.
 */
#include "launcher/installation/files_manifest.hpp"

#include <gtest/gtest.h>

#include "base/sha256.hpp"
#include "launcher/installation/file_checks.hpp"
#include "tests/support/temp_home.hpp"

namespace launcher::installation {
namespace {

// 64 lower-case hex digits: a well-formed digest used wherever the digest itself is not under
// test.
const std::string kHash(64, 'a');

// `size` is inserted unquoted and `sha` inside quotes, so passing "\"1\"" as size makes the size a
// JSON string.
std::string entry(const std::string& path, const std::string& size = "1", const std::string& sha = kHash) {
  return R"({"relativePath":")" + path + R"(","size":)" + size + R"(,"sha256":")" + sha + R"("})";
}

// `version` and `schema` are raw JSON, so a case can pass an unquoted 1 or a fractional schema
// number.
std::string manifest(const std::string& files, const std::string& version = R"("1.4.0")",
                     const std::string& schema = "1") {
  return R"({"schemaVersion":)" + schema + R"(,"applicationVersion":)" + version + R"(,"files":[)" + files + "]}";
}

// The text of parsing and validating `text` against version 1.4.0.
std::string check(const std::string& text) {
  auto parsed = parse_files_manifest(text);
  if (!parsed) return parsed.error().text();
  auto valid = validate_files_manifest(*parsed, "1.4.0");
  return valid ? "ok" : valid.error().text();
}

TEST(FilesManifest, FormatContentAndEntryRules) {
  const std::string format(kFilesManifestFormatInvalid), content(kFilesManifestContentInvalid),
      bad_entry(kFilesManifestEntryInvalid);
  struct Case { std::string text, result; };
  for (const auto& c : {
           Case{manifest(entry("Demo.exe") + "," + entry("data/a.bin", "0")), "ok"},
           Case{" \n" + manifest(entry("a")) + "\n\t", "ok"},
           Case{R"({"extra":[1],"schemaVersion":1,"applicationVersion":"1.4.0","files":[{"sha256":")" + kHash +
                    R"(","note":null,"size":2,"relativePath":"x"}]})",
                "ok"},  // order free, other members ignored
           Case{manifest(entry("Data/x.bin") + "," + entry("data/x.bin")), "ok"},  // case-sensitive
           Case{manifest(entry("a//b") + "," + entry("a/./c")), "ok"},
           Case{manifest(entry("a"), R"("1.4.0")", "2"), content},
           Case{manifest(entry("a"), R"("1.4.0 ")"), content},
           Case{manifest(entry("a"), R"("V1.4.0")"), content},
           Case{manifest(""), content},
           Case{manifest(entry("./a.txt")), bad_entry},
           Case{manifest(entry("a") + "," + entry("b/../c")), bad_entry},
           Case{manifest(entry("C:x")), bad_entry},
           Case{manifest(entry("a\\\\b")), bad_entry},
           Case{manifest(entry("a\\u0001")), bad_entry},
           Case{manifest(entry("a") + "," + entry("a")), bad_entry},
           Case{manifest(entry("a", "9223372036854775807")), "ok"},
           Case{manifest(entry("a", "9223372036854775808")), bad_entry},
           Case{manifest(entry("a", "18446744073709551616")), format},  // beyond 64 bits
           Case{manifest(entry("a", "1", std::string(64, 'A'))), bad_entry},
           Case{manifest(entry("a", "1", std::string(63, 'a'))), bad_entry},
           Case{manifest(entry("a", "-1")), format},
           Case{manifest(entry("a", "1.0")), format},
           Case{manifest(entry("a", "\"1\"")), format},
           Case{manifest(entry("a"), "1"), format},
           Case{manifest(entry("a"), R"("1.4.0")", "4294967296"), format},
           Case{manifest(entry("a"), R"("1.4.0")", "1.0"), format},
           Case{manifest(entry("a")) + "x", format},
           Case{manifest(entry("a")) + manifest(entry("a")), format},
           Case{R"({"schemaVersion":1,"schemaVersion":1,"applicationVersion":"1.4.0","files":[)" + entry("a") + "]}", format},
           Case{R"({"schemaVersion":1,"applicationVersion":"1.4.0"})", format},
           Case{R"({"schemaVersion":1,"applicationVersion":"1.4.0","files":{}})", format},
           Case{R"({"schemaVersion":1,"applicationVersion":"1.4.0","files":[1]})", format},
           Case{manifest(R"({"relativePath":"a","size":1})"), format},
           Case{"\xef\xbb\xbf" + manifest(entry("a")), format},
           Case{"[]", format},
           Case{"", format},
       }) {
    // The input text is printed on failure so the failing row is visible.
    EXPECT_EQ(check(c.text), c.result) << c.text;
  }
}

TEST(FilesManifest, ReadFromDiskProvesTheDigestFirst) {
  test_support::TempDir dir;
  const auto path = dir.path() / "files.json";
  // "a//b" is kept byte for byte: the verified file carries that exact path, not a tidied one.
  const std::string text = manifest(entry("Demo.exe", "7") + "," + entry("a//b", "0", std::string(64, 'b')));
  test_support::write_file(path, text);
  const std::string digest = base::sha256_hex(text);

  auto read = read_files_manifest(path, digest, "1.4.0");
  ASSERT_TRUE(read) << read.error().text();
  const auto files = files_manifest_entry_to_verified_file(read->files);
  // Sizes 7 and 0 come through as int64 values, with each entry's own digest.
  EXPECT_EQ(files, (std::vector<services::VerifiedFile>{{"Demo.exe", 7, kHash}, {"a//b", 0, std::string(64, 'b')}}));

  struct Case { std::string digest, version, text; };
  // A wrong digest gives a mismatch, a non-hex one (64 'G') the invalid-digest message, and a
  // right digest with version 1.5.0 the content error.
  for (const auto& c : {Case{base::sha256_hex("other"), "1.4.0", std::string(kFileSha256Mismatch)},
                        Case{std::string(64, 'G'), "1.4.0", std::string(kFileSha256Invalid)},
                        Case{digest, "1.5.0", std::string(kFilesManifestContentInvalid)}}) {
    auto failed = read_files_manifest(path, c.digest, c.version);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), c.text);
  }
  // "{" with its own correct digest passes the hash check, so the failure shown is the parser's
  // format message.
  test_support::write_file(dir.path() / "broken.json", "{");
  EXPECT_EQ(read_files_manifest(dir.path() / "broken.json", base::sha256_hex("{"), "1.4.0").error().text(),
            kFilesManifestFormatInvalid);
  // A file that does not exist fails at open with an OS-kind error, even though the digest given
  // is valid.
  EXPECT_EQ(read_files_manifest(dir.path() / "none.json", digest, "1.4.0").error().kind, InstallationError::Kind::os);
}

}  // namespace
}  // namespace launcher::installation
