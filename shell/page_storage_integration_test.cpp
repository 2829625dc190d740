// The pages' local storage as the real web view leaves it on disk, read back as the program does before any
// page runs.
#include "shell/page_storage.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "shell/application.hpp"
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

// The backdrop's choice is read before any window: an odd entry where the storage belongs gives nothing at
// once, and stays.
TEST(PageStorage, AnOddEntryWhereTheStorageBelongsGivesNothingAtOnce) {
  test_support::TempHome home;
  const auto web_data = home.home() / "web";
  const auto file = web_view_data_dir(web_data) / "localstorage" / "app_localhost_0.localstorage";
  std::filesystem::create_directories(file.parent_path());
  for (const auto kind : test_support::kOddEntries) {
    test_support::place_odd_entry(file, kind);
    test_support::WithoutDacOverride unprivileged;
    EXPECT_EQ(saved_local_storage_item(web_data, "theme"), std::nullopt) << test_support::odd_entry_name(kind);
    EXPECT_TRUE(test_support::odd_entry_still_there(file, kind)) << test_support::odd_entry_name(kind);
  }
}

}  // namespace
}  // namespace shell
