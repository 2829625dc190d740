/*
 * Runs the built registry-tool as a child process against a temporary folder for both hives. Its
 * writes are checked through platform::Registry directly and through the tool's own query output.
 * The test also checks exit codes: 0 for success, 1 for a registry error and 2 for a bad command
 * line.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/registry.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;

struct Run {
  int code;
  std::string out;
};

// Puts the tool path and --root ahead of the arguments and gathers stdout until no line comes; a
// child that does not exit within 60 seconds gives -1.
Run run(const test_support::TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {REGISTRY_TOOL, "--root=" + dir.path().string()});
  test_support::ChildProcess child(args);
  std::string out;
  while (auto line = child.wait_for_line("", 60s)) out += *line + "\n";
  return {child.wait(60s).value_or(-1), out};
}

TEST(RegistryTool, SetsQueriesAndDeletesEntries) {
  test_support::TempDir dir;
  const std::string key = R"(Software\Microsoft\Windows\CurrentVersion\Uninstall\{Demo}_is1)";
  // "--32" comes after the hive here, so this also checks that options are picked out wherever
  // they appear.
  EXPECT_EQ(run(dir, {"set", "HKLM", "--32", key, "DisplayVersion", "REG_SZ", "1.4.0"}).code, 0);
  EXPECT_EQ(run(dir, {"set", "HKLM", "--32", key, "Lines", "REG_MULTI_SZ", "a", "b"}).code, 0);
  // The raw bytes are stored under REG_SZ as they are, which is why the size check below expects
  // 4.
  EXPECT_EQ(run(dir, {"set", "HKLM", "--32", key, "Broken", "REG_SZ", "hex:3dd84100"}).code, 0);
  EXPECT_EQ(run(dir, {"set", "HKLM", "--32", key, "Flags", "REG_DWORD", "0x10"}).code, 0);

  const platform::Registry registry({dir.path() / "user", dir.path() / "machine"});
  auto opened = registry.open_key(platform::RegistryHive::local_machine, platform::RegistryView::bits32, key);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->value("Broken")->data.size(), 4u);
  EXPECT_EQ(opened->value("Flags")->type, platform::kRegDword);

  // The name is written in lower case and the test still expects it to find "DisplayVersion".
  auto one = run(dir, {"--32", "query", "HKLM", key, "displayversion"});
  EXPECT_EQ(one.code, 0);
  EXPECT_EQ(one.out, std::string("REG_SZ\t1.4.0\\0\n"));
  auto all = run(dir, {"--32", "query", "HKLM", key});
  EXPECT_NE(all.out.find("Lines\tREG_MULTI_SZ\ta\\0b\\0\\0"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("Flags\tREG_DWORD\t16"), std::string::npos) << all.out;
  EXPECT_NE(run(dir, {"query", "HKLM", key}).code, 0);  // the 64-bit view has nothing

  // A query is expected to fail with 1 while the key is denied and, after both deletes, once the
  // key is gone.
  EXPECT_EQ(run(dir, {"--32", "deny", "HKLM", key, "on"}).code, 0);
  EXPECT_EQ(run(dir, {"--32", "query", "HKLM", key}).code, 1);
  EXPECT_EQ(run(dir, {"--32", "deny", "HKLM", key, "off"}).code, 0);
  EXPECT_EQ(run(dir, {"--32", "delete", "HKLM", key, "Lines"}).code, 0);
  EXPECT_EQ(run(dir, {"--32", "delete", "HKLM", key}).code, 0);
  EXPECT_EQ(run(dir, {"--32", "query", "HKLM", key}).code, 1);

  // Each of these must be refused with 2: an unknown hive, a negative DWORD, an odd number of hex
  // digits and an unknown command.
  for (const auto& bad : std::vector<std::vector<std::string>>{
           {"set", "HKXX", key, "v", "REG_SZ"}, {"set", "HKCU", key, "v", "REG_DWORD", "-1"},
           {"set", "HKCU", key, "v", "REG_BINARY", "abc"}, {"frobnicate", "HKCU", key}})
    EXPECT_EQ(run(dir, bad).code, 2) << bad[0];
}

}  // namespace
