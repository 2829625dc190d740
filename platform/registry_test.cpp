#include "platform/registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tests/support/temp_home.hpp"

namespace platform {
namespace {

using test_support::TempDir;
constexpr auto kUser = RegistryHive::current_user;
constexpr auto kMachine = RegistryHive::local_machine;
constexpr auto k64 = RegistryView::bits64;
constexpr auto k32 = RegistryView::bits32;

std::vector<std::byte> bytes(std::initializer_list<int> values) {
  std::vector<std::byte> out;
  for (int v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

class RegistryTest : public ::testing::Test {
 protected:
  TempDir dir;
  Registry registry{RegistryRoots{dir.path() / "user", dir.path() / "machine"}};
};

TEST_F(RegistryTest, ValuesKeepTypeAndBytesAndNamesIgnoreAsciiCase) {
  {
    auto key = registry.create_key(kUser, k64, R"(Software\Vendor\{App Id}_is1)");
    ASSERT_TRUE(key) << key.error().message();
    ASSERT_TRUE(key->set_value("DisplayVersion", kRegSz, registry_string_bytes("1.0")));
    ASSERT_TRUE(key->set_value("Odd", 0x1234, bytes({0xff, 0x00, 0xd8})));
    // Same name in another case replaces the value and takes the new spelling.
    ASSERT_TRUE(key->set_value("displayversion", kRegExpandSz, registry_string_bytes("2.0")));
  }
  auto key = registry.open_key(kUser, k64, R"(SOFTWARE\vendor\{APP ID}_IS1)");
  ASSERT_TRUE(key) << key.error().message();
  auto version = key->value("DISPLAYVERSION");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->name, "displayversion");
  EXPECT_EQ(version->type, kRegExpandSz);
  EXPECT_EQ(version->data, registry_string_bytes("2.0"));
  auto odd = key->value("odd");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->type, 0x1234u);
  EXPECT_EQ(odd->data, bytes({0xff, 0x00, 0xd8}));
  EXPECT_EQ(key->values()->size(), 2u);
  EXPECT_EQ(key->value("Missing").error(), std::errc::no_such_file_or_directory);

  // Read-only keys refuse writes.
  EXPECT_EQ(key->set_value("x", kRegSz, {}).error(), std::errc::permission_denied);
  EXPECT_EQ(key->delete_value("odd").error(), std::errc::permission_denied);
}

TEST_F(RegistryTest, HivesAndViewsAreSeparate) {
  ASSERT_TRUE(registry.create_key(kMachine, k32, R"(Software\App)")->set_value("v", kRegDword, registry_dword_bytes(7)));
  for (auto [hive, view] : {std::pair{kUser, k64}, {kUser, k32}, {kMachine, k64}})
    EXPECT_EQ(registry.open_key(hive, view, R"(Software\App)").error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(registry.open_key(kMachine, k32, R"(Software\App)")->value("V")->data, bytes({7, 0, 0, 0}));
}

TEST_F(RegistryTest, NoKeyNameLeavesItsFolder) {
  for (std::string name : {".", "..", "a/b", "../../escape", ".values", ".denied", "x y {z}"}) {
    auto key = registry.create_key(kUser, k64, "Root\\" + name);
    ASSERT_TRUE(key) << name << ": " << key.error().message();
    ASSERT_TRUE(key->set_value("n", kRegSz, registry_string_bytes(name)));
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    const auto relative = std::filesystem::relative(entry.path(), dir.path()).string();
    EXPECT_FALSE(relative.starts_with("..")) << relative;
    EXPECT_TRUE(relative.starts_with("user/64/root") || std::string_view("user/64").starts_with(relative)) << relative;
  }
  auto root = registry.open_key(kUser, k64, "ROOT");
  ASSERT_TRUE(root);
  auto subkeys = root->subkeys();
  ASSERT_TRUE(subkeys);
  EXPECT_EQ(subkeys->size(), 7u);
  EXPECT_NE(std::ranges::find(*subkeys, "x y {z}"), subkeys->end());
  EXPECT_EQ(registry.open_key(kUser, k64, "Root\\..")->value("n")->data, registry_string_bytes(".."));

  struct Case { std::string path; std::errc error; };
  for (const auto& c : {Case{"a\\\\b", std::errc::invalid_argument}, Case{"\\a", std::errc::invalid_argument},
                        Case{"a\\", std::errc::invalid_argument}, Case{std::string("a\0b", 3), std::errc::invalid_argument},
                        Case{"bad\xff", std::errc::invalid_argument}, Case{std::string(256, 'a'), std::errc::filename_too_long},
                        Case{std::string(100, '.'), std::errc::filename_too_long}}) {
    EXPECT_EQ(registry.create_key(kUser, k64, c.path).error(), c.error) << c.path;
    EXPECT_EQ(registry.open_key(kUser, k64, c.path).error(), c.error) << c.path;
  }
}

TEST_F(RegistryTest, DeniedKeyCannotBeOpenedOrDeletedUntilCleared) {
  ASSERT_TRUE(registry.create_key(kUser, k64, R"(Software\Locked\Inner)"));
  ASSERT_TRUE(registry.set_key_denied(kUser, k64, R"(Software\Locked)", true));
  EXPECT_EQ(registry.open_key(kUser, k64, R"(software\locked)").error(), std::errc::permission_denied);
  EXPECT_EQ(registry.create_key(kUser, k64, R"(Software\Locked)").error(), std::errc::permission_denied);
  EXPECT_EQ(registry.delete_key(kUser, k64, R"(Software\Locked)").error(), std::errc::permission_denied);
  EXPECT_TRUE(registry.open_key(kUser, k64, R"(Software\Locked\Inner)"));  // only the marked key itself
  ASSERT_TRUE(registry.set_key_denied(kUser, k64, R"(Software\Locked)", false));
  EXPECT_TRUE(registry.open_key(kUser, k64, R"(Software\Locked)"));
  EXPECT_EQ(registry.set_key_denied(kUser, k64, R"(Software\Absent)", true).error(),
            std::errc::no_such_file_or_directory);
}

TEST_F(RegistryTest, DeletesWholeKeysAndSingleValues) {
  {
    auto key = registry.create_key(kUser, k64, R"(Software\App\Sub)");
    ASSERT_TRUE(key->set_value("a", kRegSz, registry_string_bytes("x")));
    ASSERT_TRUE(key->set_value("b", kRegSz, registry_string_bytes("y")));
    ASSERT_TRUE(key->delete_value("A"));
    EXPECT_EQ(key->delete_value("a").error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(key->values()->size(), 1u);
  }
  ASSERT_TRUE(registry.delete_key(kUser, k64, R"(software\app)"));
  EXPECT_EQ(registry.open_key(kUser, k64, R"(Software\App\Sub)").error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(registry.delete_key(kUser, k64, R"(Software\App)").error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(registry.delete_key(kUser, k64, "").error(), std::errc::invalid_argument);
  EXPECT_TRUE(registry.open_key(kUser, k64, "Software")->subkeys()->empty());
}

TEST_F(RegistryTest, ConcurrentWritersOfOneKeyLoseNothing) {
  ASSERT_TRUE(registry.create_key(kUser, k64, "Busy"));
  std::vector<std::jthread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        auto key = registry.create_key(kUser, k64, "Busy");
        ASSERT_TRUE(key && key->set_value(std::to_string(t) + "-" + std::to_string(i), kRegDword, registry_dword_bytes(i)));
      }
    });
  writers.clear();
  EXPECT_EQ(registry.open_key(kUser, k64, "Busy")->values()->size(), 100u);
}

TEST(RegistryText, Utf16RoundTripAndLossyDecoding) {
  EXPECT_EQ(registry_string_bytes("A\xe2\x82\xac\xf0\x9f\x98\x80"),  // A, euro sign, an emoji
            bytes({0x41, 0, 0xac, 0x20, 0x3d, 0xd8, 0x00, 0xde, 0, 0}));
  EXPECT_EQ(registry_string_bytes("\xff"), bytes({0xfd, 0xff, 0, 0}));
  const std::vector<std::string> two{"a", "b"};
  EXPECT_EQ(registry_multi_string_bytes(two), bytes({'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}));
  EXPECT_EQ(registry_qword_bytes(0x0102030405060708), bytes({8, 7, 6, 5, 4, 3, 2, 1}));

  struct Case { std::vector<std::byte> in; std::string out; };
  for (const auto& c : {Case{bytes({0x41, 0, 0x3d, 0xd8, 0x00, 0xde}), "A\xf0\x9f\x98\x80"},
                        Case{bytes({0x3d, 0xd8, 0x41, 0}), "\xef\xbf\xbd" "A"},  // lone high surrogate
                        Case{bytes({0x00, 0xde}), "\xef\xbf\xbd"},              // lone low surrogate
                        Case{bytes({0x41, 0, 0, 0, 0x42}), std::string("A\0", 2)}}) {  // odd byte dropped
    EXPECT_EQ(utf16le_to_utf8(c.in), c.out);
  }
}

TEST(RegistryRoots, VariableMovesBothHives) {
  test_support::ScopedEnv root(std::string(kRegistryRootVariable), "/tmp/reg-root");
  auto roots = default_registry_roots();
  ASSERT_TRUE(roots);
  EXPECT_EQ(roots->user, "/tmp/reg-root/user");
  EXPECT_EQ(roots->machine, "/tmp/reg-root/machine");
  test_support::TempHome home;
  test_support::ScopedEnv relative(std::string(kRegistryRootVariable), "relative");
  EXPECT_EQ(default_registry_roots()->user, home.data_home() / "registry-hive");
}

}  // namespace
}  // namespace platform
