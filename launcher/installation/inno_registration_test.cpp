/*
 * Checks the Inno registration reader, the registry value decoder and the uninstall command parser
 * against a registry kept as folders under a temporary directory and against real files. The
 * registry fixture writes whole or partial entries into the four hive and view places, then spoils
 * some places by denying them, garbling their values file or putting odd entries where a key
 * should be, and checks which place wins or which error names the place. The uninstall tests build
 * an install folder holding a real uninstaller beside links, a FIFO, a folder and wrongly named
 * files, and compare results as texts.
 */
#include "launcher/installation/inno_registration.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <functional>
#include <optional>

#include "platform/regular_file.hpp"
#include "tests/support/answer_in_child.hpp"
#include "tests/support/odd_files.hpp"
#include "tests/support/temp_home.hpp"

namespace launcher::installation {
namespace {

using platform::RegistryHive;
using platform::RegistryView;
using test_support::TempDir;
using test_support::write_file;

// Gives UTF-16LE data as literal byte tables, low byte first, for the registry_value_text cases.
std::vector<std::byte> bytes(std::initializer_list<int> values) {
  std::vector<std::byte> out;
  for (int v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

// What one place of the registry holds: the four values as text (nullopt: not written).
struct Entry {
  // nullopt makes put write no value at all, while "" writes an empty value; the reader counts
  // both as empty, so either leaves a place incomplete.
  std::optional<std::string> location, version, quiet, uninstall;
};

class InnoRegistrationTest : public ::testing::Test {
 protected:
  // Creates or opens Uninstall\<app_id>_is1 in one place and writes only the present values as
  // REG_SZ; values already there and not named in `entry` stay.
  void put(RegistryHive hive, RegistryView view, const Entry& entry, const std::string& app_id = "Demo") {
    auto key = registry.create_key(hive, view, std::string(kUninstallKeyPath) + "\\" + app_id + "_is1");
    ASSERT_TRUE(key);
    // ASSERT_TRUE inside this lambda returns only from the lambda, so a failed write stops that
    // value alone and the later values are still tried.
    const auto set = [&](const char* name, const std::optional<std::string>& text) {
      if (text) {
        ASSERT_TRUE(key->set_value(name, platform::kRegSz, platform::registry_string_bytes(*text)));
      }
    };
    set("InstallLocation", entry.location);
    set("DisplayVersion", entry.version);
    set("QuietUninstallString", entry.quiet);
    set("UninstallString", entry.uninstall);
  }
  // The streamed error text is only evaluated when the expectation fails, so error() is never
  // called on a success; a failure gives nullopt, which the caller's comparisons then also report.
  std::optional<InnoRegistration> read(const std::string& app_id = "Demo") {
    auto found = read_inno_uninstall_entry(registry, app_id);
    EXPECT_TRUE(found) << found.error().text();
    return found ? *found : std::nullopt;
  }

  TempDir dir;
  // The user and machine hives live as folders under the temp dir; the spoiling tests rely on the
  // layout <hive>/<64|32>/<lower-cased key parts>/.values.
  platform::Registry registry{{dir.path() / "user", dir.path() / "machine"}};
};

constexpr auto kCu = RegistryHive::current_user;
constexpr auto kLm = RegistryHive::local_machine;
constexpr auto k64 = RegistryView::bits64;
constexpr auto k32 = RegistryView::bits32;

// The places are written from last to first, so the read order cannot follow from the order of
// writing.
TEST_F(InnoRegistrationTest, FirstCompletePlaceWinsInFixedOrder) {
  const Entry complete{"/apps/demo/", "1.0", "\"/apps/demo/unins000.exe\" /SILENT", "/apps/demo/unins000.exe"};
  // These three places lack UninstallString but have a non-empty QuietUninstallString, which is
  // enough to be complete.
  put(kLm, k32, {"/lm32", "4", "q4", std::nullopt});
  put(kLm, k64, {"/lm64", "3", "q3", std::nullopt});
  put(kCu, k32, {"/cu32", "2", "q2", std::nullopt});
  put(kCu, k64, complete);
  // The command is the quoted QuietUninstallString, since it is non-empty; the plain
  // UninstallString is ignored.
  EXPECT_EQ(read(), (InnoRegistration{"1.0", "/apps/demo/", complete.quiet.value()}));

  // Take the places away from the front one by one; the next one answers.
  put(kCu, k64, {"", "1.0", "q1", "u1"});  // empty InstallLocation: incomplete
  // The user 64-bit key still exists, so its empty value is no error: the place is skipped and the
  // user 32-bit one answers.
  EXPECT_EQ(read()->install_location, "/cu32");
  ASSERT_TRUE(registry.delete_key(kCu, k32, std::string(kUninstallKeyPath) + "\\Demo_is1"));
  EXPECT_EQ(read()->install_location, "/lm64");
  ASSERT_TRUE(registry.delete_key(kLm, k64, std::string(kUninstallKeyPath) + "\\Demo_is1"));
  EXPECT_EQ(read()->install_location, "/lm32");
  ASSERT_TRUE(registry.delete_key(kLm, k32, std::string(kUninstallKeyPath) + "\\Demo_is1"));
  // With every key deleted the reader gives nullopt, not an error.
  EXPECT_EQ(read(), std::nullopt);
}

// A place that cannot be read may hold the registration that wins: it is an error naming the place, never
// taken for a registration that is gone, unless a complete one comes before it.
TEST_F(InnoRegistrationTest, PlaceThatCannotBeReadIsAnErrorNamingIt) {
  const std::string key = std::string(kUninstallKeyPath) + "\\Demo_is1";
  const auto deny = [&](RegistryHive hive, RegistryView view) {
    ASSERT_TRUE(registry.set_key_denied(hive, view, key, true));
  };
  // Writes truncated JSON over the key's values file; the folder names are lower-cased, matching
  // how the registry stores keys, and the read reports EIO for it.
  const auto garble = [&](RegistryHive hive, RegistryView view) {
    const auto folder = dir.path() / (hive == kCu ? "user" : "machine") / (view == k64 ? "64" : "32") / "software" /
                        "microsoft" / "windows" / "currentversion" / "uninstall" / "demo_is1";
    write_file(folder / ".values", "{\"values\": [");
  };
  struct Case {
    const char* what;
    RegistryHive hive;
    RegistryView view;
    std::function<void(RegistryHive, RegistryView)> spoil;
    std::string text;
  };
  // Every error text is the OS message, "：", then the place, with "（32 位）" after a 32-bit view's.
  const std::string denied = "Permission denied (os error 13)：";
  const std::string garbled = "Input/output error (os error 5)：";
  for (const auto& c :
       {Case{"denied, user 64", kCu, k64, deny, denied + "HKEY_CURRENT_USER\\" + key},
        Case{"denied, machine 32", kLm, k32, deny, denied + "HKEY_LOCAL_MACHINE\\" + key + "（32 位）"},
        Case{"values garbled, user 32", kCu, k32, garble, garbled + "HKEY_CURRENT_USER\\" + key + "（32 位）"}}) {
    // Clears the deny flag and deletes the whole Uninstall key in every place so each case starts
    // empty; results are dropped because a place may hold nothing.
    for (auto hive : {kCu, kLm}) {
      for (auto view : {k64, k32}) {
        (void)registry.set_key_denied(hive, view, key, false);
        (void)registry.delete_key(hive, view, std::string(kUninstallKeyPath));
      }
    }
    // A complete entry, so only the spoiling can make the read fail.
    put(c.hive, c.view, {"/spoilt", "1", "q", std::nullopt});
    c.spoil(c.hive, c.view);
    auto found = read_inno_uninstall_entry(registry, "Demo");
    ASSERT_FALSE(found) << c.what;
    EXPECT_EQ(found.error().kind, InstallationError::Kind::os) << c.what;
    EXPECT_EQ(found.error().text(), c.text) << c.what;
    // A complete place after it does not stand in for it.
    if (c.hive == kCu) {
      put(kLm, k64, {"/later", "1", "q", std::nullopt});
      EXPECT_FALSE(read_inno_uninstall_entry(registry, "Demo")) << c.what;
    }
  }
  // A complete place before it wins: the place behind it is never read.
  put(kCu, k64, {"/first", "1", "q", std::nullopt});
  EXPECT_EQ(read()->install_location, "/first");
}

// Only nothing at a registration's key is a registration that is not there: a file or a link where the key's
// folder (or a folder above it) should be, or anything but a regular file at its values, is an error naming
// the place, never "not registered", and a complete place after it does not stand in for it.
TEST_F(InnoRegistrationTest, AnythingButAKeyAtAPlaceIsAnErrorNamingIt) {
  const std::string key = std::string(kUninstallKeyPath) + "\\Demo_is1";
  // Listed in the order the reader tries them; Case::place indexes this array.
  const std::array places{std::pair{kCu, k64}, std::pair{kCu, k32}, std::pair{kLm, k64}, std::pair{kLm, k32}};
  const auto uninstall_folder = [&](RegistryHive hive, RegistryView view) {
    return dir.path() / (hive == kCu ? "user" : "machine") / (view == k64 ? "64" : "32") / "software" / "microsoft" /
           "windows" / "currentversion" / "uninstall";
  };
  // Formats an errno the way InstallationError does, so expected texts match exactly.
  const auto os = [](int error) { return InstallationError::os_errno(error).text(); };
  const std::string not_a_folder = os(ENOTDIR);
  const std::string not_a_file = std::error_code(platform::FileRefusal::not_regular_file).message();
  using Spoil = std::function<void(const std::filesystem::path& uninstall)>;
  // Replaces the Demo key's values file with the given odd entry, leaving the key folder itself in
  // place.
  const auto at_values = [](test_support::OddEntry kind) -> Spoil {
    return [kind](const std::filesystem::path& uninstall) {
      test_support::place_odd_entry(uninstall / "demo_is1" / ".values", kind);
    };
  };
  struct Case {
    const char* shape;
    std::size_t place;  // in the order the places are read
    Spoil spoil;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a file at the key", 0,
       [](const std::filesystem::path& u) {
         std::filesystem::remove_all(u / "demo_is1");
         write_file(u / "demo_is1", "x");
       },
       not_a_folder},
      {"a link to another key at the key", 1,
       [](const std::filesystem::path& u) {
         std::filesystem::remove_all(u / "demo_is1");
         // The link leads to a real key folder (the "Other" entry written at this place), yet it
         // is still refused as not a folder.
         std::filesystem::create_directory_symlink(u / "other_is1", u / "demo_is1");
       },
       not_a_folder},
      {"a link loop at the key", 2,
       [](const std::filesystem::path& u) {
         std::filesystem::remove_all(u / "demo_is1");
         // A relative link to itself never resolves; it too is expected as ENOTDIR.
         std::filesystem::create_symlink("demo_is1", u / "demo_is1");
       },
       not_a_folder},
      {"a file as the key's parent", 3,
       [](const std::filesystem::path& u) {
         // Replaces the whole Uninstall folder with a file, so every key below it sits under a
         // non-folder.
         std::filesystem::remove_all(u);
         write_file(u, "x");
       },
       not_a_folder},
      {"a FIFO at its values", 0, at_values(test_support::OddEntry::fifo), not_a_file},
      {"a socket at its values", 1, at_values(test_support::OddEntry::socket), not_a_file},
      {"a folder at its values", 2, at_values(test_support::OddEntry::folder), os(EISDIR)},
      {"a link to /dev/zero at its values", 3, at_values(test_support::OddEntry::link_to_zero), os(ELOOP)},
      {"values of mode 000", 1, at_values(test_support::OddEntry::unreadable), os(EACCES)},
  };
  // Each case wipes both hives, so no state carries over from the case before.
  for (const auto& c : cases) {
    std::error_code ignored;
    std::filesystem::remove_all(dir.path() / "user", ignored);
    std::filesystem::remove_all(dir.path() / "machine", ignored);
    for (std::size_t i = 0; i < places.size(); ++i) {
      const auto [hive, view] = places[i];
      // The "Other" key gives the link case a real sibling folder, other_is1, to point at.
      if (i == c.place) put(hive, view, {"/other", "1", "q", std::nullopt}, "Other");
      // Places before the spoiled one get no key and are skipped; complete ones after it must not
      // answer in its place.
      if (i >= c.place) put(hive, view, {"/complete", "1", "q", std::nullopt});
    }
    const auto [hive, view] = places[c.place];
    c.spoil(uninstall_folder(hive, view));
    const std::string place = std::string(hive == kCu ? "HKEY_CURRENT_USER\\" : "HKEY_LOCAL_MACHINE\\") + key +
                              (view == k32 ? "（32 位）" : "");
    // The outcome is reduced to one text: "registered" or "not registered" on success, otherwise
    // the error text, prefixed "not os: " when the kind is not os, so a wrong kind also shows in
    // the mismatch.
    EXPECT_EQ(test_support::answer_in_child([&] {
                auto found = read_inno_uninstall_entry(registry, "Demo");
                if (found) return std::string(*found ? "registered" : "not registered");
                return std::string(found.error().kind == InstallationError::Kind::os ? "" : "not os: ") +
                       found.error().text();
              }),
              c.error + "：" + place)
        << c.shape;
  }
}

TEST_F(InnoRegistrationTest, CommandFallsBackToUninstallStringAndNothingIsTrimmed) {
  struct Case { Entry entry; std::optional<std::string> command; };
  // Walk: an empty or missing quiet value falls back to "u"; a non-empty one wins; " q " keeps its
  // spaces; both commands empty, or a version empty or missing, leave no registration.
  for (const auto& c : {Case{{"/a", "1", "", "u"}, "u"}, Case{{"/a", "1", std::nullopt, "u"}, "u"},
                        Case{{"/a", "1", "q", "u"}, "q"}, Case{{"/a", "1", " q ", std::nullopt}, " q "},
                        Case{{"/a", "1", "", ""}, std::nullopt}, Case{{"/a", "", "q", "u"}, std::nullopt},
                        Case{{"/a", std::nullopt, "q", "u"}, std::nullopt}}) {
    (void)registry.delete_key(kCu, k64, std::string(kUninstallKeyPath));
    // Deleting the Uninstall key first keeps values of the previous case from filling in this one.
    put(kCu, k64, c.entry);
    auto found = read();
    EXPECT_EQ(found ? std::optional(found->uninstall_command) : std::nullopt, c.command);
  }
}

TEST_F(InnoRegistrationTest, WronglyTypedValueCountsAsEmpty) {
  put(kCu, k64, {std::nullopt, "1.0", "q", std::nullopt});
  auto key = registry.create_key(kCu, k64, std::string(kUninstallKeyPath) + "\\Demo_is1");
  // A REG_BINARY value reads as "", so InstallLocation is empty and the place is incomplete.
  ASSERT_TRUE(key->set_value("InstallLocation", platform::kRegBinary, platform::registry_string_bytes("/a")));
  EXPECT_EQ(read(), std::nullopt);
  // REG_EXPAND_SZ is read as text, with its variable left unexpanded.
  ASSERT_TRUE(key->set_value("InstallLocation", platform::kRegExpandSz, platform::registry_string_bytes("%HOME%/a")));
  EXPECT_EQ(read()->install_location, "%HOME%/a");
}

TEST_F(InnoRegistrationTest, AppIdIsCheckedAndUsedAsIs) {
  // Besides a path's separators, what the registry cannot hold as a key's name: a NUL, text that is not
  // UTF-8, a name (with "_is1") past 255 bytes, or past 255 once encoded ("{" takes three).
  for (const std::string& bad :
       {std::string(), std::string("a\\b"), std::string("a/b"), std::string("/"), std::string("a\0b", 3),
        std::string("bad\xff"), std::string(252, 'a'), std::string(100, '{')}) {
    auto found = read_inno_uninstall_entry(registry, bad);
    ASSERT_FALSE(found) << bad;
    EXPECT_EQ(found.error().text(), kInvalidInnoAppId) << bad;
  }
  // 251 + 4 = 255 bytes is accepted: the lookup runs and finds nothing, so nullopt rather than
  // kInvalidInnoAppId.
  EXPECT_EQ(read(std::string(251, 'a')), std::nullopt);
  put(kLm, k64, {"/x", "2.0", "q", std::nullopt}, "{8E1F-AB} Demo");
  EXPECT_EQ(read("{8e1f-ab} DEMO")->display_version, "2.0");  // names compare without ASCII case
  EXPECT_EQ(read("8E1F-AB Demo"), std::nullopt);               // braces belong to the name
}

TEST(RegistryValueText, DecodesStoredUtf16) {
  using platform::kRegSz, platform::kRegExpandSz, platform::kRegMultiSz, platform::kRegDword;
  struct Case { std::uint32_t type; std::vector<std::byte> data; std::string text; };
  for (const auto& c : {
           Case{kRegSz, bytes({'1', 0, '.', 0, '0', 0, 0, 0, 0, 0}), "1.0"},  // every trailing NUL goes
           Case{kRegSz, bytes({'a', 0, 0, 0, 'b', 0, 0, 0}), std::string("a\0b", 3)},  // an inner one stays
           Case{kRegSz, bytes({0x3d, 0xd8, 'x', 0}), "\xef\xbf\xbdx"},                // unpaired surrogate
           Case{kRegSz, bytes({0x3d, 0xd8, 0x00, 0xde}), "\xf0\x9f\x98\x80"},         // a pair
           Case{kRegSz, bytes({'a', 0, 'b'}), "a"},                                    // odd last byte
           Case{kRegSz, {}, ""},
           Case{kRegExpandSz, platform::registry_string_bytes("%ProgramFiles%\\Demo"), "%ProgramFiles%\\Demo"},
           Case{kRegMultiSz, bytes({'1', 0, 0, 0, '2', 0, 0, 0, 0, 0}), "1\n2"},
           Case{kRegMultiSz, bytes({'1', 0, 0, 0, 0, 0, '2', 0, 0, 0, 0, 0}), "1\n\n2"},
           Case{kRegDword, bytes({'1', 0, 0, 0}), ""},
           Case{0x99, platform::registry_string_bytes("x"), ""},
       }) {
    // The data is passed as a span over the case's vector, which outlives the call.
    EXPECT_EQ(registry_value_text(c.type, c.data), c.text);
  }
}

class UninstallCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Results come back canonical, so the expected paths are built from the canonical temp root,
    // not its spelling.
    root = std::filesystem::canonical(tmp.path());
    demo = root / "Apps/Demo";
    write_file(demo / "unins000.exe", "x");
  }
  // The error's text, marked "unusable: " where it says the uninstaller itself cannot start.
  std::string error_text(std::string_view location, std::string_view command) {
    auto parsed = parse_uninstall_command(location, command);
    if (parsed) return "ok: " + parsed->string();
    const bool unusable = parsed.error().kind == InstallationError::Kind::uninstaller_unusable;
    return (unusable ? "unusable: " : "") + parsed.error().text();
  }

  TempDir tmp;
  std::filesystem::path root, demo;
};

TEST_F(UninstallCommandTest, TakesTheProgramAndDropsItsArguments) {
  const auto uninstaller = (demo / "unins000.exe").string();
  write_file(demo / "sub/deeper/UNINS001.EXE", "x");
  write_file(demo / "unins7.exe", "x");
  // A location spelt through this link still yields the uninstaller's canonical path.
  std::filesystem::create_directory_symlink(demo, root / "Link");
  struct Case { std::string location, command, result; };
  for (const auto& c : {
           // Walk: a quoted path with arguments; an unquoted one cut at the blank; Unicode blanks
           // trimmed at both ends; "sub/.." resolved; an upper-case name two folders deep; a
           // single digit.
           Case{demo.string(), "\"" + uninstaller + "\" /SILENT", uninstaller},
           Case{demo.string() + "/", uninstaller + " /SILENT /x", uninstaller},
           Case{demo.string(), "\xe3\x80\x80\t" + uninstaller + "\xe2\x80\x83", uninstaller},  // Unicode blanks
           Case{demo.string(), (demo / "sub/../unins000.exe").string(), uninstaller},
           Case{(root / "Link").string(), (root / "Link/unins000.exe").string(), uninstaller},
           Case{demo.string(), "\"" + (demo / "sub/deeper/UNINS001.EXE").string() + "\"",
                (demo / "sub/deeper/UNINS001.EXE").string()},
           Case{demo.string(), (demo / "unins7.exe").string(), (demo / "unins7.exe").string()},
       }) {
    auto parsed = parse_uninstall_command(c.location, c.command);
    ASSERT_TRUE(parsed) << c.command << ": " << parsed.error().text();
    EXPECT_EQ(parsed->string(), c.result) << c.command;
  }
}

TEST_F(UninstallCommandTest, RefusesBadCommandsAndForeignUninstallers) {
  write_file(root / "Apps/Demo2/unins000.exe", "x");
  write_file(root / "Program Files/Demo/unins000.exe", "x");
  for (const char* name : {"unins.exe", "unins00a.exe", "uninst000.exe", "setup.exe", "unins000.exe.bak"})
    write_file(demo / name, "x");
  // A folder bearing a valid uninstaller name, refused as not a file.
  std::filesystem::create_directories(demo / "folder/unins000.exe");
  // A link to the real uninstaller is refused as no plain file, though its target would pass.
  std::filesystem::create_symlink(demo / "unins000.exe", demo / "unins001.exe");
  ::mkfifo((demo / "unins002.exe").c_str(), 0600);

  const std::string location = demo.string();
  // Quotes the path and adds an argument, so only the path decides the case.
  const auto quoted = [](const std::filesystem::path& p) { return "\"" + p.string() + "\" /SILENT"; };
  const auto not_a_file = [](const std::filesystem::path& p) {
    return "unusable: " + std::string(kUninstallerNotAFile) + "：" + p.string();
  };
  struct Case { std::string location, command, text; };
  // Walk: empty, blank-only, unclosed or empty quote are kInvalidUninstallCommand; a folder, link
  // or FIFO is not a file; another folder or a wrong name gives kUninstallerOutsideInstall.
  for (const auto& c : {
           // Further cases: a missing path, or one under a file, is the unusable kind; a missing
           // install folder is a plain OS error; a NUL in the location names the text before it.
           Case{location, "", std::string(kInvalidUninstallCommand)},
           Case{location, " \t\xe3\x80\x80 ", std::string(kInvalidUninstallCommand)},
           Case{location, "\"" + (demo / "unins000.exe").string(), std::string(kInvalidUninstallCommand)},
           Case{location, "\"\" /SILENT", std::string(kInvalidUninstallCommand)},
           Case{location, quoted(demo / "folder/unins000.exe"), not_a_file(demo / "folder/unins000.exe")},
           Case{location, quoted(demo / "unins001.exe"), not_a_file(demo / "unins001.exe")},
           Case{location, quoted(demo / "unins002.exe"), not_a_file(demo / "unins002.exe")},
           Case{location, quoted(root / "Apps/Demo2/unins000.exe"), std::string(kUninstallerOutsideInstall)},
           Case{location, quoted(demo / "unins.exe"), std::string(kUninstallerOutsideInstall)},
           Case{location, quoted(demo / "unins00a.exe"), std::string(kUninstallerOutsideInstall)},
           Case{location, quoted(demo / "uninst000.exe"), std::string(kUninstallerOutsideInstall)},
           Case{location, quoted(demo / "setup.exe"), std::string(kUninstallerOutsideInstall)},
           Case{location, quoted(demo / "unins000.exe.bak"), std::string(kUninstallerOutsideInstall)},
           // Unquoted, the command ends at the first blank: the path read is ".../Program".
           Case{(root / "Program Files/Demo").string(), (root / "Program Files/Demo/unins000.exe").string(),
                "unusable: No such file or directory (os error 2)：" + (root / "Program").string()},
           Case{location, quoted(demo / "unins003.exe"),
                "unusable: No such file or directory (os error 2)：" + (demo / "unins003.exe").string()},
           Case{location, quoted(demo / "setup.exe/unins000.exe"),
                "unusable: Not a directory (os error 20)：" + (demo / "setup.exe/unins000.exe").string()},
           // The install folder itself missing is no fault of the uninstaller's.
           Case{(root / "Apps/Missing").string(), quoted(demo / "unins000.exe"),
                "No such file or directory (os error 2)：" + (root / "Apps/Missing").string()},
           Case{location + std::string(1, '\0') + "x", quoted(demo / "unins000.exe"),
                "Unusable file name：" + location},
       }) {
    // Each result text is compared with the case's expected text; the command is printed when they
    // differ.
    EXPECT_EQ(error_text(c.location, c.command), c.text) << c.command;
  }
}

}  // namespace
}  // namespace launcher::installation
