/*
 * Exercises the verification of cached materials against a real local database under a temporary
 * home. A fixture writes tasks and their files, then the tests issue tokens, serve media requests
 * and open manuals through a recording opener.
 */
#include "launcher/core/cached_materials.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "base/sha256.hpp"
#include "launcher/store/local_database.hpp"
#include "launcher/core/media_scheme.hpp"
#include "launcher/download_engine/task_store.hpp"
#include "tests/support/temp_home.hpp"

namespace launcher::core {
namespace {

namespace fs = std::filesystem;
using download_engine::DownloadTask;

class CachedMaterials : public ::testing::Test {
 protected:
  // Each test gets a fresh home with its own download and resource cache folders and a store
  // opened over its data folder.
  void SetUp() override {
    runtime_.download_dir = home_.home() / "downloads";
    runtime_.resource_cache_dir = home_.home() / "resources";
    fs::create_directories(home_.home() / "data");
    auto db = store::open_local_database(home_.home() / "data");
    ASSERT_TRUE(db);
    store_ = std::make_unique<store::LocalStore>(std::move(*db));
  }

  // A task of `state` whose file holds `content`, placed where the launcher puts it.
  DownloadTask add(std::string resource, std::string name, std::string content, std::string state = "completed",
                   bool content_scope = false) {
    DownloadTask task;
    task.user_id = "u1";
    task.game_id = "g1";
    task.release_id = "r1";
    task.resource_id = resource;
    task.state = std::move(state);
    // Size and SHA-256 come from `content`, so a test that rewrites the file afterwards makes
    // verification fail.
    task.total_bytes = static_cast<std::int64_t>(content.size());
    task.expected_sha256 = base::sha256_hex(content);
    task.scope = content_scope ? "content" : "release";
    task.task_id = download_engine::download_task_id("u1", "g1", content_scope, "r1", resource);
    // Content-scope tasks go in the folder given by content_task_folder; release tasks go under
    // resource cache/u1/g1/r1.
    const fs::path folder = content_scope ? download_engine::content_task_folder(runtime_.resource_cache_dir, task)
                                          : runtime_.resource_cache_dir / "u1" / "g1" / "r1";
    download_engine::set_download_task_paths(task, folder, name);
    EXPECT_TRUE(download_engine::upsert_download_task(*store_, task, task.scope, "r1"));
    test_support::write_file(task.destination_path, content);
    return task;
  }
  CachedResourceRequest request(std::string resource, std::string scope = "release") {
    return {"u1", "g1", "r1", std::move(resource), std::move(scope)};
  }
  // Answers an empty string on success, otherwise the error message, so refusals compare as plain
  // text.
  std::string error_of(const CachedResourceRequest& r) {
    auto token = issue_cached_resource_token(*store_, runtime_, r);
    return token ? "" : token.error().message;
  }

  test_support::TempHome home_;
  download_engine::DownloadRuntime runtime_;
  std::unique_ptr<store::LocalStore> store_;
};

TEST_F(CachedMaterials, AVerifiedMaterialGetsItsTaskIdAsTokenEveryTime) {
  const auto task = add("video", "lesson.mp4", "moving pictures");
  // Two rounds show that a verified material gets the same token, its task id, each time.
  for (int i = 0; i < 2; ++i) {
    auto token = issue_cached_resource_token(*store_, runtime_, request("video"));
    ASSERT_TRUE(token) << token.error().message;
    EXPECT_EQ(*token, task.task_id);
  }
  EXPECT_EQ(runtime_.media_tokens->find(task.task_id)->path, fs::path(task.destination_path));
}

// A token stands for the file that was checked: a link or another file put in its place afterwards is
// not served, and a link is never verified.
TEST_F(CachedMaterials, TokensServeOnlyTheVerifiedFile) {
  // The outside file has the same bytes as each lesson, so only the file's identity tells the two
  // apart.
  test_support::write_file(home_.home() / "outside", "moving pictures");
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> replace;
    int status;
  };
  const std::vector<Case> cases = {
      {"untouched", [](const fs::path&) {}, 200},
      {"a link", [&](const fs::path& file) { fs::remove(file); fs::create_symlink(home_.home() / "outside", file); }, 404},
      {"another file",
       [&](const fs::path& file) {
         // Copying and then renaming puts a different inode at the same path with identical bytes,
         // which the token must not serve.
         fs::copy_file(home_.home() / "outside", file.string() + ".new");
         fs::rename(file.string() + ".new", file);
       },
       404},
  };
  for (const auto& c : cases) {
    // The case's index in the vector gives each case its own resource id, and thus its own task
    // and file.
    const auto task = add("video-" + std::to_string(&c - cases.data()), "lesson.mp4", "moving pictures");
    auto token = issue_cached_resource_token(*store_, runtime_, request(task.resource_id));
    ASSERT_TRUE(token) << token.error().message;
    c.replace(task.destination_path);
    auto answer = serve_media_request(*runtime_.media_tokens, {"GET", "/" + token->get<std::string>(), std::nullopt});
    EXPECT_EQ(answer.status, c.status) << c.what;
    if (auto* body = std::get_if<FileBody>(&answer.body)) close(body->fd);
  }
  // A link in place before verification is refused with the same message as a missing file,
  // because the open refuses links.
  const auto linked = add("linked", "linked.mp4", "moving pictures");
  fs::remove(linked.destination_path);
  fs::create_symlink(home_.home() / "outside", linked.destination_path);
  EXPECT_EQ(error_of(request("linked")), "资料缓存未完成校验，请重新下载。");
}

TEST_F(CachedMaterials, RefusesWhatIsNotIntact) {
  const std::string not_verified = "资料缓存未完成校验，请重新下载。";
  add("truncated", "a.mp4", "full content");
  // Writes fewer bytes at the path the test builds for the truncated task, so the file's size no
  // longer matches the task's.
  test_support::write_file(runtime_.resource_cache_dir / "u1/g1/r1" / ("truncated-" + base::sha256_hex("full content") + ".mp4"), "full");
  const auto changed = add("changed", "b.mp4", "original bytes");
  // The length stays the same and only one letter changes case, so only the SHA-256 check catches
  // it.
  test_support::write_file(changed.destination_path, "Original bytes");
  add("paused", "c.mp4", "x", "paused");
  // A completed download whose file is gone (removed by the user or another program) must be downloaded
  // again, like a changed one.
  fs::remove(add("removed", "d.mp4", "gone later").destination_path);
  add("asset", "asset.mp4", "content asset", "completed", true);

  EXPECT_EQ(error_of(request("truncated")), not_verified);
  EXPECT_EQ(error_of(request("changed")), not_verified);
  EXPECT_EQ(error_of(request("paused")), not_verified);
  EXPECT_EQ(error_of(request("removed")), not_verified);
  EXPECT_EQ(error_of(request("never")), "资料尚未下载。");
  // The asset exists only as a content task, so a release request finds nothing while a content
  // request succeeds.
  EXPECT_EQ(error_of(request("asset")), "资料尚未下载。") << "the scope must match too";
  EXPECT_EQ(error_of(request("asset", "content")), "");
  // A space in the resource id fails validation before any lookup.
  EXPECT_EQ(error_of({"u1", "g1", "r1", "bad id", "release"}), "文件标识 无效。");
  EXPECT_EQ(error_of({"..", "g1", "r1", "x", "release"}), "用户标识 无效。");
}

TEST_F(CachedMaterials, OnlyPdfManualsGoToTheViewer) {
  add("manual", "Guide.PDF", "%PDF-1.4");
  add("page", "guide.html", "<html>");
  std::vector<std::string> opened;
  const FileOpener opener = [&](const std::string& path) {
    opened.push_back(path);
    return true;
  };
  ASSERT_TRUE(open_manual_file(*store_, runtime_, request("manual"), opener));
  ASSERT_EQ(opened.size(), 1u);
  // The opener receives the stored path with its upper-case extension intact.
  EXPECT_TRUE(opened[0].ends_with(".PDF"));
  auto html = open_manual_file(*store_, runtime_, request("page"), opener);
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error().message, "当前手册不是受支持的 PDF，HTML 手册需要配置允许的 HTTPS 来源。");
  auto failing = open_manual_file(*store_, runtime_, request("manual"), [](const std::string&) { return false; });
  EXPECT_EQ(failing.error().message, "无法打开 PDF 手册。");
}

}  // namespace
}  // namespace launcher::core
