/*
 * Checks the reading rules through real files: accepted object and array forms, a list of rejected
 * contents that all yield the same message, and the missing-file and dangling-link cases that
 * yield defaults. It also covers refusal of anything but a regular file within a time limit, and
 * the size cap checked before parsing. Default-folder text with invalid UTF-8 is covered too. The
 * writer is pinned to exact bytes and escapes, read back to the same record, and refused on
 * invalid UTF-8.
 */
#include "launcher/settings/device_settings.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/answer_within.hpp"
#include "tests/support/odd_files.hpp"
#include "tests/support/temp_home.hpp"

namespace launcher::settings {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::TempDir;

// Every value differs from the defaults, so a default slipping into a loaded record would show.
const DeviceSettings kSample{"en-US", "maximized", "tray", "/d/apps", "/d/downloads", "/d/cache"};

TEST(LoadDeviceSettings, ValidFiles) {
  struct Case {
    std::string content;
    DeviceSettings expected;
  };
  // All six keys in member order without spaces, reused to build several cases.
  const std::string six =
      R"("language":"en-US","windowMode":"maximized","closeAction":"tray","installDirectory":"/d/apps",)"
      R"("downloadDirectory":"/d/downloads","resourceCacheDirectory":"/d/cache")";
  DeviceSettings prompt = kSample;
  prompt.close_action = "prompt";
  // Reading does not check values, so an unknown language and a relative folder load as written.
  DeviceSettings odd = kSample;
  odd.language = "fr-FR";
  odd.install_directory = "relative";
  // Accepted cases: surrounding whitespace, reversed key order, a missing closeAction becoming
  // "prompt", unknown keys of any JSON type skipped, and the six-string array form.
  const Case cases[] = {
      {"{" + six + "}", kSample},
      {" \t\r\n{" + six + "}\n\r\t ", kSample},
      {R"({"resourceCacheDirectory":"/d/cache","downloadDirectory":"/d/downloads","installDirectory":"/d/apps",)"
       R"("closeAction":"tray","windowMode":"maximized","language":"en-US"})",
       kSample},
      {R"({"language":"en-US","windowMode":"maximized","installDirectory":"/d/apps",)"
       R"("downloadDirectory":"/d/downloads","resourceCacheDirectory":"/d/cache"})",
       prompt},
      {"{" + six + R"(,"theme":null,"extra":{"a":[1,2]},"more":1.5})", kSample},
      {R"(["en-US","maximized","tray","/d/apps","/d/downloads","/d/cache"])", kSample},
      {R"({"language":"fr-FR","windowMode":"maximized","closeAction":"tray","installDirectory":"relative",)"
       R"("downloadDirectory":"/d/downloads","resourceCacheDirectory":"/d/cache"})",
       odd},
  };
  TempDir dir;
  for (const auto& c : cases) {
    test_support::write_file(dir.path() / "device-settings.json", c.content);
    auto loaded = load_device_settings(dir.path() / "device-settings.json", dir.path());
    ASSERT_TRUE(loaded) << c.content << ": " << loaded.error();
    EXPECT_EQ(*loaded, c.expected) << c.content;
  }
}

TEST(LoadDeviceSettings, InvalidFiles) {
  const std::string six =
      R"("language":"en-US","windowMode":"maximized","closeAction":"tray","installDirectory":"/d/apps",)"
      R"("downloadDirectory":"/d/downloads","resourceCacheDirectory":"/d/cache")";
  // Rejected cases: empty or blank text, a leading byte-order mark, trailing text or a second
  // value, and a repeated key. A null closeAction is refused too, since optional means absent, not
  // null. Other rejections are wrong types, a missing required key, arrays of five, seven or
  // non-string items, a bare string, null, truncation and an invalid byte inside a string.
  const std::string cases[] = {
      "",
      "   ",
      "\xEF\xBB\xBF{" + six + "}",
      "{" + six + "} x",
      "{" + six + "}{}",
      "{" + six + R"(,"language":"zh-CN"})",
      "{" + six + R"(,"closeAction":"exit"})",
      R"({"language":null,"windowMode":"maximized","closeAction":"tray","installDirectory":"/d/apps",)"
      R"("downloadDirectory":"/d/downloads","resourceCacheDirectory":"/d/cache"})",
      R"({"language":"en-US","windowMode":"maximized","closeAction":null,"installDirectory":"/d/apps",)"
      R"("downloadDirectory":"/d/downloads","resourceCacheDirectory":"/d/cache"})",
      R"({"language":"en-US","windowMode":1,"closeAction":"tray","installDirectory":"/d/apps",)"
      R"("downloadDirectory":"/d/downloads","resourceCacheDirectory":"/d/cache"})",
      R"({"language":"en-US","windowMode":"maximized","closeAction":"tray",)"
      R"("downloadDirectory":"/d/downloads","resourceCacheDirectory":"/d/cache"})",
      "{}",
      R"(["en-US","maximized","tray","/d/apps","/d/downloads"])",
      R"(["en-US","maximized","tray","/d/apps","/d/downloads","/d/cache","x"])",
      R"(["en-US","maximized","tray","/d/apps","/d/downloads",7])",
      R"("en-US")",
      "null",
      "{" + six,
      "{\"language\":\"\xFF\"}",
  };
  TempDir dir;
  const auto file = dir.path() / "device-settings.json";
  for (const auto& content : cases) {
    test_support::write_file(file, content);
    auto loaded = load_device_settings(file, dir.path());
    ASSERT_FALSE(loaded) << content;
    // Every rejection gives the same message with the path, and no detail of the problem.
    EXPECT_EQ(loaded.error(), "本机设置文件无效。：" + file.string()) << content;
  }
}

TEST(LoadDeviceSettings, MissingFileGivesDefaultsAndWritesNothing) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  auto loaded = load_device_settings(data / "device-settings.json", data);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, (DeviceSettings{"zh-CN", "windowed", "prompt", (data / "applications").string(),
                                     (data / "downloads").string(), (data / "resources").string()}));
  // Defaults are computed without touching the disk, and the data folder stays uncreated.
  EXPECT_FALSE(fs::exists(data));
}

TEST(LoadDeviceSettings, ALinkThatLeadsNowhereIsNoFile) {
  TempDir dir;
  // A link to nothing counts as no file, giving the defaults rather than an unreadable error.
  fs::create_symlink(dir.path() / "missing", dir.path() / "device-settings.json");
  EXPECT_EQ(load_device_settings(dir.path() / "device-settings.json", dir.path()), default_device_settings(dir.path()));
}

// Whatever stands at the name but a regular file is refused at once, naming the file, and kept: a FIFO
// never holds the reader, /dev/zero never fills its memory, and none of them reads as "no settings".
TEST(LoadDeviceSettings, AnythingButARegularFileIsUnreadableAtOnce) {
  for (const auto kind : test_support::kOddEntries) {
    TempDir dir;
    const auto file = dir.path() / "device-settings.json";
    test_support::place_odd_entry(file, kind);
    const test_support::WithoutDacOverride as_a_user;
    // answer_within yields no value when the load takes longer than ten seconds, which is reported
    // as "no answer".
    const auto loaded =
        test_support::answer_within(10s, [file, data = dir.path()] { return load_device_settings(file, data); });
    ASSERT_TRUE(loaded) << odd_entry_name(kind) << ": no answer";
    EXPECT_EQ(*loaded, std::unexpected("无法读取本机设置。：" + file.string())) << odd_entry_name(kind);
    EXPECT_TRUE(test_support::odd_entry_still_there(file, kind)) << odd_entry_name(kind);
  }
  TempDir dir;
  const auto large = dir.path() / "device-settings.json";
  // One byte past 1 MiB of spaces gives the unreadable message rather than the invalid one, so the
  // size cap applies before any parsing.
  test_support::write_file(large, std::string((1 << 20) + 1, ' '));
  EXPECT_EQ(load_device_settings(large, dir.path()), std::unexpected("无法读取本机设置。：" + large.string()));
}

TEST(DefaultDeviceSettings, ReplacesInvalidUtf8InTheDataFolder) {
  // The incomplete sequence and the stray byte each become one replacement character, and the
  // folder names are appended after that.
  const auto defaults = default_device_settings(fs::path("/home/\xE6\xB8/data\xFF"));
  EXPECT_EQ(defaults.install_directory, "/home/\xEF\xBF\xBD/data\xEF\xBF\xBD/applications");
}

TEST(WriteDeviceSettingsJson, ExactBytes) {
  const DeviceSettings settings{"zh-CN",           "windowed",        "say \"hi\"\n\x01",
                                "C:\\Games\\课程", "/home/用户/下载", "/cache/a/b"};
  auto bytes = write_device_settings_json(settings);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes,
            "{\n"
            "  \"language\": \"zh-CN\",\n"
            "  \"windowMode\": \"windowed\",\n"
            "  \"closeAction\": \"say \\\"hi\\\"\\n\\u0001\",\n"
            "  \"installDirectory\": \"C:\\\\Games\\\\课程\",\n"
            "  \"downloadDirectory\": \"/home/用户/下载\",\n"
            "  \"resourceCacheDirectory\": \"/cache/a/b\"\n"
            "}");
  // What is written reads back to the same record.
  TempDir dir;
  test_support::write_file(dir.path() / "s.json", *bytes);
  // The written bytes load back to an equal record, close action included.
  EXPECT_EQ(load_device_settings(dir.path() / "s.json", dir.path()), settings);
}

TEST(WriteDeviceSettingsJson, RefusesInvalidUtf8) {
  DeviceSettings settings = kSample;
  // An invalid byte in any member makes the whole write fail.
  settings.download_directory = "/d/\xFF";
  EXPECT_FALSE(write_device_settings_json(settings));
}

}  // namespace
}  // namespace launcher::settings
