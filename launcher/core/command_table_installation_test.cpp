// The installation commands' rows: all hold a thread of the blocking pool for as long as an installer, an
// uninstaller or the patch tool runs, reject with {code, message}, and name their own message for an abnormal end.
#include <gtest/gtest.h>

#include "launcher/core/command_table.hpp"

namespace launcher::core {
namespace {

TEST(InstallationCommands, RunOnTheBlockingPoolWithTheirOwnAbnormalEnd) {
  std::map<std::string_view, const CommandEntry*> rows;
  for (const auto& command : launcher_commands()) rows[command.name] = &command;
  for (auto [name, abnormal] : {std::pair{"install_downloaded_package", "无法等待安装程序。"},
                                std::pair{"uninstall_installed_game", "无法等待卸载程序。"},
                                std::pair{"apply_installed_update", "无法等待更新程序。"},
                                std::pair{"rollback_installed_update", "无法等待回退程序。"}}) {
    ASSERT_TRUE(rows.contains(name)) << name;
    EXPECT_EQ(rows[name]->run, RunClass::kBlocking) << name;
    EXPECT_EQ(rows[name]->reject, Reject::kCommandError) << name;
    EXPECT_EQ(rows[name]->abnormal_end, abnormal) << name;
  }
}

}  // namespace
}  // namespace launcher::core
