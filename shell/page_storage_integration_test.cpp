// The pages' local storage as the real web view leaves it on disk, read back as the program does before any
// page runs.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "base/sqlite.hpp"
#include "shell/application.hpp"
#include "shell/page_storage.hpp"
#include "tests/support/answer_within.hpp"
#include "tests/support/odd_files.hpp"
#include "tests/support/temp_home.hpp"

namespace shell {
namespace {

constexpr const char* kPage = R"(<!doctype html><html><head><title>t</title></head><body>page</body></html>)";

TEST(PageStorage, ReadsWhatThePagesKeptInTheirLocalStorage) {
  test_support::TempHome home;
  const auto web_data = home.home() / "web";
  EXPECT_EQ(saved_local_storage_item(web_data, "theme"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(web_data)) << "a read makes nothing";

  struct Seen {
    Application* app;
    std::filesystem::path web_data;
    std::optional<std::string> theme, note, missing;
    std::chrono::steady_clock::time_point deadline;
  } seen{nullptr, web_data, {}, {}, {}, std::chrono::steady_clock::now() + std::chrono::seconds(60)};
  Application app;
  seen.app = &app;
  app.set_setup_hook([](Application& self) -> std::expected<void, std::string> {
    g_timeout_add_seconds(
        90,
        [](gpointer data) {
          static_cast<Application*>(data)->exit(3);
          return G_SOURCE_REMOVE;
        },
        &self);
    return {};
  });
  // WebKit writes the storage to disk a moment after the page changed it: the test reads until it is there.
  app.set_after_load_script(
      R"JS(localStorage.setItem("theme", "dark"); localStorage.setItem("note", "深色 ✓"); return true;)JS",
      [&seen](const std::string&) {
        g_timeout_add(
            50,
            [](gpointer data) -> gboolean {
              auto& s = *static_cast<Seen*>(data);
              s.theme = saved_local_storage_item(s.web_data, "theme");
              s.note = saved_local_storage_item(s.web_data, "note");
              s.missing = saved_local_storage_item(s.web_data, "absent");
              const bool timed_out = std::chrono::steady_clock::now() > s.deadline;
              if (!(s.theme && s.note) && !timed_out) return G_SOURCE_CONTINUE;
              s.app->exit(timed_out ? 2 : 0);
              return G_SOURCE_REMOVE;
            },
            &seen);
      });
  AppOptions spec;
  spec.identifier = "shell-test";
  spec.web_data_dir = web_data;
  spec.main_window = {.title = "Test", .width = 300, .height = 300};
  spec.pages = [](std::string_view) { return HttpResponse{200, "text/html; charset=utf-8", {}, kPage}; };
  ASSERT_EQ(app.run(std::move(spec)), 0) << "the storage never reached the disk, or no display";
  EXPECT_EQ(seen.theme, "dark");
  EXPECT_EQ(seen.note, "深色 ✓");
  EXPECT_EQ(seen.missing, std::nullopt);
}

// Read before the window exists: an odd entry at the storage's name, or at its journal's beside a stored
// value (which SQLite would wait on to open), reads as nothing at once and stays where it is.
TEST(PageStorage, AnOddEntryAtTheStorageReadsAsNothingAtOnce) {
  using namespace std::chrono_literals;
  for (const char* suffix : {"", "-journal"}) {
    for (const auto kind : test_support::kOddEntries) {
      const std::string what = std::string(suffix) + " " + std::string(odd_entry_name(kind));
      test_support::TempDir dir;
      const auto storage = web_view_data_dir(dir.path()) / "localstorage" / "app_localhost_0.localstorage";
      std::filesystem::create_directories(storage.parent_path());
      if (*suffix != '\0') {
        auto db = base::sqlite::Connection::open(storage.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        ASSERT_TRUE(db) << what;
        // "dark" as UTF-16LE.
        ASSERT_TRUE(
            db->exec("CREATE TABLE ItemTable (key TEXT, value BLOB); "
                     "INSERT INTO ItemTable VALUES ('theme', X'6400610072006B00')"));
      }
      const auto odd = storage.string() + suffix;
      test_support::place_odd_entry(odd, kind);
      const test_support::WithoutDacOverride as_a_user;
      const auto item = test_support::answer_within(
          10s, [web_data = dir.path()] { return saved_local_storage_item(web_data, "theme"); });
      ASSERT_TRUE(item) << what << ": no answer";
      EXPECT_EQ(*item, std::nullopt) << what;
      EXPECT_TRUE(test_support::odd_entry_still_there(odd, kind)) << what;
    }
  }
}

}  // namespace
}  // namespace shell
