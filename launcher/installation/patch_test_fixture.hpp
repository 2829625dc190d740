// Shared by the patch and rollback tests: an installed version 1.0 on disk (with an uninstaller and its .dat),
// registered, and in a real database, the file lists of 1.0 and 2.0, a "patch" for the test patch tool, a copy of that
// tool, and helpers that read a folder back as path -> (content, mode).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <set>

#include "base/sha256.hpp"
#include "launcher/installation/direct_patch.hpp"
#include "launcher/installation/inno_registration.hpp"
#include "launcher/installation/installation_record.hpp"
#include "launcher/installation/rollback_metadata.hpp"
#include "launcher/installation/work_area.hpp"
#include "launcher/store/local_database.hpp"
#include "platform/file.hpp"
#include "tests/support/temp_home.hpp"

namespace launcher::installation::testing {

namespace fs = std::filesystem;

// The content and permission bits a test expects for one file. The defaulted == compares both, so
// two trees that differ only in a mode are unequal.
struct File {
  std::string content;
  unsigned mode = 0644;
  bool operator==(const File&) const = default;
};
using Tree = std::map<std::string, File>;

// Every file the two versions share differs in content. data/old.txt exists only in 1.0, and
// data/new.txt exists only in 2.0 with the non-default mode 0600. A 1.0 to 2.0 patch therefore
// changes, removes and adds files.
inline const Tree kVersion1 = {{"bin/game", {"#!/bin/sh\necho one\n", 0755}},
                               {"data/level.bin", {"level one", 0644}},
                               {"data/old.txt", {"only in one", 0644}}};
inline const Tree kVersion2 = {{"bin/game", {"#!/bin/sh\necho two\n", 0755}},
                               {"data/level.bin", {"level two, longer", 0644}},
                               {"data/new.txt", {"only in two", 0600}}};
// The uninstaller and its data, beside every version in the install folder.
inline const Tree kSupport = {{"unins000.exe", {"uninstaller", 0755}}, {"unins000.dat", {"uninstall data", 0644}}};

// Takes the tree by value and merges kSupport into the copy. map::insert keeps an entry that is
// already there, so a tree that already names unins000.exe keeps its own file.
inline Tree with_support(Tree tree) {
  tree.insert(kSupport.begin(), kSupport.end());
  return tree;
}

// Every file below `folder` (links and folders not listed).
inline Tree read_tree(const fs::path& folder) {
  Tree tree;
  std::error_code error;
  // The error_code overloads end the walk quietly at the first error. A missing folder gives an
  // empty tree rather than a throw.
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    // Folders and other entries that are not regular files get no entry.
    if (!it->is_regular_file()) continue;
    struct stat info {};
    ::stat(it->path().c_str(), &info);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits, so a 0755 file reads back as 0755. The key is the path relative to `folder`,
    // for example "bin/game", matching the keys of kVersion1.
    tree[fs::relative(it->path(), folder).string()] = {test_support::read_file(it->path()), info.st_mode & 07777u};
  }
  return tree;
}

inline void write_tree(const fs::path& folder, const Tree& tree) {
  for (const auto& [path, file] : tree) {
    // chmod runs after the write, so the file ends with exactly the listed mode; chmod is not
    // subject to the umask.
    test_support::write_file(folder / path, file.content);
    ::chmod((folder / path).c_str(), file.mode);
  }
}

// Uses 1 as the leading field. Each entry holds a path, its byte size and the hex SHA-256 of its
// content, in the map's path order. Modes are not part of the manifest.
inline FilesManifest manifest_of(const std::string& version, const Tree& tree) {
  FilesManifest manifest{1, version, {}};
  for (const auto& [path, file] : tree) manifest.files.push_back({path, file.content.size(), base::sha256_hex(file.content)});
  return manifest;
}

// The test tool's patch that writes `tree`, with "copy" lines for files the same in `base`.
inline std::string fake_patch(const Tree& base, const Tree& tree) {
  std::string patch;
  // Only `tree` is walked, so a file present only in `base` (data/old.txt) gets no line at all.
  for (const auto& [path, file] : tree) {
    const auto old = base.find(path);
    // A file equal in both content and mode is copied. Any other file, new or changed, is written
    // out in full.
    if (old != base.end() && old->second == file) {
      patch += "copy " + path + "\n";
      continue;
    }
    char mode[8];
    // The mode is written in octal without a prefix: 0755 becomes "755", and 0600 becomes "600".
    // Eight bytes hold up to 07777 and the NUL.
    std::snprintf(mode, sizeof mode, "%o", file.mode);
    std::string hex;
    // Each byte becomes two lowercase hex digits, high nibble first. For example "on" becomes
    // "6f6e".
    for (unsigned char c : file.content) {
      static constexpr char kDigits[] = "0123456789abcdef";
      hex += kDigits[c >> 4];
      hex += kDigits[c & 15];
    }
    // Each line reads "<mode> <path> <hex>". For example, data/new.txt gives "600 data/new.txt "
    // followed by its content in hex.
    patch += std::string(mode) + " " + path + " " + hex + "\n";
  }
  return patch;
}

// An in-memory SQLite database with foreign keys on, migrated to the current schema. Each step is
// checked with EXPECT_TRUE, so a failure is reported on the calling test.
inline std::shared_ptr<store::LocalStore> make_store() {
  auto db = base::sqlite::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  EXPECT_TRUE(db);
  EXPECT_TRUE(db->exec("PRAGMA foreign_keys = ON"));
  EXPECT_TRUE(store::migrate_local_database(*db, store::kLocalDbSchemaVersion));
  return std::make_shared<store::LocalStore>(std::move(*db));
}

// ASSERT_TRUE in a void helper returns only from this helper, not from the calling test. The
// failure message is the database's error text.
inline void exec(store::LocalStore& store, std::string_view sql) {
  auto done = store.with_connection([&](base::sqlite::Connection& db) { return db.exec(sql); });
  ASSERT_TRUE(done) << done.error().message;
}

// The text of an I/O error met at `where`, a path that may start with a fixture's folder as
// PatchFixture::with_folders() names them.
inline std::string io_error_at(std::string_view where) {
  // This is the text of an OS error for std::errc::io_error, then a separator, then `where`. Tests
  // use it to compare whole messages.
  return InstallationError::os(std::make_error_code(std::errc::io_error)).text() + "：" + std::string(where);
}

// A TEMP trigger lasts as long as the store's single in-memory connection. Run through exec_sql,
// it makes every later UPDATE of installations abort with 'record save refused'.
inline constexpr const char* kFailRecordSave =
    "CREATE TEMP TRIGGER fail_save BEFORE UPDATE ON installations BEGIN SELECT RAISE(ABORT, 'record save refused'); END";

class PatchFixture {
 public:
  // Members are initialised before this body runs. The body writes 1.0 with its support files into
  // the install folder, then saves a record for 1.0 at `location`. It then registers the uninstall
  // key "{Game One}_is1" in the current user's 64-bit view, copies the tool and writes the 1.0 to
  // 2.0 patch and both manifests into downloads.
  PatchFixture() {
    fs::create_directories(install);
    write_tree(install, with_support(kVersion1));
    services::InstallationRecord record{"game-1", "rel-1", "1.0", location, "bin\\game", "{Game One}", 100, {}};
    // The verified files come from kVersion1 alone, so the record never lists unins000.exe or
    // unins000.dat.
    record.verified_files = files_manifest_entry_to_verified_file(manifest_of("1.0", kVersion1).files);
    EXPECT_TRUE(save_installation_record(*store, record));
    auto key = registry->create_key(platform::RegistryHive::current_user, platform::RegistryView::bits64,
                                    std::string(kUninstallKeyPath) + "\\{Game One}_is1");
    EXPECT_TRUE(key);
    for (const auto& [name, value] : {std::pair<std::string, std::string>{"InstallLocation", location},
                                      {"DisplayVersion", "1.0"},
                                      {"UninstallString", "\"" + (install / "unins000.exe").string() + "\""}}) {
      EXPECT_TRUE(key->set_value(name, platform::kRegSz, platform::registry_string_bytes(value)));
    }
    fs::create_directories(dir.path() / "tool");
    // The copy keeps the source's mode, so the copied tool stays runnable as it was.
    EXPECT_TRUE(platform::copy_file_keeping_mode(FAKE_PATCH_TOOL_PROGRAM, tool));
    write_download("patch", fake_patch(kVersion1, kVersion2));
    write_download("base.json", files_json(manifest_of("1.0", kVersion1)));
    write_download("target.json", files_json(manifest_of("2.0", kVersion2)));
  }

  static std::string files_json(const FilesManifest& manifest) { return files_manifest_to_json(manifest).dump(); }

  void write_download(const std::string& name, const std::string& content) {
    test_support::write_file(dir.path() / "downloads" / name, content);
  }
  fs::path download(const std::string& name) const { return dir.path() / "downloads" / name; }
  // The result is dereferenced unchecked, so the file must exist and be readable.
  std::string digest(const fs::path& path) const { return *platform::sha256_file_hex(path); }

  // The tool's behaviour for the next run ("exit 3", "hold <path>", "version <text>").
  void plan(const std::string& lines) const { test_support::write_file(tool.string() + ".plan", lines); }

  // Sizes and digests are read from the downloads and the tool at call time. A download rewritten
  // before job() is picked up; one rewritten afterwards no longer matches the job.
  DirectPatchJob job() const {
    DirectPatchJob job;
    job.game_id = "game-1";
    job.release_id = "rel-2";
    job.target_version = "2.0";
    job.base_version = "1.0";
    job.patch_format = "hdiffpatch-wd-v5";
    job.tool_version = "5.1.1";
    job.patch_file = download("patch");
    job.patch_sha256 = digest(job.patch_file);
    job.patch_size = fs::file_size(job.patch_file);
    job.base_files_file = download("base.json");
    job.base_files_sha256 = digest(job.base_files_file);
    job.target_files_file = download("target.json");
    job.target_files_sha256 = digest(job.target_files_file);
    job.tool_path = tool;
    job.tool_size = fs::file_size(tool);
    job.tool_sha256 = digest(tool);
    job.support_files = {install / "unins000.exe", install / "unins000.dat"};
    // Ten times a non-empty patch always exceeds the patch size.
    job.full_size = job.patch_size * 10;
    job.store = store.get();
    // The clock is fixed at 5000 s after the epoch, so times the job stores are predictable.
    job.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(5000)); };
    return job;
  }

  void exec_sql(std::string_view sql) const { exec(*store, sql); }
  // `text` with this fixture's folders in place of "<area>" (the work area) and "<install>".
  std::string with_folders(std::string text) const {
    // "<area>" is replaced before "<install>". Each search resumes at the start of the text just
    // inserted.
    for (const auto& [mark, path] : {std::pair{std::string("<area>"), area()}, {std::string("<install>"), install}}) {
      for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
        text.replace(at, mark.size(), path.string());
      }
    }
    return text;
  }
  // Dereferenced twice: the load must succeed and must find a record for game-1.
  services::InstallationRecord record() const { return **load_installation_record(*store, "game-1"); }
  fs::path area() const { return *patch_workspace_path(location, "game-1"); }
  Tree installed() const { return read_tree(install); }
  Tree rolled_back() const { return read_tree(area() / "rollback"); }
  // The work area's entries other than the marker.
  std::set<std::string> area_entries() const {
    std::set<std::string> names;
    std::error_code error;
    // A missing work area leaves the set empty.
    for (const auto& entry : fs::directory_iterator(area(), error)) names.insert(entry.path().filename());
    names.erase(".launcher-workspace");
    return names;
  }

  // dir is declared first because the members after it build their paths from it. Members are
  // initialised in declaration order, so moving dir below them would use it before it exists.
  test_support::TempDir dir;
  fs::path install = dir.path() / "apps" / "game-1";
  // The trailing "/" is one that path_components ignores.
  std::string location = install.string() + "/";  // as a registration may spell it
  fs::path tool = dir.path() / "tool" / "hpatchz";
  // The fixture owns the store, so the raw pointer that job() hands out is valid while the fixture
  // lives.
  std::shared_ptr<store::LocalStore> store = make_store();
  // The application's registration, as its installer wrote it.
  std::shared_ptr<const platform::Registry> registry = std::make_shared<const platform::Registry>(
      platform::RegistryRoots{dir.path() / "registry" / "user", dir.path() / "registry" / "machine"});
};

}  // namespace launcher::installation::testing
