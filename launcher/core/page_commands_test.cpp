// The pages' command map (launcher/pages/src/commands.ts) names exactly the commands of the table, so a
// command added, renamed or removed on one side only fails here rather than in a user's hands.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "launcher/core/command_table.hpp"

namespace launcher::core {
namespace {

// The string literals of the array `const <name> = [ ... ]` in the pages' source.
std::set<std::string> page_list(const std::string& source, const std::string& name) {
  const auto start = source.find("const " + name + " = [");
  if (start == std::string::npos) return {};
  const auto end = source.find("] as const", start);
  const std::string body = source.substr(start, end - start);
  std::set<std::string> names;
  static const std::regex literal(R"re("([a-z0-9_]+)")re");
  for (std::sregex_iterator it(body.begin(), body.end(), literal), last; it != last; ++it) names.insert((*it)[1]);
  return names;
}

TEST(PageCommands, PagesNameExactlyTheCommandsOfTheTable) {
  std::ifstream file(LAUNCHER_PAGES_COMMANDS);
  ASSERT_TRUE(file) << LAUNCHER_PAGES_COMMANDS;
  const std::string source{std::istreambuf_iterator<char>(file), {}};
  const auto listed = page_list(source, "commandNames");
  const auto pending = page_list(source, "pendingCommandNames");
  ASSERT_FALSE(listed.empty());

  std::set<std::string> table;
  for (const auto& entry : command_table()) table.emplace(entry.name);
  for (const auto& name : table) {
    EXPECT_TRUE(listed.contains(name)) << "add `" << name << "` to commandNames and CommandMap in commands.ts"
                                       << (pending.contains(name) ? " (and take it out of pendingCommandNames)" : "");
  }
  for (const auto& name : listed) {
    EXPECT_TRUE(table.contains(name)) << "commands.ts lists `" << name << "`, which the launcher does not have";
  }
}

}  // namespace
}  // namespace launcher::core
