/*
 * Exercises the install folder rules with GoogleTest: valid install folder texts, the option,
 * registry, data folder order of default_install_path, skipping of unusable registry entries,
 * picked folders, the picker's start folder and elevation. The DefaultInstallPath fixture owns a
 * temporary folder holding both registry hives and a data folder; its helpers write the uninstall
 * location and create real folders so existence checks pass.
 */
#include "installer/install_folder.hpp"

#include <gtest/gtest.h>

#include "installer/command_line.hpp"
#include "installer/setup/product.hpp"
#include "tests/support/temp_home.hpp"

namespace installer {
namespace {

using platform::RegistryHive;
using platform::RegistryView;

TEST(InstallFolder, ValidFoldersAreAbsoluteWithoutDotComponentsOrControls) {
  // Trailing and doubled slashes are accepted, and "/a/..." and "/a/.b" pass because only whole
  // "." and ".." components are refused.
  for (std::string_view good : {"/opt/Quillon Tarnwick", "/home/u/a b.", "/x", "/x/", "//x//y", "/home/u/应用",
                                "/a<b>|c?*\"d", "/home/u/.local/share/Quillon Tarnwick", "/a/...", "/a/.b"}) {
    EXPECT_TRUE(is_valid_install_folder(good)) << good;
  }
  // A bare root such as "/" or "//" is refused, as are tabs, line feeds, NUL, DEL and the listed
  // non-ASCII bytes; the NUL case needs an explicit length or the literal would end at it.
  for (std::string_view bad : std::initializer_list<std::string_view>{"", "/", "//", "relative/x", "./x", "~/x", "/a/./b", "/a/../b", "/a/..", "/a/.",
                               "/a\tb", "/a\nb", std::string_view("/a\0b", 4), "/a\x7f", "/a\xc2\x85", "/a\xff"}) {
    EXPECT_FALSE(is_valid_install_folder(bad)) << testing::PrintToString(std::string(bad));
  }
}

class DefaultInstallPath : public testing::Test {
 protected:
  test_support::TempDir root_;
  // Both hive roots are folders inside the temporary folder, user first, then machine.
  platform::Registry registry_{{root_.path() / "user", root_.path() / "machine"}};
  std::filesystem::path data_ = root_.path() / "data";

  std::expected<std::string, std::string> proposed(const Arguments& args = {}) {
    // The data folder callback always succeeds here, so only the option and the registry can
    // change the answer.
    return default_install_path(args, registry_, [this] { return std::expected<std::filesystem::path, base::Error>(data_); });
  }
  void set_location(RegistryHive hive, std::uint32_t type, std::vector<std::byte> data) {
    auto key = registry_.create_key(hive, RegistryView::bits64, kUninstallKey);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->set_value("installlocation", type, data));
  }
  std::string folder(std::string_view name) {
    auto path = root_.path() / name;
    // The folder is created because install_location refuses a location naming no existing entry.
    std::filesystem::create_directories(path);
    return path.string();
  }
};

TEST_F(DefaultInstallPath, OptionThenRegistryThenDataFolder) {
  // With no option and an empty registry, the proposal is the data folder plus the product folder
  // name.
  EXPECT_EQ(proposed(), (data_ / "Quillon Tarnwick").string());
  // The option's folder is returned as given; nothing checks that /e/a exists.
  EXPECT_EQ(proposed({"/D=/e/a"}), "/e/a");

  const auto machine = folder("machine-install");
  set_location(RegistryHive::local_machine, platform::kRegSz, platform::registry_string_bytes(machine));
  EXPECT_EQ(proposed(), machine);
  // An empty /DIR= skips the other options but not the registry.
  EXPECT_EQ(proposed({"/DIR=", "/D=/e/a"}), machine);

  const auto user = folder("user install");
  // The value is wrapped in quotes and ends in a space and an ideographic space; stripping quotes
  // and then white space leaves the created folder.
  set_location(RegistryHive::current_user, platform::kRegSz, platform::registry_string_bytes("\"" + user + " \u3000\""));
  // With both hives set, the user hive is read first.
  EXPECT_EQ(proposed(), user);
  EXPECT_EQ(proposed({"/DIR=/f/b"}), "/f/b");
}

TEST_F(DefaultInstallPath, PassesOverUnusableEntries) {
  const auto machine = folder("machine");
  // The machine entry is REG_EXPAND_SZ and still counts, since its text is taken as stored.
  set_location(RegistryHive::local_machine, platform::kRegExpandSz, platform::registry_string_bytes(machine));
  struct Case {
    std::uint32_t type;
    std::vector<std::byte> data;
  };
  // Each case gives the user hive a value to pass over: a missing folder, a DWORD, an unexpanded
  // variable naming no entry, spaces that trim to empty, and empty binary data.
  for (const auto& c : {Case{platform::kRegSz, platform::registry_string_bytes((root_.path() / "missing").string())},
                        Case{platform::kRegDword, platform::registry_dword_bytes(7)},
                        Case{platform::kRegExpandSz, platform::registry_string_bytes("%LOCALAPPDATA%/Quillon Tarnwick")},
                        Case{platform::kRegSz, platform::registry_string_bytes("  ")},
                        Case{platform::kRegBinary, {}}}) {
    set_location(RegistryHive::current_user, c.type, c.data);
    EXPECT_EQ(proposed(), machine) << c.type;
  }
  // A multi-string counts with its strings joined by line feeds.
  const auto joined = folder("a\nb");
  // Joined by a line feed, the two strings give "<root>/a\nb", the folder created just above.
  const std::vector<std::string> parts{(root_.path() / "a").string(), "b"};
  set_location(RegistryHive::current_user, platform::kRegMultiSz, platform::registry_multi_string_bytes(parts));
  EXPECT_EQ(proposed(), joined);
  // A denied key is passed over like a missing one.
  ASSERT_TRUE(registry_.set_key_denied(RegistryHive::current_user, RegistryView::bits64, kUninstallKey, true));
  EXPECT_EQ(proposed(), machine);
}

TEST_F(DefaultInstallPath, UnknownDataFolderIsTheFailure) {
  // The callback's error message becomes the whole failure text.
  auto answer = default_install_path({}, registry_, [] { return std::expected<std::filesystem::path, base::Error>(base::fail("no home")); });
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "no home");
}

TEST(InstallFolder, PickedFolderGetsTheProductName) {
  struct Case {
    std::string picked, folder;
  };
  // "/" and "/opt/" already end with a slash, so none is added; "/a/MyQuillon Tarnwick" is kept
  // because only the text's end is compared.
  for (const auto& c : {Case{"/home/u/Tools", "/home/u/Tools/Quillon Tarnwick"}, Case{"/", "/Quillon Tarnwick"},
                        Case{"/opt/", "/opt/Quillon Tarnwick"}, Case{"/opt/Quillon Tarnwick", "/opt/Quillon Tarnwick"},
                        Case{"/a/QuillonTarnwick", "/a/QuillonTarnwick"}, Case{"/a/MyQuillon Tarnwick", "/a/MyQuillon Tarnwick"}}) {
    EXPECT_EQ(folder_for_choice(c.picked), c.folder);
  }
  EXPECT_EQ(launcher_program_in("/opt/q"), "/opt/q/orvalesk-launcher");
  EXPECT_EQ(launcher_program_in("/opt/q/"), "/opt/q/orvalesk-launcher");
}

TEST(InstallFolder, PickerStartsInTheParentWhenItExists) {
  test_support::TempDir dir;
  const auto base = dir.path().string();
  EXPECT_EQ(picker_start_folder(base + "/Quillon Tarnwick"), dir.path());
  EXPECT_EQ(picker_start_folder(base + "/Quillon Tarnwick/"), dir.path());
  // The root has no parent, so it is its own start folder.
  EXPECT_EQ(picker_start_folder("/"), std::filesystem::path("/"));
  // A missing parent yields nothing rather than a nearer existing ancestor.
  EXPECT_EQ(picker_start_folder(base + "/missing/Quillon Tarnwick"), std::nullopt);
  EXPECT_EQ(picker_start_folder("relative/Quillon Tarnwick"), std::nullopt);
  EXPECT_EQ(picker_start_folder(std::nullopt), std::nullopt);
}

TEST(InstallFolder, ElevationForSystemFoldersAndFoldersTheUserCannotWrite) {
  test_support::TempDir dir;
  const auto locked = dir.path() / "locked";
  std::filesystem::create_directories(locked / "inside");
  // Only the locked folder counts as unwritable, so each result shows which folder needs_elevation
  // asked about.
  const auto writable = [&](const std::filesystem::path& p) { return p != locked; };
  struct Case {
    std::string folder;
    bool root, elevate;
  };
  // Root never elevates. "//usr//x" matches once empty components are dropped, while "/optx/y" and
  // "/usrlocal" do not. A missing folder under locked is judged by locked, and an existing child
  // by itself.
  for (const auto& c : {Case{"/usr/local/Quillon Tarnwick", false, true}, Case{"/opt/Quillon Tarnwick", false, true},
                        Case{"/opt", false, true}, Case{"//usr//x", false, true}, Case{"/opt/x", true, false},
                        Case{"/optx/y", false, false}, Case{"/usrlocal", false, false},
                        Case{(dir.path() / "free/a/b").string(), false, false},
                        Case{locked.string(), false, true}, Case{(locked / "new/deeper").string(), false, true},
                        Case{(locked / "new/deeper").string(), true, false},
                        Case{(locked / "inside").string(), false, false}}) {
    EXPECT_EQ(needs_elevation(c.folder, c.root, writable), c.elevate) << c.folder << " root " << c.root;
  }
}

}  // namespace
}  // namespace installer
