/*
 * Tests the folder commands with a FakePicker that records the start folder of each dialog and
 * answers with a fixed choice, so tests can count how often the dialog opened and where.
 */
#include "launcher/settings/folder_commands.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/temp_home.hpp"

namespace launcher::settings {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// A picker that records the folder it was opened at and answers with `choice`.
struct FakePicker {
  // Left empty, it answers as a cancelled dialog.
  std::optional<fs::path> choice;
  std::vector<std::optional<fs::path>> opened_at;
  FolderPicker function() {
    return [this](std::optional<fs::path> initial) {
      opened_at.push_back(std::move(initial));
      return choice;
    };
  }
};

TEST(SelectSettingsDirectory, CancelAnswersNullAndChecksNothing) {
  FakePicker picker;
  bool space_asked = false;
  // Records whether the space check ran at all, to show that cancelling skips every check.
  const DiskSpaceQuery space = [&](const fs::path&) -> std::expected<DiskSpace, std::string> {
    space_asked = true;
    return DiskSpace{0, 0};
  };
  auto result = select_settings_directory(std::nullopt, 0, picker.function(), space);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->is_null());
  EXPECT_FALSE(space_asked);
  ASSERT_EQ(picker.opened_at.size(), 1u);
}

TEST(SelectSettingsDirectory, StartsOnlyAtAnAbsoluteInitialFolder) {
  FakePicker picker;
  // None of the first three has an absolute path, so each dialog opens with no start folder.
  for (const auto& initial : std::vector<std::optional<std::string>>{std::nullopt, "relative/x", "", "/srv/data"}) {
    (void)select_settings_directory(initial, 0, picker.function());
  }
  ASSERT_EQ(picker.opened_at.size(), 4u);
  EXPECT_EQ(picker.opened_at[0], std::nullopt);
  EXPECT_EQ(picker.opened_at[1], std::nullopt);
  EXPECT_EQ(picker.opened_at[2], std::nullopt);
  EXPECT_EQ(picker.opened_at[3], fs::path("/srv/data"));
}

TEST(SelectSettingsDirectory, ChecksTheChosenFolder) {
  TempDir dir;
  FakePicker picker{dir.path() / "chosen", {}};
  const DiskSpaceQuery space = [](const fs::path&) -> std::expected<DiskSpace, std::string> {
    return DiskSpace{5000, 10000};
  };
  // Exactly 5000 free bytes meets a 5000 minimum, and the chosen folder is created by the check;
  // asking for 5001 is refused.
  auto result = select_settings_directory(std::nullopt, 5000, picker.function(), space);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, (nlohmann::ordered_json{{"path", (dir.path() / "chosen").string()}, {"availableBytes", 5000}}));
  EXPECT_TRUE(fs::is_directory(dir.path() / "chosen"));

  auto refused = select_settings_directory(std::nullopt, 5001, picker.function(), space);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "目录剩余空间不足。");
  EXPECT_EQ(picker.opened_at.size(), 2u) << "a refused choice does not reopen the dialog";
}

TEST(EnsureInstallDirectory, CreatesWithoutTheOtherChecks) {
  TempDir dir;
  fs::create_directory_symlink(dir.path(), dir.path() / "link");
  // "/" already exists, a/b/c needs missing parents, and link/d goes through a folder link; all
  // succeed and return the path unchanged.
  for (const std::string& path :
       {std::string("/"), (dir.path() / "a/b/c").string(), (dir.path() / "link/d").string()}) {
    auto result = ensure_install_directory(path);
    ASSERT_TRUE(result) << path << ": " << result.error();
    EXPECT_EQ(*result, path);
    EXPECT_TRUE(fs::is_directory(path));
  }
}

TEST(EnsureInstallDirectory, Failures) {
  TempDir dir;
  test_support::write_file(dir.path() / "file", "x");
  for (const char* path : {"relative", "", "./x"}) {
    EXPECT_EQ(ensure_install_directory(path).error(), "路径必须是绝对路径。") << path;
  }
  const std::string below_file = (dir.path() / "file" / "sub").string();
  // Creation below a regular file fails, and the system's message is appended after the path.
  EXPECT_EQ(ensure_install_directory(below_file).error(), "无法创建目录 " + below_file + ": Not a directory");
}

}  // namespace
}  // namespace launcher::settings
