/*
 * Tests reading and selecting content answers. Each test builds a JSON document with
 * nlohmann::ordered_json, serialises it, feeds it to read_content_response, and checks the
 * artifact or error that select_content_asset returns. One test changes a valid answer one way at
 * a time. One maps media types to file names. One covers duplicate ids, size bounds, digest forms
 * and each refusal message.
 */
#include "launcher/services/content_manifest.hpp"

#include <gtest/gtest.h>

namespace launcher::services {
namespace {

using Json = nlohmann::ordered_json;

// The defaults give a valid asset: size 100, a 64-character digest of 'c', and a PDF media type.
// The extra sortOrder key checks that unread fields are tolerated.
Json asset(const std::string& id, const Json& size = 100, const std::string& sha = std::string(64, 'c'),
           const std::string& mime = "application/pdf") {
  return {{"assetId", id}, {"type", "manual"}, {"size", size}, {"sha256", sha}, {"mimeType", mime}, {"sortOrder", 1}};
}

// Records a failure when the answer does not read, but still returns an empty ContentResponse so
// the test can go on.
ContentResponse read(const Json& document) {
  auto answer = read_content_response(document.dump());
  EXPECT_TRUE(answer) << document;
  return answer.value_or(ContentResponse{});
}

TEST(ContentManifest, RefusesAnswersOutsideTheRules) {
  const Json valid = {{"contentId", "c-1"}, {"status", "published"}, {"assets", {asset("a")}}};
  EXPECT_TRUE(read_content_response(valid.dump()));
  // Each mutation breaks one rule on its own copy of the valid answer, so every refusal is due to
  // that change alone. Both -5 and 2.0 fail as sizes.
  for (const auto& mutate : std::vector<std::function<void(Json&)>>{
           [](Json& d) { d.erase("assets"); },
           [](Json& d) { d["assets"] = nullptr; },
           [](Json& d) { d["contentId"] = 3; },
           [](Json& d) { d["assets"][0].erase("mimeType"); },
           [](Json& d) { d["assets"][0]["type"] = nullptr; },
           [](Json& d) { d["assets"][0]["size"] = -5; },
           [](Json& d) { d["assets"][0]["size"] = 2.0; },
           [](Json& d) { d["assets"][0] = "a"; },
       }) {
    Json document = valid;
    mutate(document);
    EXPECT_FALSE(read_content_response(document.dump())) << document;
  }
  // Raw text for inputs ordered_json would never produce: a repeated key, data after a complete
  // document, and an empty body.
  EXPECT_FALSE(read_content_response(R"({"contentId":"c","contentId":"c","assets":[]})"));
  EXPECT_FALSE(read_content_response(valid.dump() + "{}"));
  EXPECT_FALSE(read_content_response(""));
}

TEST(ContentManifest, AssetBecomesAFile) {
  struct Case {
    std::string mime;
    std::string relative_path;
  };
  // 'image/svg+xml' keeps its '+' because only the last slash splits the type. 'video/' and ''
  // both give 'asset.'.
  for (const auto& c : {Case{"application/pdf", "asset.pdf"}, Case{"video/mp4", "asset.mp4"}, Case{"pdf", "asset.pdf"},
                        Case{"video/", "asset."}, Case{"", "asset."}, Case{"image/svg+xml", "asset.svg+xml"},
                        Case{"a/b/c", "asset.c"}}) {
    const auto answer = read({{"contentId", "c-1"}, {"assets", {asset("a", 100, std::string(64, 'c'), c.mime)}}});
    auto file = select_content_asset(answer, "c-1", "a");
    ASSERT_TRUE(file) << c.mime;
    EXPECT_EQ(*file, (ResourceArtifact{"a", "manual", c.relative_path, 100, std::string(64, 'c'), std::nullopt, {}}));
  }
}

TEST(ContentManifest, SelectionAndItsRefusals) {
  const std::string upper(64, 'F');
  // 9223372036854775808 is 2^63, one above the largest int64, and must be refused.
  // 9223372036854775807 is that largest value and must pass.
  const auto answer = read({{"contentId", "c-1"},
                            {"assets",
                             {asset("first", 1), asset("first", 2), asset("zero", 0), asset("huge", 9223372036854775808ull),
                              asset("largest", 9223372036854775807ull), asset("short", 1, std::string(63, 'a')),
                              asset("long", 1, std::string(65, 'a')), asset("g", 1, std::string(63, 'a') + "g"),
                              asset("upper", 1, upper)}}});
  // Two assets share the id 'first', with sizes 1 and 2; getting size 1 shows the first one wins.
  EXPECT_EQ(select_content_asset(answer, "c-1", "first")->size, 1u) << "the first of equal ids";
  EXPECT_TRUE(select_content_asset(answer, "c-1", "largest"));
  EXPECT_EQ(select_content_asset(answer, "c-1", "upper")->sha256, std::string(64, 'f')) << "the digest a task row can hold";
  for (const char* id : {"zero", "huge", "short", "long", "g"}) {
    EXPECT_EQ(select_content_asset(answer, "c-1", id), std::unexpected(error_download_authority_failed("内容资产元数据无效。")))
        << id;
  }
  EXPECT_EQ(select_content_asset(answer, "c-1", "none"), std::unexpected(error_download_authority_failed("内容资产不存在。")));
  // The content id is checked before the lookup, so even an asset that exists is refused under
  // 'c-2'.
  EXPECT_EQ(select_content_asset(answer, "c-2", "first"),
            std::unexpected(error_download_authority_failed("内容版本已变更，请刷新后重试。")));
  // An empty asset list is a valid answer but selects nothing.
  EXPECT_EQ(select_content_asset(read({{"contentId", "c-1"}, {"assets", Json::array()}}), "c-1", "a"),
            std::unexpected(error_download_authority_failed("内容资产不存在。")));
}

}  // namespace
}  // namespace launcher::services
