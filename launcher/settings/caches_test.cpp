/*
 * Tests which file names belong to the cache layout, and how get_cache_stats and
 * clear_cache_categories behave in a temporary home with a small task table. The fixture never
 * writes the settings file, so the default download and resource folders under data are used. It
 * seeds three tasks: one completed, one paused and one failed. Clearing a category must delete
 * only layout files and drop the matching task rows. A link on the layout stops both measuring and
 * clearing, and active downloads refuse a clear.
 */
#include "launcher/settings/caches.hpp"

#include <gtest/gtest.h>

#include "base/sqlite.hpp"
#include "tests/support/temp_home.hpp"

namespace launcher::settings {
namespace {

namespace fs = std::filesystem;
// Sixty-four hex digits, enough for is_sha256_hex to accept the stem's hash part.
const std::string kHash(64, 'a');

TEST(CacheLayout, FileNamesOfTheLauncherOnly) {
  struct Case {
    std::string name;
    bool cached, temporary;
  };
  // Each case says whether the name counts as a finished download and whether it counts as an
  // unfinished one; no name here counts as both.
  for (const auto& c : std::vector<Case>{{"setup-" + kHash + ".exe", true, false},
                                         {"setup-" + kHash, true, false},
                                         {"a.b:c-" + kHash + ".mp4.partial", false, true},
                                         {"setup-" + kHash + ".partial", false, true},
                                         {"setup-" + kHash + ".tar-gz", false, false},
                                         {"setup-" + kHash + ".", false, false},
                                         {"setup-" + std::string(63, 'a') + ".exe", false, false},
                                         {"-" + kHash, false, false},
                                         {"notes.txt", false, false},
                                         {"holiday.mp4.partial", false, false}}) {
    EXPECT_EQ(is_layout_file_name(c.name, CacheSelection::kCached), c.cached) << c.name;
    EXPECT_EQ(is_layout_file_name(c.name, CacheSelection::kTemporary), c.temporary) << c.name;
  }
}

class Caches : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings file is never written, so load_device_settings falls back to its defaults,
    // whose download and resource folders are downloads_ and resources_.
    native_ = {home_.home() / "data" / "device-settings.json", home_.home() / "data", home_.home() / "logs",
               home_.home() / "data" / "updates"};
    downloads_ = home_.home() / "data" / "downloads";
    resources_ = home_.home() / "data" / "resources";
    auto db = base::sqlite::Connection::open((home_.home() / "db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(db->exec("CREATE TABLE download_tasks (task_id TEXT PRIMARY KEY, state TEXT NOT NULL);"
                         "INSERT INTO download_tasks VALUES ('a', 'completed'), ('b', 'paused'), ('c', 'failed');"));
    store_ = std::make_unique<store::LocalStore>(std::move(*db));
  }
  void file(const fs::path& path, std::size_t size) { test_support::write_file(path, std::string(size, 'x')); }
  std::vector<std::string> states() {
    return store_->with_connection([](base::sqlite::Connection& db) {
      std::vector<std::string> out;
      auto statement = db.prepare("SELECT state FROM download_tasks ORDER BY task_id");
      // A failed step ends the loop, as the end of the rows does.
      while (statement->step().value_or(base::sqlite::Step::done) == base::sqlite::Step::row) {
        out.push_back(statement->column_text(0));
      }
      return out;
    });
  }

  test_support::TempHome home_;
  NativeSupport native_;
  fs::path downloads_, resources_;
  std::unique_ptr<store::LocalStore> store_;
};

TEST_F(Caches, CountOnlyTheLauncherLayoutAndLeaveTheUsersFilesAlone) {
  // Five unfinished files of 1000 bytes each make the 5000 temporary bytes.
  for (int i = 0; i < 5; ++i) file(downloads_ / "u" / "g" / "r" / ("p" + std::to_string(i) + "-" + kHash + ".exe.partial"), 1000);
  file(downloads_ / "u" / "g" / "r" / ("setup-" + kHash + ".exe"), 10'000);
  file(downloads_ / "u" / "g2" / "r" / ("setup-" + kHash), 10'000);
  // Cached bytes: 10'000 + 10'000 + 300 + 7 = 20'307.
  file(resources_ / "u" / "g" / "content" / "c1" / ("asset-" + kHash + ".mp4"), 300);
  file(resources_ / "u" / "g" / "content" / ("manual-" + kHash + ".pdf"), 7);  // a release called "content"
  // The user's own files in the chosen folders, and files off the layout's depth.
  file(downloads_ / "holiday.mp4", 99'999);
  // notes.txt is not a layout name, "deeper" lies below a release, and the ".partial" file sits in
  // the top folder, where no files count.
  file(downloads_ / "u" / "g" / "r" / "notes.txt", 99'999);
  file(downloads_ / "u" / "g" / "r" / "deeper" / ("x-" + kHash), 99'999);
  file(downloads_ / ("x-" + kHash + ".partial"), 99'999);

  auto stats = get_cache_stats(native_);
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(*stats, (nlohmann::ordered_json{{"downloadTemporaryBytes", 5000}, {"resourceCacheBytes", 20'307}}));

  // Clearing the temporary category drops the paused and failed tasks, which leaves only the
  // completed one.
  auto cleared = clear_cache_categories(native_, *store_, {"downloadTemporary", "bogus"});
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(*cleared, nlohmann::ordered_json::parse(R"([{"category":"downloadTemporary","clearedBytes":5000,"error":null},
                                                {"category":"bogus","clearedBytes":0,"error":"未知缓存分类。"}])"));
  EXPECT_EQ(states(), std::vector<std::string>{"completed"});
  EXPECT_TRUE(fs::exists(downloads_ / "holiday.mp4"));
  EXPECT_TRUE(fs::exists(downloads_ / ("x-" + kHash + ".partial")));
  EXPECT_TRUE(fs::exists(downloads_ / "u" / "g" / "r" / ("setup-" + kHash + ".exe")));

  // Clearing the cached category drops the completed task, so no rows are left.
  cleared = clear_cache_categories(native_, *store_, {"resourceCache"});
  ASSERT_TRUE(cleared);
  EXPECT_EQ((*cleared)[0]["clearedBytes"], 20'307);
  EXPECT_TRUE(states().empty());
  EXPECT_TRUE(fs::exists(downloads_ / "u" / "g" / "r" / "notes.txt"));
  EXPECT_TRUE(fs::is_directory(downloads_ / "u" / "g" / "r")) << "folders stay";
}

TEST_F(Caches, ALinkOnTheLayoutStopsBothAndIsNeverFollowed) {
  const fs::path outside = home_.home() / "outside";
  file(outside / ("setup-" + kHash + ".exe"), 10);
  fs::create_directories(downloads_ / "u" / "g");
  // The release folder "r" is a link to a folder outside, so both measuring and clearing must stop
  // with an error.
  fs::create_directory_symlink(outside, downloads_ / "u" / "g" / "r");
  EXPECT_EQ(get_cache_stats(native_).error(), "缓存目录包含重解析点。");
  auto cleared = clear_cache_categories(native_, *store_, {"resourceCache"});
  ASSERT_TRUE(cleared);
  EXPECT_EQ((*cleared)[0]["error"], "缓存目录包含重解析点。");
  // The file behind the link is still there, so the link was not followed.
  EXPECT_TRUE(fs::exists(outside / ("setup-" + kHash + ".exe")));
}

TEST_F(Caches, ActiveDownloadsAndEmptyRequests) {
  // An empty request still loads and checks the folders and runs the task update, which removes
  // nothing.
  auto empty = clear_cache_categories(native_, *store_, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, nlohmann::ordered_json::array());
  EXPECT_TRUE(fs::is_directory(downloads_)) << "the folders are checked, and so created";
  EXPECT_EQ(states().size(), 3u);

  // Task b becomes queued, which has_active_downloads counts as active.
  store_->with_connection([](base::sqlite::Connection& db) { return db.exec("UPDATE download_tasks SET state = 'queued' WHERE task_id = 'b'"); });
  EXPECT_EQ(clear_cache_categories(native_, *store_, {"resourceCache"}).error(), "存在进行中的下载，暂时不能清理下载缓存。");
  EXPECT_TRUE(clear_cache_categories(native_, *store_, {"bogus"})) << "an unknown name alone needs no check";
  EXPECT_EQ(states().size(), 3u);
}

}  // namespace
}  // namespace launcher::settings
