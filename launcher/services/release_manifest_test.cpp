/*
 * Checks the release reading and lookup against JSON built in memory. answer() is the one valid
 * answer, and with() and without() derive bodies from it by setting or erasing one member at a
 * JSON pointer. The tests cover the reading of every member, the defaults of optional members,
 * bodies outside the strict rules, the signed 64-bit range of sizes, the lookup order, and digests
 * a task cannot hold. The ordered JSON type keeps members in insertion order, so the dumped text
 * follows the order written here.
 */
#include "launcher/services/release_manifest.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace launcher::services {
namespace {

using Json = nlohmann::ordered_json;

// A file description with every required member and a type, but neither pieceSize nor pieces. Its
// relativePath is the id plus ".bin", which lets the lookup tests tell which entry matched.
Json artifact(const std::string& id) {
  return {{"resourceId", id}, {"type", "installer"}, {"relativePath", id + ".bin"}, {"size", 10}, {"sha256", std::string(64, 'a')}};
}

// Every patch's own file is "p.hdiff" with pieceSize 4 and two pieces, and its base files are
// artifact(base_id). A lookup returning "p.hdiff" therefore hit a patch's own id, and one
// returning base_id + ".bin" hit its base.
Json patch(const std::string& id, const std::string& base_id) {
  return {{"resourceId", id},     {"format", "hdiffpatch-wd-v5"}, {"toolVersion", "5.1.1"}, {"fromVersion", "1.0"},
          {"toVersion", "2.0"},    {"baseFilesSha256", "x"},      {"baseFiles", artifact(base_id)},
          {"relativePath", "p.hdiff"}, {"size", 5},               {"sha256", std::string(64, 'b')}, {"pieceSize", 4},
          {"pieces", {"p1", "p2"}}};
}

// Release rel-2 with installed files "files", resources "setup" and "manual", and one patch
// "patch-1" on base "base-1". It also carries schemaVersion and title, which the reading must
// ignore.
Json answer() {
  return {{"releaseId", "rel-2"},
          {"schemaVersion", 3},
          {"release",
           {{"applicationVersion", "2.0"},
            {"title", "ignored"},
            {"installation", {{"installerType", "inno-setup"}, {"innoAppId", "{app}"}, {"entryExecutable", "bin/app.exe"}}},
            {"installedFiles", artifact("files")},
            {"resources", {artifact("setup"), artifact("manual")}},
            {"patches", {patch("patch-1", "base-1")}}}}};
}

// For example, with("/release/resources/0/size", -1.0) dumps the answer with a float size in the
// first resource, which the reading refuses.
std::string with(const std::string& pointer, const Json& value) {
  auto document = answer();
  document[Json::json_pointer(pointer)] = value;
  return document.dump();
}

// The pointer's last token is erased as a key of its parent, so the parent must be an object.
std::string without(const std::string& pointer) {
  auto document = answer();
  const Json::json_pointer at(pointer);
  document[at.parent_pointer()].erase(at.back());
  return document.dump();
}

TEST(ReleaseManifest, ReadsEveryMember) {
  // The indented dump checks that whitespace between tokens is accepted.
  auto read = read_resource_manifest_response(answer().dump(2));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->release_id, "rel-2");
  const auto& release = read->release;
  EXPECT_EQ(release.application_version, "2.0");
  EXPECT_EQ(release.installation, (ReleaseInstallation{"inno-setup", "{app}", "bin/app.exe"}));
  EXPECT_EQ(release.installed_files.resource_id, "files");
  ASSERT_EQ(release.resources.size(), 2u);
  // The two empty braces show that the missing pieceSize and pieces read as nullopt and empty.
  EXPECT_EQ(release.resources[1], (ResourceArtifact{"manual", "installer", "manual.bin", 10, std::string(64, 'a'), {}, {}}));
  ASSERT_EQ(release.patches.size(), 1u);
  EXPECT_EQ(release.patches[0].base_files.resource_id, "base-1");
  EXPECT_EQ(release.patches[0].pieces, (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(release.patches[0].piece_size, 4u);
}

TEST(ReleaseManifest, OptionalMembersAndTheirDefaults) {
  struct Case {
    std::string body;
    std::optional<std::string> type;
    std::optional<std::uint64_t> piece_size;
  };
  // Each case changes one member of resources[0] and states the type and piece size expected
  // there. The last case shows that an empty patches array reads.
  for (const auto& c : {Case{without("/release/resources/0/type"), std::nullopt, std::nullopt},
                        Case{with("/release/resources/0/type", nullptr), std::nullopt, std::nullopt},
                        Case{with("/release/resources/0/pieceSize", nullptr), "installer", std::nullopt},
                        Case{with("/release/resources/0/pieceSize", 18446744073709551615ull), "installer",
                             18446744073709551615ull},
                        Case{with("/release/patches", Json::array()), "installer", std::nullopt}}) {
    auto read = read_resource_manifest_response(c.body);
    ASSERT_TRUE(read) << c.body << ": " << read.error();
    EXPECT_EQ(read->release.resources[0].type, c.type);
    EXPECT_EQ(read->release.resources[0].piece_size, c.piece_size);
    EXPECT_TRUE(read->release.resources[0].pieces.empty());
  }
}

TEST(ReleaseManifest, RefusesAnswersOutsideTheRules) {
  const std::string valid = answer().dump();
  // The bodies each break one rule: 2^63, one past the largest signed 64-bit value; floats such as
  // -1.0, 1.5 and 1e3 even where whole; a quoted number; a missing, null or non-array list; a null
  // or wrong-typed required member; a repeated releaseId; trailing text or a second document; an
  // array or a bare -0 at the top; three bytes before the JSON; an empty body. The final body
  // inserts a second "resources" key just after release's opening brace, which makes a duplicate
  // key.
  for (const auto& body : {
           with("/release/resources/0/pieces", nullptr),
           with("/release/resources/0/pieces", {"a", 1}),
           with("/release/resources/0/size", 9223372036854775808ull),
           with("/release/resources/0/size", -1.0),
           with("/release/resources/0/size", 1.5),
           with("/release/resources/0/size", "10"),
           with("/release/patches/0/baseFiles/size", 1e3),
           without("/release/patches/0/baseFiles/sha256"),
           without("/release/installedFiles/sha256"),
           without("/release/patches"),
           with("/release/patches", nullptr),
           with("/release/resources", Json::object()),
           with("/releaseId", nullptr),
           with("/releaseId", 7),
           with("/release/installation/innoAppId", nullptr),
           with("/release/patches/0/toolVersion", false),
           std::string(R"({"releaseId":"a","releaseId":"b","release":)") + answer()["release"].dump() + "}",
           valid + " x",
           valid + valid,
           std::string("[") + valid + "]",
           std::string("\xEF\xBB\xBF") + valid,
           std::string(),
           std::string("-0"),
           std::string(R"({"releaseId":"rel-2","release":)") + answer()["release"].dump().replace(1, 0, R"("resources":[],)"),
       }) {
    EXPECT_FALSE(read_resource_manifest_response(body)) << body;
  }
  // Whitespace before and after the single object is allowed.
  EXPECT_TRUE(read_resource_manifest_response(" \n" + valid + "\t\r\n"));
  EXPECT_TRUE(read_resource_manifest_response(with("/release/resources/0/size", 0)));
}

// Each case sets one of the four sizes. None of the values equals the untouched sizes 10 and 5, so
// a count of exactly one shows the value was read into the right field.
TEST(ReleaseManifest, SizesReadAsSigned64BitIntegers) {
  // A negative size is the consumers' to refuse, each with its own message: the release itself still reads.
  struct Case {
    std::string pointer;
    std::int64_t size;
  };
  for (const auto& c : {Case{"/release/resources/1/size", -1}, Case{"/release/installedFiles/size", -5},
                        Case{"/release/patches/0/size", -9223372036854775807 - 1},
                        Case{"/release/patches/0/baseFiles/size", 9223372036854775807}}) {
    auto read = read_resource_manifest_response(with(c.pointer, c.size));
    ASSERT_TRUE(read) << c.pointer << ": " << read.error();
    const auto& release = read->release;
    const std::int64_t sizes[] = {release.resources[1].size, release.installed_files.size, release.patches[0].size,
                                  release.patches[0].base_files.size};
    EXPECT_EQ(std::ranges::count(sizes, c.size), 1) << c.pointer;
  }
}

TEST(ReleaseManifest, LookupOrder) {
  auto document = answer();
  // "both" is a patch's own id and the base file of another patch listed before it.
  document["release"]["patches"] = {patch("patch-1", "both"), patch("both", "base-2"), patch("patch-3", "base-1")};
  document["release"]["resources"].push_back(artifact("patch-1"));
  const auto read = read_resource_manifest_response(document.dump());
  ASSERT_TRUE(read) << read.error();
  struct Case {
    std::string id;
    std::string relative_path;
    std::optional<std::string> type;
  };
  for (const auto& c : {Case{"setup", "setup.bin", "installer"}, Case{"patch-1", "patch-1.bin", "installer"},
                        Case{"patch-3", "p.hdiff", "patch"}, Case{"base-2", "base-2.bin", "installer"},
                        Case{"both", "both.bin", "installer"}, Case{"files", "files.bin", "installer"}}) {
    auto found = select_release_artifact(*read, "rel-2", c.id);
    ASSERT_TRUE(found) << c.id;
    EXPECT_EQ(found->relative_path, c.relative_path) << c.id;
    EXPECT_EQ(found->type, c.type) << c.id;
  }
  // Within one patch the own id is compared before the base id, so "same" returns the patch file
  // together with its pieces.
  auto own = read_resource_manifest_response(with("/release/patches", Json::array({patch("same", "same")})));
  ASSERT_TRUE(own);
  auto same = select_release_artifact(*own, "rel-2", "same");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->type, "patch") << "a patch's own id wins over its base file";
  EXPECT_EQ(same->pieces, (std::vector<std::string>{"p1", "p2"}));

  // A release id other than rel-2 fails before any search; the upper-case id shows that the
  // comparison is exact.
  EXPECT_EQ(select_release_artifact(*read, "rel-1", "setup"),
            std::unexpected(error_download_authority_failed("资源版本已变更，请刷新后重试。")));
  EXPECT_EQ(select_release_artifact(*read, "rel-2", "SETUP"),
            std::unexpected(error_download_authority_failed("下载资源不存在。")));
}

// A download keeps the digest it was given, and a task row holds only lower-case digests: any other form is
// refused at the lookup, where it names the answer as invalid, not later as a local store failure.
TEST(ReleaseManifest, LookupRefusesADigestATaskCannotHold) {
  // The four digests are upper case, 63 characters, 63 characters ending in 'g', and empty. Each
  // one reads, is refused only when "setup" is asked for, and leaves "manual" selectable.
  for (const std::string& digest : {std::string(64, 'A'), std::string(63, 'a'), std::string(63, 'a') + "g", std::string()}) {
    const auto read = read_resource_manifest_response(with("/release/resources/0/sha256", digest));
    ASSERT_TRUE(read) << "the reading itself takes any text";
    EXPECT_EQ(select_release_artifact(*read, "rel-2", "setup"),
              std::unexpected(error_download_authority_failed("资源服务响应无效。")))
        << digest;
    EXPECT_TRUE(select_release_artifact(*read, "rel-2", "manual")) << "other files of the release stay usable";
  }
}

}  // namespace
}  // namespace launcher::services
