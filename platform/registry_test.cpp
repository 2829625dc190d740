/*
 * Tests for the file-backed registry, driven only through its public calls, with checks on the
 * folders and files the calls leave behind. Each fixture test gets a fresh temporary folder
 * holding both hives, so tests share no files. Tests that loop over several setups remove the user
 * hive's folder before each one and rebuild the keys they need. Outcomes are turned into short
 * texts by answer_of and error_text, so a missing key ("no such key") can be told apart from every
 * other failure and compared with the text a child process returns.
 */
#include "platform/registry.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <tuple>

#include "tests/support/answer_in_child.hpp"
#include "tests/support/odd_files.hpp"
#include "tests/support/temp_home.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using test_support::OddEntry;
using test_support::TempDir;
// Short names for the hives and views, used in every call below.
constexpr auto kUser = RegistryHive::current_user;
constexpr auto kMachine = RegistryHive::local_machine;
constexpr auto k64 = RegistryView::bits64;
constexpr auto k32 = RegistryView::bits32;

// Builds a byte vector from small ints, written as 0 to 255 in every call here, so expected data
// can be spelled inline.
std::vector<std::byte> bytes(std::initializer_list<int> values) {
  std::vector<std::byte> out;
  for (int v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

// ENOENT becomes the fixed text "no such key", so the checks can require "not ok and not missing"
// without knowing which error the platform gives. Any other error keeps its system message.
std::string error_text(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory ? "no such key" : error.message();
}
// Collapses any result to "ok" or its error text, so results of different value types can be
// gathered in one list of answers.
template <class T>
std::string answer_of(const std::expected<T, std::error_code>& result) {
  return result ? "ok" : error_text(result.error());
}

// The registry's two roots sit as "user" and "machine" inside the test's own folder; nothing
// exists there until a key is created.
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
  // Every key name on the path is spelled in another case and still finds the folders created
  // above.
  auto key = registry.open_key(kUser, k64, R"(SOFTWARE\vendor\{APP ID}_IS1)");
  ASSERT_TRUE(key) << key.error().message();
  auto version = key->value("DISPLAYVERSION");
  ASSERT_TRUE(version);
  // The stored name follows the last set_value, not the first spelling.
  EXPECT_EQ(version->name, "displayversion");
  EXPECT_EQ(version->type, kRegExpandSz);
  EXPECT_EQ(version->data, registry_string_bytes("2.0"));
  auto odd = key->value("odd");
  ASSERT_TRUE(odd);
  // A type code that is not one of the kReg constants is kept as it was given.
  EXPECT_EQ(odd->type, 0x1234u);
  EXPECT_EQ(odd->data, bytes({0xff, 0x00, 0xd8}));
  EXPECT_EQ(key->values()->size(), 2u);
  EXPECT_EQ(key->value("Missing").error(), std::errc::no_such_file_or_directory);

  // Read-only keys refuse writes.
  EXPECT_EQ(key->set_value("x", kRegSz, {}).error(), std::errc::permission_denied);
  EXPECT_EQ(key->delete_value("odd").error(), std::errc::permission_denied);
}

TEST_F(RegistryTest, HivesAndViewsAreSeparate) {
  // Only the machine hive's 32-bit view gets the key; the loop below shows that the other three
  // hive and view pairs lack it.
  ASSERT_TRUE(registry.create_key(kMachine, k32, R"(Software\App)")->set_value("v", kRegDword, registry_dword_bytes(7)));
  for (auto [hive, view] : {std::pair{kUser, k64}, {kUser, k32}, {kMachine, k64}})
    EXPECT_EQ(registry.open_key(hive, view, R"(Software\App)").error(), std::errc::no_such_file_or_directory);
  // The value name "V" matches "v", and the dword 7 reads back as four little-endian bytes.
  EXPECT_EQ(registry.open_key(kMachine, k32, R"(Software\App)")->value("V")->data, bytes({7, 0, 0, 0}));
}

TEST_F(RegistryTest, NoKeyNameLeavesItsFolder) {
  // Each name is encoded into one safe folder name, for example "." becomes "%2e", "a/b" becomes
  // "a%2fb" and ".values" becomes "%2evalues", so none can climb out, split into two folders or
  // collide with the key's own files.
  for (std::string name : {".", "..", "a/b", "../../escape", ".values", ".denied", "x y {z}"}) {
    auto key = registry.create_key(kUser, k64, "Root\\" + name);
    ASSERT_TRUE(key) << name << ": " << key.error().message();
    ASSERT_TRUE(key->set_value("n", kRegSz, registry_string_bytes(name)));
  }
  // Every entry created under the test folder must lie under user/64/root, or be "user" or
  // "user/64" themselves, which are prefixes of that path.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    const auto relative = std::filesystem::relative(entry.path(), dir.path()).string();
    EXPECT_FALSE(relative.starts_with("..")) << relative;
    EXPECT_TRUE(relative.starts_with("user/64/root") || std::string_view("user/64").starts_with(relative)) << relative;
  }
  auto root = registry.open_key(kUser, k64, "ROOT");
  ASSERT_TRUE(root);
  auto subkeys = root->subkeys();
  ASSERT_TRUE(subkeys);
  // All seven names stay distinct subkeys, ".values" and ".denied" included.
  EXPECT_EQ(subkeys->size(), 7u);
  EXPECT_NE(std::ranges::find(*subkeys, "x y {z}"), subkeys->end());
  // "Root\.." names the subkey called "..", not Root's parent; its value holds "..".
  EXPECT_EQ(registry.open_key(kUser, k64, "Root\\..")->value("n")->data, registry_string_bytes(".."));

  struct Case { std::string path; std::errc error; };
  // Empty key names (doubled, leading or trailing "\"), NUL and invalid UTF-8 give EINVAL. 256 "a"
  // bytes pass 255, and 100 dots encode to 300 bytes ("%2e" each), so both give ENAMETOOLONG.
  for (const auto& c : {Case{"a\\\\b", std::errc::invalid_argument}, Case{"\\a", std::errc::invalid_argument},
                        Case{"a\\", std::errc::invalid_argument}, Case{std::string("a\0b", 3), std::errc::invalid_argument},
                        Case{"bad\xff", std::errc::invalid_argument}, Case{std::string(256, 'a'), std::errc::filename_too_long},
                        Case{std::string(100, '.'), std::errc::filename_too_long}}) {
    // create_key and open_key must refuse the same paths with the same error.
    EXPECT_EQ(registry.create_key(kUser, k64, c.path).error(), c.error) << c.path;
    EXPECT_EQ(registry.open_key(kUser, k64, c.path).error(), c.error) << c.path;
  }
}

TEST_F(RegistryTest, DeniedKeyCannotBeOpenedOrDeletedUntilCleared) {
  ASSERT_TRUE(registry.create_key(kUser, k64, R"(Software\Locked\Inner)"));
  // Only Locked gets the mark; Inner was created first so it exists below it.
  ASSERT_TRUE(registry.set_key_denied(kUser, k64, R"(Software\Locked)", true));
  EXPECT_EQ(registry.open_key(kUser, k64, R"(software\locked)").error(), std::errc::permission_denied);
  // create_key on an existing denied key fails too; it does not bypass the mark.
  EXPECT_EQ(registry.create_key(kUser, k64, R"(Software\Locked)").error(), std::errc::permission_denied);
  EXPECT_EQ(registry.delete_key(kUser, k64, R"(Software\Locked)").error(), std::errc::permission_denied);
  EXPECT_TRUE(registry.open_key(kUser, k64, R"(Software\Locked\Inner)"));  // only the marked key itself
  ASSERT_TRUE(registry.set_key_denied(kUser, k64, R"(Software\Locked)", false));
  EXPECT_TRUE(registry.open_key(kUser, k64, R"(Software\Locked)"));
  // Marking a key that does not exist fails with ENOENT.
  EXPECT_EQ(registry.set_key_denied(kUser, k64, R"(Software\Absent)", true).error(),
            std::errc::no_such_file_or_directory);
}

// Only nothing at a key's name is a key that is not there. Anything else where a key's folder (or a folder
// on its path) should be is an error that every operation answers, and none of them deletes or replaces it.
TEST_F(RegistryTest, AnythingButAKeyFolderAtAKeysNameIsAnErrorNeverNoSuchKey) {
  // The on-disk folders of the keys used here: "Software" and "App" are stored as "software" and
  // "app".
  const fs::path view = dir.path() / "user" / "64";
  const fs::path app = view / "software" / "app";
  struct Case {
    const char* shape;
    fs::path at;  // where the shape stands
    std::function<void(const fs::path&)> place;
    fs::file_type kind;
  };
  // The link to another key points at "other", which holds a real key; after the calls its value
  // must be unchanged (checked at the end).
  const std::vector<Case> cases = {
      {"a file", app, [](const fs::path& p) { test_support::write_file(p, "x"); }, fs::file_type::regular},
      {"a link to another key", app,
       [&](const fs::path& p) { fs::create_directory_symlink(view / "software" / "other", p); },
       fs::file_type::symlink},
      {"a link loop", app, [](const fs::path& p) { fs::create_symlink(p.filename(), p); }, fs::file_type::symlink},
      {"a dangling link", app, [](const fs::path& p) { fs::create_symlink("gone", p); }, fs::file_type::symlink},
      {"a parent key that is a file", view / "software", [](const fs::path& p) { test_support::write_file(p, "x"); },
       fs::file_type::regular},
      // Looking for the key's mark and its name fails in a key folder that cannot be searched.
      {"a key folder that cannot be searched", app,
       [](const fs::path& p) { fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write); },
       fs::file_type::directory},
  };
  for (const auto& c : cases) {
    std::error_code ignored;
    // Each case starts from an empty user hive, then recreates Other with value 1, and also App
    // when the shape replaces App.
    fs::remove_all(dir.path() / "user", ignored);
    ASSERT_TRUE(
        registry.create_key(kUser, k64, R"(Software\Other)")->set_value("v", kRegDword, registry_dword_bytes(1)));
    if (c.at == app) {
      ASSERT_TRUE(registry.create_key(kUser, k64, R"(Software\App)"));
    }
    // Shapes other than a folder take the key folder's place. The unsearchable case keeps the
    // folder and only drops its search bit.
    if (c.kind != fs::file_type::directory) fs::remove_all(c.at);
    c.place(c.at);
    // subkeys is listed from the folder that holds the shape: Software for shapes at App, the
    // view's root for the parent-that-is-a-file case.
    const std::string parent = c.at == app ? "Software" : "";
    std::vector<std::pair<std::string, std::string>> answers;
    {
      // The answers are gathered within the scope of `unprivileged`, which ends before the checks
      // and the permission restore below.
      test_support::WithoutDacOverride unprivileged;
      answers = {
          {"open_key", answer_of(registry.open_key(kUser, k64, R"(Software\App)"))},
          {"create_key", answer_of(registry.create_key(kUser, k64, R"(Software\App)"))},
          {"delete_key", answer_of(registry.delete_key(kUser, k64, R"(Software\App)"))},
          {"set_key_denied", answer_of(registry.set_key_denied(kUser, k64, R"(Software\App)", true))},
          {"subkeys",
           [&] {
             auto key = registry.open_key(kUser, k64, parent);
             return key ? answer_of(key->subkeys()) : "open: " + error_text(key.error());
           }()},
      };
    }
    for (const auto& [operation, answer] : answers) {
      // Every operation must fail, and none may report the key as simply missing.
      EXPECT_NE(answer, "ok") << c.shape << ", " << operation;
      EXPECT_NE(answer, "no such key") << c.shape << ", " << operation;
    }
    // The shape is still there and of the same kind, so no call deleted or replaced it.
    EXPECT_EQ(fs::symlink_status(c.at).type(), c.kind) << c.shape;
    // set_key_denied must not have placed a mark through or beside the shape.
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.at / ".denied", ignored))) << c.shape;
    // Restores the search bit so that the next case's remove_all and the temporary folder's
    // cleanup can enter the folder.
    if (c.kind == fs::file_type::directory) fs::permissions(c.at, fs::perms::owner_all);
    if (c.at == app) {
      EXPECT_EQ(registry.open_key(kUser, k64, R"(Software\Other)")->value("v")->data, bytes({1, 0, 0, 0})) << c.shape;
    }
  }
}

// The key's own files are read through the file door: whatever stands at ".values" or ".name" is answered
// at once with the door's error, never blocks, never fills memory, and is left where it is.
TEST_F(RegistryTest, OddEntriesAtAKeysOwnFilesAnswerAtOnceAndStay) {
  // The App key's folder, where the odd entries are placed at ".values" or ".name".
  const fs::path key = dir.path() / "user" / "64" / "software" / "app";
  using Step = std::function<std::string()>;
  // Wraps a use of App, opened for writing, into a step. `use` is captured by copy because the
  // std::function passed in is a temporary that is gone once opened returns.
  const auto opened = [&](const std::function<std::string(RegistryKey&)>& use) -> Step {
    return [&, use] {
      auto found = registry.open_key(kUser, k64, R"(Software\App)", true);
      return found ? use(*found) : "open: " + error_text(found.error());
    };
  };
  struct Case {
    const char* file;
    const char* operation;
    Step step;
  };
  const std::vector<Case> cases = {
      {".values", "value", opened([](RegistryKey& k) { return answer_of(k.value("v")); })},
      {".values", "values", opened([](RegistryKey& k) { return answer_of(k.values()); })},
      {".values", "set_value",
       opened([](RegistryKey& k) { return answer_of(k.set_value("w", kRegDword, registry_dword_bytes(2))); })},
      {".values", "delete_value", opened([](RegistryKey& k) { return answer_of(k.delete_value("v")); })},
      {".name", "subkeys",
       [&] {
         auto software = registry.open_key(kUser, k64, "Software");
         return software ? answer_of(software->subkeys()) : "open: " + error_text(software.error());
       }},
  };
  // Each odd kind is tried against every operation, and each pair gets a fresh hive whose App key
  // holds one valid value.
  for (const OddEntry kind : test_support::kOddEntries) {
    const std::string expected = test_support::door_refusal_text(kind, true);
    for (const auto& c : cases) {
      std::error_code ignored;
      fs::remove_all(dir.path() / "user", ignored);
      ASSERT_TRUE(
          registry.create_key(kUser, k64, R"(Software\App)")->set_value("v", kRegDword, registry_dword_bytes(1)));
      test_support::place_odd_entry(key / c.file, kind);
      const std::string label = std::string(test_support::odd_entry_name(kind)) + " at " + c.file + ", " + c.operation;
      // The step runs through answer_in_child, and its text must equal the door's refusal text for
      // that kind.
      EXPECT_EQ(test_support::answer_in_child(c.step), expected) << label;
      EXPECT_TRUE(test_support::odd_entry_still_there(key / c.file, kind)) << label;
    }
  }
}

TEST_F(RegistryTest, ValuesStayWithinTheirBound) {
  auto key = registry.create_key(kUser, k64, "Big");
  ASSERT_TRUE(key->set_value("small", kRegSz, registry_string_bytes("x")));
  // Stored as hex, half the bound in data would take the whole bound and more.
  const std::vector<std::byte> half(kMaxRegistryValuesBytes / 2);
  EXPECT_EQ(key->set_value("big", kRegBinary, half).error(), std::errc::file_too_large);
  EXPECT_EQ(key->values()->size(), 1u);
  test_support::write_file(dir.path() / "user" / "64" / "big" / ".values",
                           std::string(kMaxRegistryValuesBytes + 1, ' '));
  EXPECT_EQ(key->values().error(), std::errc::file_too_large);
}

// The setup program writes the machine hive as root, whose umask may keep everything from other users; every
// user's launcher must still read it. The user's hive stays the user's own.
TEST(RegistryModes, MachineHiveIsReadableByEveryUserWhateverTheUmaskAndTheUserHiveIsPrivate) {
  // The skip message gives the reason: writing as one user and reading as another needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to write as one user and read as another";
  // 077 would strip every group and other bit and 027 other's bits and group write; under both the
  // modes must come out exactly 0755/0644 and 0700/0600.
  for (const mode_t mask : {mode_t{077}, mode_t{027}}) {
    TempDir dir;
    // The test folder itself is opened to other users, so only the hives' own modes decide what
    // another user can read.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const Registry registry({dir.path() / "user", dir.path() / "machine"});
    const mode_t before = ::umask(mask);
    for (const auto hive : {kUser, kMachine}) {
      auto key = registry.create_key(hive, k32, R"(Software\Vendor\App_is1)");
      EXPECT_TRUE(key && key->set_value("DisplayVersion", kRegSz, registry_string_bytes("1.0")));
      // Locked's mark is a file too, so the mode check below covers ".denied" along with ".name"
      // and ".values".
      ASSERT_TRUE(registry.create_key(hive, k32, R"(Software\Vendor\Locked)"));
      ASSERT_TRUE(registry.set_key_denied(hive, k32, R"(Software\Vendor\Locked)", true));
    }
    ::umask(before);

    for (const auto& [hive, folder_mode, file_mode] :
         {std::tuple{"machine", 0755, 0644}, std::tuple{"user", 0700, 0600}}) {
      const fs::path root = dir.path() / hive;
      // The hive's top folder, created on the way, gets the hive's folder mode as well.
      EXPECT_EQ(static_cast<int>(fs::status(root).permissions()), folder_mode)
          << hive << ", umask " << std::oct << mask;
      // symlink_status is used so that each entry's own mode is checked, not a link target's.
      for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const int mode = static_cast<int>(entry.symlink_status().permissions());
        EXPECT_EQ(mode, entry.is_directory() ? folder_mode : file_mode)
            << entry.path() << ", umask " << std::oct << mask;
      }
    }
    // Reads the hive in a child process: the value, Vendor's subkey count and the denied key's
    // answer, joined into one text.
    const auto read_as_nobody = [&](RegistryHive hive) {
      return test_support::answer_in_child(
          [&] {
            auto key = registry.open_key(hive, k32, R"(Software\Vendor\App_is1)");
            if (!key) return "open: " + error_text(key.error());
            auto version = key->value("DisplayVersion");
            if (!version) return "value: " + error_text(version.error());
            auto vendor = registry.open_key(hive, k32, R"(Software\Vendor)");
            if (!vendor) return "vendor: " + error_text(vendor.error());
            auto subkeys = vendor->subkeys();
            if (!subkeys) return "subkeys: " + error_text(subkeys.error());
            auto locked = registry.open_key(hive, k32, R"(Software\Vendor\Locked)");
            return utf16le_to_utf8(version->data) + " " + std::to_string(subkeys->size()) + " " +
                   (locked ? std::string("ok") : error_text(locked.error()));
          },
          true);
    };
    const std::string denied = std::error_code(EACCES, std::generic_category()).message();
    // The stored "1.0" string ends in NUL, which utf16le_to_utf8 keeps, giving the 7 bytes "1.0\0
    // 2 ": the text, a space, the two subkeys App_is1 and Locked, and a space. Then comes EACCES
    // from the marked key.
    EXPECT_EQ(read_as_nobody(kMachine), std::string("1.0\0 2 ", 7) + denied) << "umask " << std::oct << mask;
    // The user hive is 0700, so the other user cannot even open its key.
    EXPECT_EQ(read_as_nobody(kUser), "open: " + denied) << "umask " << std::oct << mask;
  }
}

TEST_F(RegistryTest, DeletesWholeKeysAndSingleValues) {
  {
    auto key = registry.create_key(kUser, k64, R"(Software\App\Sub)");
    ASSERT_TRUE(key->set_value("a", kRegSz, registry_string_bytes("x")));
    ASSERT_TRUE(key->set_value("b", kRegSz, registry_string_bytes("y")));
    // "A" removes the value set as "a"; deleting it again gives ENOENT.
    ASSERT_TRUE(key->delete_value("A"));
    EXPECT_EQ(key->delete_value("a").error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(key->values()->size(), 1u);
  }
  // Deleting App in another case also removes Sub below it.
  ASSERT_TRUE(registry.delete_key(kUser, k64, R"(software\app)"));
  EXPECT_EQ(registry.open_key(kUser, k64, R"(Software\App\Sub)").error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(registry.delete_key(kUser, k64, R"(Software\App)").error(), std::errc::no_such_file_or_directory);
  // The view's root cannot be deleted, so the empty path gives EINVAL.
  EXPECT_EQ(registry.delete_key(kUser, k64, "").error(), std::errc::invalid_argument);
  // Software remains, with App gone from its subkeys.
  EXPECT_TRUE(registry.open_key(kUser, k64, "Software")->subkeys()->empty());
}

TEST_F(RegistryTest, ConcurrentWritersOfOneKeyLoseNothing) {
  ASSERT_TRUE(registry.create_key(kUser, k64, "Busy"));
  // Four threads each set 25 distinct names on "Busy", each through its own create_key, so every
  // set_value rewrites the shared values file while the others do too.
  std::vector<std::jthread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        auto key = registry.create_key(kUser, k64, "Busy");
        ASSERT_TRUE(key && key->set_value(std::to_string(t) + "-" + std::to_string(i), kRegDword, registry_dword_bytes(i)));
      }
    });
  // Clearing the jthreads joins them, so all writes have finished before the count is read.
  writers.clear();
  // 4 × 25 = 100 values: any lost update would leave fewer.
  EXPECT_EQ(registry.open_key(kUser, k64, "Busy")->values()->size(), 100u);
}

TEST(RegistryText, Utf16RoundTripAndLossyDecoding) {
  // U+20AC gives ac 20. U+1F600 minus 0x10000 is 0xF600, so the high surrogate is 0xD800 + 0x3D =
  // D83D and the low one is 0xDC00 + 0x200 = DE00, written little-endian. Two zero bytes end the
  // string.
  EXPECT_EQ(registry_string_bytes("A\xe2\x82\xac\xf0\x9f\x98\x80"),  // A, euro sign, an emoji
            bytes({0x41, 0, 0xac, 0x20, 0x3d, 0xd8, 0x00, 0xde, 0, 0}));
  // The lone 0xff byte is not UTF-8 and becomes U+FFFD (fd ff), then the NUL.
  EXPECT_EQ(registry_string_bytes("\xff"), bytes({0xfd, 0xff, 0, 0}));
  const std::vector<std::string> two{"a", "b"};
  // Each string is followed by its two-byte NUL, and one more NUL pair closes the list: 10 bytes.
  EXPECT_EQ(registry_multi_string_bytes(two), bytes({'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}));
  EXPECT_EQ(registry_qword_bytes(0x0102030405060708), bytes({8, 7, 6, 5, 4, 3, 2, 1}));

  struct Case { std::vector<std::byte> in; std::string out; };
  // D83D DE00 pair back into F0 9F 98 80. An unpaired surrogate on either side becomes EF BF BD.
  // In the last case the NUL unit is kept and the fifth byte, 0x42, is dropped.
  for (const auto& c : {Case{bytes({0x41, 0, 0x3d, 0xd8, 0x00, 0xde}), "A\xf0\x9f\x98\x80"},
                        Case{bytes({0x3d, 0xd8, 0x41, 0}), "\xef\xbf\xbd" "A"},  // lone high surrogate
                        Case{bytes({0x00, 0xde}), "\xef\xbf\xbd"},              // lone low surrogate
                        Case{bytes({0x41, 0, 0, 0, 0x42}), std::string("A\0", 2)}}) {  // odd byte dropped
    EXPECT_EQ(utf16le_to_utf8(c.in), c.out);
  }
}

TEST(RegistryRoots, VariableMovesBothHives) {
  // An absolute value moves both hives to its "user" and "machine" subfolders.
  test_support::ScopedEnv root(std::string(kRegistryRootVariable), "/tmp/reg-root");
  auto roots = default_registry_roots();
  ASSERT_TRUE(roots);
  EXPECT_EQ(roots->user, "/tmp/reg-root/user");
  EXPECT_EQ(roots->machine, "/tmp/reg-root/machine");
  // A relative value is ignored, so the user hive falls back to the data folder provided by the
  // temporary home.
  test_support::TempHome home;
  test_support::ScopedEnv relative(std::string(kRegistryRootVariable), "relative");
  EXPECT_EQ(default_registry_roots()->user, home.data_home() / "registry-hive");
}

}  // namespace
}  // namespace platform
