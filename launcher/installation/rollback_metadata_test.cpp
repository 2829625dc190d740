/*
 * Tests the round trip of rollback data, the refusal rules, and writing and reading the file. The
 * refusal cases each start from text that serialize_rollback_metadata produced, so each one
 * differs from accepted data by a single change.
 */
#include "launcher/installation/rollback_metadata.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "launcher/installation/work_area.hpp"
#include "tests/support/temp_home.hpp"

namespace launcher::installation {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// A valid digest: 64 lower-case hex digits.
const std::string kDigest(64, 'a');

services::InstallationRecord sample_record() {
  services::InstallationRecord record;
  record.game_id = "game-1";
  record.release_id = "rel-1";
  record.installed_version = "1.0";
  record.install_location = "/apps/game-1/";
  // The backslash must survive the round trip as written.
  record.entry_executable = "bin\\game";
  record.inno_app_id = "{Game One}";
  // Negative, to show that verifiedAt is kept as a signed value.
  record.verified_at = -5;
  return record;
}

FilesManifest sample_files() { return {1, "1.0", {{"bin/game", 10, kDigest}, {"data/level.bin", 3, kDigest}}}; }

TEST(RollbackMetadata, WrittenTextReadsBackAsWritten) {
  const auto metadata = rollback_metadata_of(sample_record(), sample_files());
  auto text = serialize_rollback_metadata(metadata);
  ASSERT_TRUE(text);
  // Members follow the order of RollbackMetadata, with no space after separators and no line
  // breaks.
  EXPECT_EQ(text->substr(0, 52), R"({"gameId":"game-1","releaseId":"rel-1","installedVer)");
  EXPECT_EQ(text->find("\": "), std::string::npos);
  EXPECT_EQ(text->find('\n'), std::string::npos);
  EXPECT_NE(text->find(R"("files":{"schemaVersion":1,"applicationVersion":"1.0","files":[{"relativePath":"bin/game","size":10,"sha256")"),
            std::string::npos);
  auto read = parse_rollback_metadata(*text);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*read, metadata);

  EXPECT_EQ(text->find("uninstallerFiles"), std::string::npos) << "data that note none are written as they read";
  EXPECT_FALSE(read->uninstaller_files);

  // With uninstaller files known, their key is written last, after "files".
  const auto noted = rollback_metadata_of(sample_record(), sample_files(), {{{"unins000.exe", 7, kDigest}}});
  auto noted_text = serialize_rollback_metadata(noted);
  ASSERT_TRUE(noted_text);
  EXPECT_TRUE(noted_text->ends_with(R"("uninstallerFiles":[{"relativePath":"unins000.exe","size":7,"sha256":")" + kDigest +
                                    R"("}]})"))
      << *noted_text;
  auto noted_read = parse_rollback_metadata(*noted_text);
  ASSERT_TRUE(noted_read) << noted_read.error().text();
  EXPECT_EQ(*noted_read, noted);

  // The 77 replaces the stored -5, and both manifest entries become verified files in their order.
  const auto record = record_from_rollback_metadata(*read, 77);
  EXPECT_EQ(record.verified_at, 77);
  EXPECT_EQ(record.entry_executable, "bin\\game");
  ASSERT_EQ(record.verified_files.size(), 2u);
  EXPECT_EQ(record.verified_files[1].relative_path, "data/level.bin");
}

TEST(RollbackMetadata, RefusesWhatTheLauncherWouldNeverWrite) {
  // The baseline holds uninstallerFiles so that the cases editing its first entry have an entry to
  // edit.
  const Json good = Json::parse(*serialize_rollback_metadata(
      rollback_metadata_of(sample_record(), sample_files(), {{{"unins000.exe", 7, kDigest}}})));
  using Change = std::function<void(Json&)>;
  const std::vector<std::pair<const char*, Change>> cases = {
      {"member missing", [](Json& j) { j.erase("innoAppId"); }},
      {"verifiedAt a text", [](Json& j) { j["verifiedAt"] = "1"; }},
      {"verifiedAt beyond 64 bits", [](Json& j) { j["verifiedAt"] = 9223372036854775808ull; }},
      {"game id not an identifier", [](Json& j) { j["gameId"] = "../x"; }},
      {"release id empty", [](Json& j) { j["releaseId"] = ""; }},
      {"version empty", [](Json& j) { j["installedVersion"] = ""; }},
      {"entry outside", [](Json& j) { j["entryExecutable"] = "../evil"; }},
      {"entry absolute", [](Json& j) { j["entryExecutable"] = "/bin/sh"; }},
      {"app id with a slash", [](Json& j) { j["innoAppId"] = "a/b"; }},
      {"NUL in the folder", [](Json& j) { j["installLocation"] = std::string("/apps\0x", 7); }},
      {"file climbs out", [](Json& j) { j["files"]["files"][0]["relativePath"] = "../x"; }},
      {"digest upper case", [](Json& j) { j["files"]["files"][0]["sha256"] = std::string(64, 'A'); }},
      {"files not an object", [](Json& j) { j["files"] = Json::array(); }},
      {"uninstaller's files not a list", [](Json& j) { j["uninstallerFiles"] = Json::object(); }},
      {"uninstaller's file climbs out", [](Json& j) { j["uninstallerFiles"][0]["relativePath"] = "../unins000.exe"; }},
      {"uninstaller's file without a size", [](Json& j) { j["uninstallerFiles"][0].erase("size"); }},
  };
  for (const auto& [name, change] : cases) {
    Json changed = good;
    change(changed);
    auto read = parse_rollback_metadata(changed.dump());
    ASSERT_FALSE(read) << name;
    EXPECT_EQ(read.error().text(), kRollbackMetadataInvalid) << name;
  }
  // Empty text, a non-object, a duplicate key and trailing text are all refused with the same
  // text.
  for (const char* text : {"", "[]", R"({"gameId":"a","gameId":"b"})", "{} x"}) {
    EXPECT_EQ(parse_rollback_metadata(text).error().text(), kRollbackMetadataInvalid) << text;
  }
  // Unknown members are ignored rather than refused.
  Json extra = good;
  extra["comment"] = "ignored";
  EXPECT_TRUE(parse_rollback_metadata(extra.dump()));
}

TEST(RollbackMetadata, AFailedWriteKeepsTheEarlierFileAndLeavesNoTemporaryOne) {
  test_support::TempDir dir;
  const fs::path file = dir.path() / kRollbackMetadataName;
  ASSERT_TRUE(write_rollback_metadata(dir.path(), sample_record(), sample_files()));
  const std::string first = test_support::read_file(file);
  auto record = sample_record();
  record.installed_version = "2.0";
  // Each operation fails on its first call. A failed write or a failed rename must both leave the
  // first file unchanged and no temporary file behind.
  for (const FileOp op : {FileOp::write, FileOp::rename}) {
    auto failed = write_rollback_metadata(dir.path(), record, sample_files(), FileOps(fail_nth_call(op, 1)));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, InstallationError::Kind::os);
    EXPECT_EQ(test_support::read_file(file), first);
    EXPECT_FALSE(fs::exists(dir.path() / kRollbackMetadataTemporaryName)) << static_cast<int>(op);
  }
  // A write that succeeds replaces the file, and the file reads back with the new version.
  ASSERT_TRUE(write_rollback_metadata(dir.path(), record, sample_files()));
  auto read = read_rollback_metadata(file);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->installed_version, "2.0");
  EXPECT_FALSE(fs::exists(dir.path() / kRollbackMetadataTemporaryName));

  // A file past the size limit is refused before it is parsed.
  {
    std::ofstream big(file, std::ios::binary);
    // Seeking to the limit and putting one byte makes the file one byte over the limit without
    // writing 64 MiB of data.
    big.seekp(static_cast<std::streamoff>(kMaxRollbackMetadataBytes));
    big.put('}');
  }
  EXPECT_EQ(read_rollback_metadata(file).error().text(), std::string(kRollbackMetadataInvalid) + "：" + file.string());
  // A missing file gives an OS error, not the invalid-data text.
  EXPECT_EQ(read_rollback_metadata(dir.path() / "missing").error().kind, InstallationError::Kind::os);
}

}  // namespace
}  // namespace launcher::installation
