/*
 * Tests the work area functions against real folders in a temporary directory: how the path is
 * formed, how the marker is checked, how an area is made and removed, and how the rollback folder
 * is discarded. The Area and KeptVersion fixtures build folders on disk. A FileOps made from
 * fail_nth_change, fail_nth_call or a callback makes a chosen file operation fail, or changes the
 * disk just before it runs. Several loops cut an operation at change 1, 2, and so on until a run
 * succeeds, and check that the next operation accepts each state left behind.
 */
#include "launcher/installation/work_area.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>

#include "base/sha256.hpp"
#include "launcher/installation/direct_patch.hpp"
#include "launcher/installation/rollback_metadata.hpp"
#include "tests/support/temp_home.hpp"

namespace launcher::installation {
namespace {

namespace fs = std::filesystem;

// Computes the expected folder name on its own terms, the prefix plus the first 24 hex digits of
// the game id's SHA-256, so that the tests check the rule itself rather than patch_workspace_path
// against itself.
std::string area_name(std::string_view game_id) { return ".launcher-update-" + base::sha256_hex(game_id).substr(0, 24); }

TEST(PatchWorkspacePath, SitsBesideTheInstallFolderNamedAfterTheGame) {
  struct Case {
    const char* folder;
    const char* game;
    const char* expected;  // nullptr: the error below
    // Only read when expected is nullptr; the cases that succeed leave it empty.
    std::string_view error;
  };
  const std::string area = area_name("game-1");
  // The first four cases expect the same parent "/apps/" for a trailing separator, a doubled one
  // and a trailing ".", and "/" for a folder at the root. "/" and "" have no parent. "game 1" and
  // "game/1" fail because a space and "/" are outside letters, digits and "-_.:".
  for (const auto& c : {Case{"/apps/game-1", "game-1", "/apps/", {}}, Case{"/apps/game-1/", "game-1", "/apps/", {}},
                        Case{"/apps//game-1/.", "game-1", "/apps/", {}}, Case{"/game-1", "game-1", "/", {}},
                        Case{"/", "game-1", nullptr, kInstallFolderWithoutParent},
                        Case{"", "game-1", nullptr, kInstallFolderWithoutParent},
                        Case{"/apps/game-1", "", nullptr, kWorkAreaGameIdInvalid},
                        Case{"/apps/game-1", "game 1", nullptr, kWorkAreaGameIdInvalid},
                        Case{"/apps/game-1", "game/1", nullptr, kWorkAreaGameIdInvalid}}) {
    auto path = patch_workspace_path(c.folder, c.game);
    if (c.expected == nullptr) {
      ASSERT_FALSE(path) << c.folder << " " << c.game;
      EXPECT_EQ(path.error().text(), c.error);
    } else {
      ASSERT_TRUE(path) << c.folder;
      // The expected strings end in a separator, so plain concatenation, for example "/apps/" +
      // area, gives the full path.
      EXPECT_EQ(*path, fs::path(std::string(c.expected) + area)) << c.folder;
    }
  }
  // Both the folder and the game differ here, so this only shows that the two areas do not
  // collide.
  EXPECT_NE(*patch_workspace_path("/apps/a", "game-1"), *patch_workspace_path("/apps/b", "game-2"));
}

// dir is declared before path, so path's initializer can use dir.path(). The constructor makes the
// folder but writes no marker, and mark() writes raw text, so tests can plant malformed markers.
struct Area {
  test_support::TempDir dir;
  fs::path path = dir.path() / "area";
  Area() { fs::create_directories(path); }
  void mark(std::string_view text) { test_support::write_file(path / ".launcher-workspace", text); }
};

TEST(CheckWorkspaceMarker, AcceptsOnlyAPlainFolderMarkedForTheGame) {
  {
    Area area;
    area.mark("launcher-update-v1\ngame-1\n");
    EXPECT_TRUE(check_workspace_marker(area.path, "game-1"));
    // "launcher-update-v1\ngame-1\n" is 26 bytes, and game-2's marker text is also 26 bytes. The
    // stored marker is therefore not longer, and the mismatch comes without the "：" and path
    // suffix.
    auto other = check_workspace_marker(area.path, "game-2");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().text(), kWorkAreaOwnerMismatch);
    EXPECT_EQ(other.error().kind, InstallationError::Kind::unrecoverable);
  }
  {
    Area area;
    // With CRLF the marker is 28 bytes, 2 past game-1's 26, so the refusal names the marker's
    // path.
    area.mark("launcher-update-v1\r\ngame-1\r\n");
    // Longer than the marker's text, so past its bound: named, as the user must find it.
    EXPECT_EQ(check_workspace_marker(area.path, "game-1").error().text(),
              std::string(kWorkAreaOwnerMismatch) + "：" + (area.path / ".launcher-workspace").string());
  }
  {
    Area area;
    auto missing = check_workspace_marker(area.path, "game-1");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, InstallationError::Kind::os) << "a missing marker is the system's error";
    // A folder at the marker's name is rejected by its type, not by its content.
    fs::create_directory(area.path / ".launcher-workspace");
    EXPECT_EQ(check_workspace_marker(area.path, "game-1").error().text(),
              std::string(kWorkAreaMarkerInvalid) + "：" + (area.path / ".launcher-workspace").string());
  }
  {
    Area area;
    // A check that opened this FIFO for a blocking read would hang the test. The expected os error
    // with the text "Not a regular file" shows that the type is refused first.
    ASSERT_EQ(::mkfifo((area.path / ".launcher-workspace").c_str(), 0600), 0);
    auto fifo = check_workspace_marker(area.path, "game-1");
    ASSERT_FALSE(fifo) << "a FIFO is never read";
    EXPECT_EQ(fifo.error().kind, InstallationError::Kind::os);
    EXPECT_EQ(fifo.error().text(), "Not a regular file：" + (area.path / ".launcher-workspace").string());
  }
  {
    Area area;
    area.mark("launcher-update-v1\ngame-1\n");
    const fs::path link = area.dir.path() / "link";
    // The link's target is a correctly marked area, yet a check made through the link is refused
    // by the link's type.
    fs::create_directory_symlink(area.path, link);
    EXPECT_EQ(check_workspace_marker(link, "game-1").error().text(),
              std::string(kWorkAreaTypeUnsafe) + "：" + link.string());
  }
}

// The pages offer a rollback only where it would read its data: not through a link at their name, nor past
// their bound, nor from anything but a regular file.
TEST(RollbackDataPresent, LooksAtTheDataAsARollbackReadsThem) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& data)> place;
    bool present;
  };
  // Positional fields; install_location is replaced for each case below so that the area lands in
  // that case's TempDir.
  const services::InstallationRecord kept{"game-1", "rel-1", "1.0", "/apps/game-1", "bin/game", "{Game One}", 1, {}};
  // ASSERT_TRUE inside a lambda only returns from the lambda, so a failed write surfaces as a
  // failure in this case.
  const auto write_data = [&](const fs::path& folder) { ASSERT_TRUE(write_rollback_metadata(folder, kept, {1, "1.0", {}})); };
  for (const auto& c : {
           Case{"rollback data", [&](const fs::path& data) { write_data(data.parent_path()); }, true},
           Case{"a link to rollback data",
                [&](const fs::path& data) {
                  // Valid data is written one level up, in the area folder itself, with a link at
                  // the rollback name pointing to it. Code that follows links would find good data
                  // there, and both checks are expected to say false.
                  write_data(data.parent_path().parent_path());
                  fs::create_symlink(data.parent_path().parent_path() / data.filename(), data);
                },
                false},
           Case{"a file past the bound",
                [](const fs::path& data) {
                  test_support::write_file(data, "");
                  // One byte past kMaxRollbackMetadataBytes (the extra bytes are zeros), so the
                  // size alone must decide.
                  fs::resize_file(data, kMaxRollbackMetadataBytes + 1);
                },
                false},
           Case{"a FIFO", [](const fs::path& data) { ASSERT_EQ(::mkfifo(data.c_str(), 0600), 0); }, false},
       }) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    services::InstallationRecord record = kept;
    record.install_location = (dir.path() / "apps/game-1").string();
    const fs::path data = dir.path() / "apps" / area_name("game-1") / "rollback" / ".launcher-rollback.json";
    fs::create_directories(data.parent_path());
    c.place(data);
    EXPECT_EQ(rollback_data_present(record), c.present);
    // rollback_data_present must agree with what read_rollback_metadata would actually read at
    // that path.
    EXPECT_EQ(read_rollback_metadata(data).has_value(), c.present);
  }
}

TEST(RemovePatchWorkspace, RemovesOnlyAMarkedAreaWithoutLinks) {
  test_support::TempDir dir;
  services::InstallationRecord record;
  record.game_id = "game-1";
  // The trailing "/" on the install location still places the area under "apps".
  record.install_location = (dir.path() / "apps/game-1/").string();
  const fs::path area = dir.path() / "apps" / area_name("game-1");
  EXPECT_TRUE(remove_patch_workspace(record)) << "no work area is nothing to do";
  fs::path pending = area;
  pending += ".tmp";
  // Only the pending ".tmp" folder exists, holding the game's marker, so removal takes it as an
  // interrupted creation.
  test_support::write_file(pending / ".launcher-workspace", work_area_marker_text("game-1"));
  EXPECT_TRUE(remove_patch_workspace(record));
  EXPECT_FALSE(fs::exists(pending)) << "an interrupted creation goes with the installation";

  test_support::write_file(area / ".launcher-workspace", work_area_marker_text("game-1"));
  test_support::write_file(area / "rollback/.launcher-rollback.json", "{}");
  test_support::write_file(dir.path() / "outside/keep.txt", "keep");
  // The link points outside the area; the checks must refuse it before any deletion, or
  // outside/keep.txt would be at risk.
  fs::create_directory_symlink(dir.path() / "outside", area / "rollback/link");
  auto refused = remove_patch_workspace(record);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "受管目录不允许符号链接或联接点：" + (area / "rollback/link").string());
  EXPECT_TRUE(fs::exists(area / "rollback/.launcher-rollback.json")) << "nothing is removed before the checks pass";

  fs::remove(area / "rollback/link");
  // "{}" is not parsed here: a regular file within the bound is enough for rollback_data_present.
  EXPECT_TRUE(rollback_data_present(record));
  // A removal cut short at any change leaves the area with its marker, or none, and never rollback data
  // beside part of their version; the next one finishes.
  test_support::write_file(area / ".launcher-switch.json", "{}");
  test_support::write_file(area / "rollback/data.bin", "version");
  const services::InstallationRecord kept{"game-1", "rel-1", "1.0", record.install_location, "bin/game", "{Game One}", 1, {}};
  // data.bin's recorded size 7 is the length of "version", so the rollback data prove it.
  ASSERT_TRUE(write_rollback_metadata(area / "rollback", kept, {1, "1.0", {{"data.bin", 7, base::sha256_hex("version")}}}));
  test_support::write_file(area / "staging/data.bin", "version");
  // The loop reuses one area, so each run starts from what the previous cut left and must make
  // progress; it ends at the first run that succeeds.
  for (int n = 1;; ++n) {
    const auto cut = remove_patch_workspace(record, FileOps(fail_nth_change(n)));
    if (cut) break;
    // Invariant after every cut: either the area still has its marker or it is gone entirely.
    EXPECT_TRUE(fs::exists(area / ".launcher-workspace") || !fs::exists(area)) << n << ": no area without its marker";
    // Rollback data may only still be offered while the version they describe is whole.
    if (rollback_data_present(record)) {
      EXPECT_TRUE(fs::exists(area / "rollback/data.bin")) << n << ": rollback data beside part of their version";
    }
  }
  EXPECT_FALSE(fs::exists(area));
  test_support::write_file(area / ".launcher-workspace", work_area_marker_text("game-1"));
  // A fresh area whose "{}" data the rollback reader cannot read; removal must still succeed,
  // leaving nothing and offering no rollback.
  test_support::write_file(area / "rollback/.launcher-rollback.json", "{}");
  EXPECT_TRUE(rollback_data_present(record));
  ASSERT_TRUE(remove_patch_workspace(record));
  EXPECT_FALSE(fs::exists(area));
  EXPECT_FALSE(rollback_data_present(record));
  // The link removed at 311 pointed here; nothing outside the area may have been touched.
  EXPECT_EQ(test_support::read_file(dir.path() / "outside/keep.txt"), "keep");
}

TEST(RemovePatchWorkspace, ACutAnywhereLeavesAnAreaTheNextOperationTakesOrFinishes) {
  // Each n uses a fresh TempDir, so every cut point is tested from the same start.
  for (int n = 1;; ++n) {
    test_support::TempDir dir;
    services::InstallationRecord record;
    record.game_id = "game-1";
    record.install_location = (dir.path() / "apps/game-1").string();
    const fs::path area = dir.path() / "apps" / area_name("game-1");
    test_support::write_file(area / ".launcher-workspace", work_area_marker_text("game-1"));
    test_support::write_file(area / "rollback/.launcher-rollback.json", "{}");
    test_support::write_file(area / "staging/data.bin", "version");
    if (remove_patch_workspace(record, FileOps(fail_nth_change(n)))) {
      EXPECT_FALSE(fs::exists(area));
      EXPECT_FALSE(fs::exists(area.string() + ".tmp"));
      break;
    }
    const std::string what = "cut at change " + std::to_string(n);
    // Even cuts are followed by a creation and odd ones by a removal, so over the loop both
    // successors meet leftovers from most cut points.
    if (n % 2 == 0) {
      auto next = ensure_patch_workspace(record.install_location, "game-1");
      ASSERT_TRUE(next) << what << ": " << next.error().text();
      EXPECT_EQ(test_support::read_file(area / ".launcher-workspace"), work_area_marker_text("game-1")) << what;
    } else {
      auto next = remove_patch_workspace(record);
      ASSERT_TRUE(next) << what << ": " << next.error().text();
      EXPECT_FALSE(fs::exists(area)) << what;
    }
    EXPECT_FALSE(fs::exists(area.string() + ".tmp")) << what;
  }
  // An empty work area without its marker, as a removal cut short between the two used to leave.
  for (const bool creating : {true, false}) {
    test_support::TempDir dir;
    const std::string folder = (dir.path() / "apps/game-1").string();
    const fs::path area = dir.path() / "apps" / area_name("game-1");
    fs::create_directories(area);
    services::InstallationRecord record;
    record.game_id = "game-1";
    record.install_location = folder;
    if (creating) {
      auto made = ensure_patch_workspace(folder, "game-1");
      ASSERT_TRUE(made) << made.error().text();
      EXPECT_EQ(test_support::read_file(area / ".launcher-workspace"), work_area_marker_text("game-1"));
    } else {
      ASSERT_TRUE(remove_patch_workspace(record));
      EXPECT_FALSE(fs::exists(area));
    }
  }
}

// A work area whose rollback folder keeps version 1.0 of game-1 (its files, the uninstaller's and its rollback
// data) beside the install folder.
struct KeptVersion {
  test_support::TempDir dir;
  fs::path install = dir.path() / "apps/game-1";
  fs::path area = dir.path() / "apps" / area_name("game-1");
  fs::path rollback = area / "rollback";
  // Positional record for version 1.0 with install_location pointing at the install folder, which
  // this fixture never creates.
  services::InstallationRecord record{"game-1", "rel-1", "1.0", install.string(), "bin/game", "{Game One}", 100, {}};

  KeptVersion() {
    test_support::write_file(area / ".launcher-workspace", work_area_marker_text("game-1"));
    FilesManifest files{1, "1.0", {}};
    // "game" is 4 bytes and "level" is 5; these sizes and hashes go into the manifest written as
    // rollback data.
    for (const auto& [path, content] : {std::pair{"bin/game", "game"}, {"data/level.bin", "level"}}) {
      test_support::write_file(rollback / path, content);
      files.files.push_back({path, std::string_view(content).size(), base::sha256_hex(content)});
    }
    // Test 428 expects the discard to succeed with "UNINS001.MSG" present, so uninstaller names
    // are expected to match regardless of case.
    for (const char* name : {"unins000.exe", "unins000.dat", "UNINS001.MSG"}) test_support::write_file(rollback / name, "u");
    EXPECT_TRUE(write_rollback_metadata(rollback, record, files));
  }
  // Lists non-folder entries relative to folder. A missing folder sets error and gives an empty
  // set, which test 587 relies on for the install folder. Empty folders are not listed.
  std::set<std::string> files_below(const fs::path& folder) const {
    std::set<std::string> names;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         ++it) {
      if (!it->is_directory()) names.insert(fs::relative(it->path(), folder).string());
    }
    return names;
  }
};

// File operations that, when the removal of `file` is asked, first put a new file of `content` in its place:
// a file replaced while the one there was hashed.
FileOps replacing_before_removal(const fs::path& file, std::string content) {
  // The flag is shared by every copy of the callback, so the swap happens only on the first
  // removal of that file.
  auto done = std::make_shared<bool>(false);
  return FileOps([=](FileOp op, const fs::path& path) -> std::optional<std::error_code> {
    if (op != FileOp::remove_file || path != file || *done) return std::nullopt;
    *done = true;
    // The new file gets the same bytes ("game"), and the rename makes it a different file under
    // the same name. A refusal therefore shows the discard checks that the name still names the
    // file it hashed, not just equal content.
    test_support::write_file(file.string() + ".new", content);
    fs::rename(file.string() + ".new", file);
    // Returning nullopt lets the removal itself go ahead once the swap is done.
    return std::nullopt;
  });
}

TEST(DiscardRollbackFolder, RemovesTheVersionKeptAndNothingElse) {
  {
    KeptVersion kept;
    fs::create_directories(kept.rollback / "logs");  // an empty folder holds nothing of anyone's
    // An empty recorded list: the folder is proven by its rollback data alone, and the empty
    // "logs" folder does not block the removal.
    ASSERT_TRUE(discard_rollback_folder(kept.rollback, {}));
    EXPECT_FALSE(fs::exists(kept.rollback));
  }
  // "unins000.txt" has an uninstaller's prefix but not one of its extensions, so it counts as
  // foreign.
  for (const char* foreign : {"data/my-save.txt", "notes.txt", "unins000.txt"}) {
    KeptVersion kept;
    test_support::write_file(kept.rollback / foreign, "mine");
    const auto before = kept.files_below(kept.rollback);
    auto refused = discard_rollback_folder(kept.rollback, {});
    ASSERT_FALSE(refused) << foreign;
    EXPECT_EQ(refused.error().text(), kDirectoryFileCountMismatch) << foreign;
    EXPECT_EQ(kept.files_below(kept.rollback), before) << foreign << ": nothing deleted";
  }
  {
    KeptVersion kept;  // what a discard cut short leaves: its rollback data under their temporary name
    // The temporary name still proves the version, even with one of its files already gone.
    fs::rename(kept.rollback / kRollbackMetadataName, kept.rollback / kRollbackMetadataTemporaryName);
    fs::remove(kept.rollback / "bin/game");
    ASSERT_TRUE(discard_rollback_folder(kept.rollback, {}));
    EXPECT_FALSE(fs::exists(kept.rollback));
  }
}

TEST(DiscardRollbackFolder, WithoutRollbackDataDeletesOnlyWhatTheRecordProves) {
  struct Case {
    const char* name;
    std::function<void(KeptVersion&)> spoil;
  };
  const std::vector<Case> cases = {
      {"rollback data removed", [](KeptVersion& k) { fs::remove(k.rollback / kRollbackMetadataName); }},
      {"rollback data unreadable", [](KeptVersion& k) { test_support::write_file(k.rollback / kRollbackMetadataName, "{"); }},
  };
  for (const auto& c : cases) {
    // The record lists the kept copy's "bin/game" as it is; nothing else there proves the launcher's.
    KeptVersion kept;
    c.spoil(kept);
    // "LEVEL" is not the kept "level", so data/level.bin stays unproven. Without readable rollback
    // data the uninstaller's files are unproven too, and only bin/game (4 bytes, hash of "game")
    // is proven.
    const std::vector<services::VerifiedFile> recorded{{"bin/game", 4, base::sha256_hex("game")},
                                                       {"data/level.bin", 5, base::sha256_hex("LEVEL")}};
    const auto before = kept.files_below(kept.rollback);
    auto refused = discard_rollback_folder(kept.rollback, recorded);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().text(), kDirectoryFileCountMismatch) << c.name;
    EXPECT_EQ(kept.files_below(kept.rollback), before) << c.name << ": nothing deleted";

    // With only the proven bin/game left, the next discards test the swap and then a clean run.
    for (const char* unproven : {"data/level.bin", "unins000.exe", "unins000.dat", "UNINS001.MSG"}) {
      fs::remove(kept.rollback / unproven);
    }
    auto replaced =
        discard_rollback_folder(kept.rollback, recorded, replacing_before_removal(kept.rollback / "bin/game", "game"));
    ASSERT_FALSE(replaced) << c.name << ": a file replaced after its proof is not the file proven";
    EXPECT_EQ(replaced.error().text(), kDirectoryFileCountMismatch) << c.name;
    // The swapped-in file must survive the refused discard.
    EXPECT_EQ(test_support::read_file(kept.rollback / "bin/game"), "game") << c.name;
    ASSERT_TRUE(discard_rollback_folder(kept.rollback, recorded)) << c.name;
    EXPECT_FALSE(fs::exists(kept.rollback)) << c.name;
  }
}

// Where each file of the install folder and of the kept copy is after the work area's removal, as the
// uninstall and the install remove it.
TEST(RemovePatchWorkspace, GivesBackToTheInstallFolderWhatItCannotProveItsOwn) {
  using Files = std::map<std::string, std::string>;  // path below the install folder -> content
  // Maps each file under the install folder to its content; a missing install folder gives an
  // empty map.
  const auto install_files = [](const KeptVersion& kept) {
    Files files;
    for (const auto& name : kept.files_below(kept.install)) files[name] = test_support::read_file(kept.install / name);
    return files;
  };
  struct Case {
    const char* name;
    std::function<void(KeptVersion&)> arrange;
    bool recorded;  // the record lists the kept copy's "bin/game" as it is
    Files expected;
    // Defaults to plain file operations; only the swap case overrides it.
    std::function<FileOps(KeptVersion&)> ops = [](KeptVersion&) { return FileOps(); };
  };
  const std::vector<Case> cases = {
      {"a user's files in the kept copy, the install folder gone",
       [](KeptVersion& k) {
         // The install folder does not exist yet, so returning these files must create it and its
         // "data" folder.
         test_support::write_file(k.rollback / "data/my-save.txt", "mine");
         test_support::write_file(k.rollback / "notes.txt", "also mine");
       },
       false, {{"data/my-save.txt", "mine"}, {"notes.txt", "also mine"}}},
      {"places taken, by a file of that name or by a file on the way",
       [](KeptVersion& k) {
         test_support::write_file(k.install / "notes.txt", "in place");
         test_support::write_file(k.rollback / "notes.txt", "kept");
         // "notes.txt" and "notes.txt.returned" are both taken, so the kept copy must land at
         // "notes.txt.returned-2".
         test_support::write_file(k.install / "notes.txt.returned", "returned before");
         // A file blocks the folder "logs", so the kept "logs/today.log" goes under
         // "logs.returned".
         test_support::write_file(k.install / "logs", "a file where the folder would be");
         test_support::write_file(k.rollback / "logs/today.log", "kept");
       },
       false,
       {{"notes.txt", "in place"},
        {"notes.txt.returned", "returned before"},
        {"notes.txt.returned-2", "kept"},
        {"logs", "a file where the folder would be"},
        {"logs.returned/today.log", "kept"}}},
      {"a loose file at the top of the work area",
       [](KeptVersion& k) {
         // Entries at the top of the work area that the launcher does not create go back to the
         // install folder as well.
         test_support::write_file(k.area / "my-save.txt", "mine");
         test_support::write_file(k.area / "saves/slot1.sav", "mine too");
       },
       false, {{"my-save.txt", "mine"}, {"saves/slot1.sav", "mine too"}}},
      {"rollback data removed",
       [](KeptVersion& k) {
         // Without rollback data only the record's bin/game is proven and deleted; level.bin and
         // the uninstaller's files go back with the save.
         fs::remove(k.rollback / kRollbackMetadataName);
         test_support::write_file(k.rollback / "saves/slot1.sav", "mine");
       },
       true,
       {{"saves/slot1.sav", "mine"},
        {"data/level.bin", "level"},
        {"unins000.exe", "u"},
        {"unins000.dat", "u"},
        {"UNINS001.MSG", "u"}}},
      {"rollback data removed, the uninstaller's files in place",
       [](KeptVersion& k) {
         fs::remove(k.rollback / kRollbackMetadataName);
         test_support::write_file(k.install / "unins000.exe", "u");
         // The install folder's unins000.exe matches the kept one in size and SHA-256, so the kept
         // copy is proven and deleted. unins000.dat differs, so the kept one returns beside it as
         // ".returned"; UNINS001.MSG has no counterpart and goes back under its own name.
         test_support::write_file(k.install / "unins000.dat", "changed since");
       },
       true,
       {{"data/level.bin", "level"},
        {"unins000.exe", "u"},
        {"unins000.dat", "changed since"},
        {"unins000.dat.returned", "u"},
        {"UNINS001.MSG", "u"}}},
      {"rollback data removed, a file proven by its bytes replaced before its removal",
       [](KeptVersion& k) { fs::remove(k.rollback / kRollbackMetadataName); },
       true,
       {{"bin/game", "game"},
        {"data/level.bin", "level"},
        {"unins000.exe", "u"},
        {"unins000.dat", "u"},
        {"UNINS001.MSG", "u"}},
       [](KeptVersion& k) { return replacing_before_removal(k.rollback / "bin/game", "game"); }},
      {"rollback data unreadable, without a record's list",
       [](KeptVersion& k) {
         test_support::write_file(k.rollback / kRollbackMetadataName, "{");
         // Unreadable data and an empty record prove nothing, so even bin/game goes back, as
         // "bin/game.returned".
         test_support::write_file(k.install / "bin/game", "the version in place");
       },
       false,
       {{"bin/game", "the version in place"},
        {"bin/game.returned", "game"},
        {"data/level.bin", "level"},
        {"unins000.exe", "u"},
        {"unins000.dat", "u"},
        {"UNINS001.MSG", "u"}}},
  };
  for (const auto& c : cases) {
    KeptVersion kept;
    c.arrange(kept);
    auto record = kept.record;
    if (c.recorded) record.verified_files = {{"bin/game", 4, base::sha256_hex("game")}};
    auto removed = remove_patch_workspace(record, c.ops(kept));
    ASSERT_TRUE(removed) << c.name << ": " << removed.error().text();
    EXPECT_FALSE(fs::exists(kept.area)) << c.name;
    EXPECT_EQ(install_files(kept), c.expected) << c.name;
  }
}

TEST(RemovePatchWorkspace, ACutShortRemovalNeverGivesTheKeptVersionBack) {
  for (int n = 1;; ++n) {
    const std::string what = "cut at change " + std::to_string(n);
    KeptVersion kept;
    test_support::write_file(kept.rollback / "saves/slot1.sav", "mine");
    // Whether or not the cut run succeeded, a full removal follows it, and the install folder must
    // end up holding only the user's save. No file of the kept version may come back, whichever
    // change was cut.
    const bool cut = !remove_patch_workspace(kept.record, FileOps(fail_nth_change(n)));
    auto next = remove_patch_workspace(kept.record);
    ASSERT_TRUE(next) << what << ": " << next.error().text();
    EXPECT_FALSE(fs::exists(kept.area)) << what;
    EXPECT_EQ(kept.files_below(kept.install), std::set<std::string>{"saves/slot1.sav"}) << what;
    // The loop stops after the first uncut run, whose follow-up removal had nothing left to
    // remove.
    if (!cut) break;
  }
}

TEST(RemovePendingWorkArea, LeavesWhatAppearsWhileItRuns) {
  test_support::TempDir dir;
  const fs::path area = dir.path() / "area";
  const fs::path pending = dir.path() / "area.tmp";
  test_support::write_file(pending / ".launcher-workspace", work_area_marker_text("game-1"));
  // Something arrives between the check of the folder's contents and its removal.
  const FileOps arriving([&](FileOp op, const fs::path&) -> std::optional<std::error_code> {
    // The marker's deletion is the only file removal here, so "arrived" appears between the check
    // of the folder and the folder's removal, which must then fail with ENOTEMPTY.
    if (op == FileOp::remove_file) test_support::write_file(pending / "arrived", "keep");
    return std::nullopt;
  });
  auto removed = remove_pending_work_area(area, "game-1", arriving);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().code, std::errc::directory_not_empty);
  EXPECT_EQ(test_support::read_file(pending / "arrived"), "keep");
}

TEST(EnsurePatchWorkspace, CreatesTheAreaWithItsMarkerOrNothing) {
  test_support::TempDir dir;
  const std::string folder = (dir.path() / "apps/game-1/").string();
  fs::create_directories(folder);
  const fs::path area = dir.path() / "apps" / area_name("game-1");
  const auto only_area = [&] {
    std::vector<std::string> names;
    // Lists the names directly in "apps", so any half-made ".tmp" folder would show up.
    for (const auto& entry : fs::directory_iterator(dir.path() / "apps")) names.push_back(entry.path().filename());
    return names;
  };

  // Each step of the creation failing leaves no work area and no half-made one beside it.
  for (const FileOp op : {FileOp::create_folder, FileOp::write, FileOp::rename}) {
    auto failed = ensure_patch_workspace(folder, "game-1", FileOps(fail_nth_call(op, 1)));
    ASSERT_FALSE(failed) << static_cast<int>(op);
    EXPECT_EQ(failed.error().kind, InstallationError::Kind::os);
    // Whichever step fails first, only the install folder remains beside it.
    EXPECT_EQ(only_area(), std::vector<std::string>{"game-1"}) << static_cast<int>(op);
  }

  // A leftover of a crash during creation is cleared when it holds only (the beginning of) the game's
  // marker; anything else in it stays, and the creation says why.
  const fs::path pending = area.string() + ".tmp";
  const std::string marker = work_area_marker_text("game-1");
  struct Leftover { const char* name; std::string content; std::string refusal; };
  // game-2's marker is the same length as game-1's, so the mismatch carries no path. A foreign
  // file gives kManagedPathTypeInvalid with the file's path appended directly.
  for (const auto& c : {Leftover{".launcher-workspace", work_area_marker_text("game-2"), std::string(kWorkAreaOwnerMismatch)},
                        Leftover{"notes.txt", "mine", std::string(kManagedPathTypeInvalid) + (pending / "notes.txt").string()}}) {
    fs::remove_all(pending);
    test_support::write_file(pending / c.name, c.content);
    auto refused = ensure_patch_workspace(folder, "game-1");
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().text(), c.refusal);
    EXPECT_EQ(refused.error().kind, InstallationError::Kind::unrecoverable);
    EXPECT_EQ(test_support::read_file(pending / c.name), c.content) << "left alone";
  }
  fs::remove_all(pending);
  // The first 7 bytes of the marker count as the beginning of a marker, so the leftover is cleared
  // and the area is made.
  test_support::write_file(pending / ".launcher-workspace", marker.substr(0, 7));
  auto made = ensure_patch_workspace(folder, "game-1");
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(*made, area);
  EXPECT_EQ(test_support::read_file(area / ".launcher-workspace"), work_area_marker_text("game-1"));
  // The install folder and the new area: no ".tmp" is left.
  EXPECT_EQ(only_area().size(), 2u);

  test_support::write_file(area / "rollback/file", "kept");
  ASSERT_TRUE(ensure_patch_workspace(folder, "game-1")) << "an existing area is checked and kept";
  EXPECT_EQ(test_support::read_file(area / "rollback/file"), "kept");
  // One byte longer than the marker text, so the refusal names the marker's path.
  test_support::write_file(area / ".launcher-workspace", work_area_marker_text("game-1") + "x");
  EXPECT_EQ(ensure_patch_workspace(folder, "game-1").error().text(),
            std::string(kWorkAreaOwnerMismatch) + "：" + (area / ".launcher-workspace").string());
  test_support::write_file(area / ".launcher-workspace", work_area_marker_text("game-1"));
  // A link inside an existing area is refused with the reparse-point message naming the link.
  fs::create_directory_symlink(dir.path(), area / "rollback/link");
  EXPECT_EQ(ensure_patch_workspace(folder, "game-1").error().text(),
            "受管目录不允许符号链接或联接点：" + (area / "rollback/link").string());
}

TEST(ManagedPaths, ResetAndRemoveTellEveryKindOfEntryApart) {
  test_support::TempDir dir;
  const fs::path path = dir.path() / "staging";
  const fs::path outside = dir.path() / "outside";
  test_support::write_file(outside / "keep", "keep");
  enum class Kind { missing, file, folder, folder_link, file_link, link_inside };
  struct Case {
    Kind kind;
    const char* reset_error;   // nullptr: succeeds and leaves the path absent
    const char* remove_error;  // nullptr: succeeds
  };
  // Both constants are followed directly by the path here, with no separator added.
  const std::string reparse = std::string(kManagedPathReparsePoint) + path.string();
  const std::string type = std::string(kManagedPathTypeInvalid) + path.string();
  const std::string inside = "受管目录不允许符号链接或联接点：" + (path / "link").string();
  for (const auto& c : {Case{Kind::missing, nullptr, nullptr}, Case{Kind::file, nullptr, type.c_str()},
                        Case{Kind::folder, nullptr, nullptr}, Case{Kind::folder_link, reparse.c_str(), type.c_str()},
                        Case{Kind::file_link, reparse.c_str(), type.c_str()},
                        Case{Kind::link_inside, inside.c_str(), inside.c_str()}}) {
    // Each kind is tried with both reset_managed_path and remove_managed_directory, starting from
    // a cleared path.
    for (const bool reset : {true, false}) {
      fs::remove_all(path);
      switch (c.kind) {
        case Kind::missing: break;
        case Kind::file: test_support::write_file(path, "x"); break;
        case Kind::folder: test_support::write_file(path / "a/b", "x"); break;
        case Kind::folder_link: fs::create_directory_symlink(outside, path); break;
        case Kind::file_link: fs::create_symlink(outside / "keep", path); break;
        case Kind::link_inside:
          fs::create_directories(path);
          fs::create_directory_symlink(outside, path / "link");
          break;
      }
      auto done = reset ? reset_managed_path(path) : remove_managed_directory(path);
      const char* error = reset ? c.reset_error : c.remove_error;
      if (error == nullptr) {
        EXPECT_TRUE(done) << static_cast<int>(c.kind) << reset << done.error().text();
        // symlink_status does not follow links, so a link still standing would count as present.
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << static_cast<int>(c.kind);
      } else {
        ASSERT_FALSE(done) << static_cast<int>(c.kind) << reset;
        EXPECT_EQ(done.error().text(), error);
        EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << "left as it was";
      }
      // Neither function may delete through a link into outside/keep.
      EXPECT_EQ(test_support::read_file(outside / "keep"), "keep");
    }
  }
  // A path under a missing parent holds nothing, so removing it succeeds.
  EXPECT_EQ(remove_managed_directory(dir.path() / "x" / "y").has_value(), true);
}

}  // namespace
}  // namespace launcher::installation
