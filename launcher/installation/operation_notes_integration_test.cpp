// The notes of installs and uninstalls where what stands at their names, or in them, is not what the
// launcher wrote: anything but a regular file, a files list the install would not have written, a folder
// that takes no note; and the checks whose answers decide whether a note or a record stays.
#include <gtest/gtest.h>

#include <set>

#include "base/sha256.hpp"
#include "launcher/installation/files_manifest.hpp"
#include "launcher/installation/install_test_fixture.hpp"
#include "launcher/installation/operation_notes.hpp"
#include "platform/regular_file.hpp"
#include "tests/support/answer_within.hpp"
#include "tests/support/odd_files.hpp"

namespace launcher::installation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::OddEntry;
using testing::InstallFixture;
using testing::job_of;
using testing::kGame;
using Json = nlohmann::json;

const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));

Json error_json(const services::CommandError& error) {
  return Json::parse(error.to_json().dump());
}
Json failed(std::string message) {
  return {{"code", "LOCAL_OPERATION_FAILED"}, {"message", std::move(message)}};
}

// Installs the fixture's payload (after the test changed it) and clears the events of the install.
void install(InstallFixture& f) {
  const auto task = f.publish_and_download();
  auto installed = install_downloaded_package(f.context(), f.install_args(task.task_id));
  ASSERT_TRUE(installed) << installed.error().message;
  f.events.clear();
}

// A note of a program that is not running: what a launcher ended after its program ended leaves.
NotedProgram ended_program() {
  return program_to_start({"/nonexistent/program", "/VERYSILENT"});
}

// The note of the fixture's game, as the notes folder names it.
fs::path note_of(const InstallFixture& f) {
  return operation_notes_folder(f.native.data_dir) / (base::sha256_hex(kGame).substr(0, 24) + ".json");
}

fs::path aside_of(const fs::path& note) {
  return fs::path(note) += ".unreadable";
}

// The ways the start and a program's end reach a note, each giving what it reported as "<game>: <text>".
struct Way {
  const char* name;
  std::function<std::vector<std::string>(InstallFixture&)> run;
};

std::vector<Way> ways_to_a_note() {
  return {
      {"finish_interrupted_operations",
       [](InstallFixture& f) {
         auto found =
             finish_interrupted_operations(operation_notes_folder(f.native.data_dir), *f.store, *f.registry, kNow);
         EXPECT_TRUE(found.running.empty());
         std::vector<std::string> told;
         for (const auto& [game, error] : found.failures) told.push_back(game + ": " + error.text());
         return told;
       }},
      {"recover_operation_notes",
       [](InstallFixture& f) {
         std::vector<std::string> told;
         recover_operation_notes(f.context(), kNow, [&](const std::string& game, const InstallationError& error) {
           told.push_back(game + ": " + error.text());
         });
         return told;
       }},
      {"finish_operation_note",
       [](InstallFixture& f) {
         auto done = finish_operation_note(note_of(f), *f.store, *f.registry, kNow);
         return done ? std::vector<std::string>{} : std::vector<std::string>{": " + done.error().text()};
       }},
  };
}

// Whatever stands at a note's name that is no regular file is no note to act on, nor to delete: it may be
// the trace of an installer's run (a link to a note kept elsewhere). It is moved aside as it is, a link as a
// link, at once, and reported with its new path; nothing is recorded from what a link leads to.
TEST(OperationNotes, AnythingButARegularFileAtANotesNameIsSetAsideAsItIsAndReported) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& note, const fs::path& elsewhere)> place;
    std::string why;
    std::function<bool(const fs::path& aside, const fs::path& elsewhere)> still_there;
  };
  const auto link_to = [](const fs::path& aside, const fs::path& target) {
    return fs::is_symlink(fs::symlink_status(aside)) && fs::read_symlink(aside) == target;
  };
  const std::string loop = InstallationError::os_errno(ELOOP).text();
  std::vector<Case> cases = {
      {"a link to a whole install note outside the folder",
       [](const fs::path& note, const fs::path& elsewhere) { fs::create_symlink(elsewhere, note); }, loop,
       [&](const fs::path& aside, const fs::path& elsewhere) {
         return link_to(aside, elsewhere) && Json::parse(test_support::read_file(elsewhere))["kind"] == "install";
       }},
      {"a dangling link",
       [](const fs::path& note, const fs::path&) { fs::create_symlink(note.parent_path() / "gone.json", note); }, loop,
       [&](const fs::path& aside, const fs::path&) { return link_to(aside, aside.parent_path() / "gone.json"); }},
  };
  for (const OddEntry kind : test_support::kOddEntries) {
    std::string why = InstallationError::os(platform::FileRefusal::not_regular_file).text();
    if (kind == OddEntry::folder) why = InstallationError::os_errno(EISDIR).text();
    if (kind == OddEntry::link_to_zero) why = loop;
    if (kind == OddEntry::unreadable) why = InstallationError::os_errno(EACCES).text();
    cases.push_back(
        {std::string(test_support::odd_entry_name(kind)),
         [kind](const fs::path& note, const fs::path&) { test_support::place_odd_entry(note, kind); }, why,
         [kind](const fs::path& aside, const fs::path&) { return test_support::odd_entry_still_there(aside, kind); }});
  }
  for (const auto& way : ways_to_a_note()) {
    InstallFixture f;
    install(f);
    const InstallJob job = job_of(f, *f.record());
    ASSERT_TRUE(delete_installation_record(*f.store, kGame));  // what an install note outside would record
    const fs::path note = note_of(f);
    const fs::path elsewhere = f.home.home() / "elsewhere.json";
    ASSERT_TRUE(note_install(job, ended_program()));
    fs::rename(note, elsewhere);
    const std::string kept = test_support::read_file(elsewhere);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(way.name) + ": " + c.name);
      c.place(note, elsewhere);
      std::vector<std::string> told;
      {
        const test_support::WithoutDacOverride unprivileged;
        told = test_support::answered_within(10s, way.name, [&] { return way.run(f); });
      }
      const fs::path aside = aside_of(note);
      EXPECT_EQ(told, std::vector<std::string>{": " + c.why + "：" + aside.string()});
      EXPECT_FALSE(fs::exists(fs::symlink_status(note)));
      EXPECT_TRUE(c.still_there(aside, elsewhere)) << "moved as it was";
      std::set<fs::path> left;
      for (const auto& entry : fs::directory_iterator(note.parent_path())) left.insert(entry.path());
      EXPECT_EQ(left, std::set<fs::path>{aside});
      EXPECT_EQ(test_support::read_file(elsewhere), kept) << "the link's target untouched";
      EXPECT_FALSE(f.record()) << "nothing recorded through a link";
      EXPECT_FALSE(f.running_games->busy(std::string(kGame)));
      fs::remove_all(aside);
    }
  }
}

// A note's files list is checked as the install checked files.json before it wrote the note: a list that
// fails was not written by the install, and its paths are never looked at (one may lead out of the install
// folder). The note is set aside and reported, not dropped as a mismatch.
TEST(OperationNotes, ANoteWhoseFilesListTheInstallWouldNotHaveWrittenIsSetAside) {
  struct Case {
    const char* name;
    std::function<void(Json& files)> spoil;
    std::string_view why;
  };
  const auto first_path = [](std::string path) {
    return [path](Json& files) { files["files"][0]["relativePath"] = path; };
  };
  const std::vector<Case> cases = {
      {"a path out of the install folder", first_path("../../etc/passwd"), kFilesManifestEntryInvalid},
      {"an absolute path", first_path("/etc/passwd"), kFilesManifestEntryInvalid},
      {"a path not in its one normal form", first_path("bin//game"), kFilesManifestEntryInvalid},
      {"a path listed twice",
       [](Json& files) { files["files"][1]["relativePath"] = files["files"][0]["relativePath"]; },
       kFilesManifestEntryInvalid},
      {"a version other than the note's", [](Json& files) { files["applicationVersion"] = "9.9"; },
       kFilesManifestContentInvalid},
      {"no file", [](Json& files) { files["files"] = Json::array(); }, kFilesManifestContentInvalid},
  };
  InstallFixture f;
  install(f);
  const InstallJob job = job_of(f, *f.record());
  const fs::path note = note_of(f);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(delete_installation_record(*f.store, kGame));
    ASSERT_TRUE(note_install(job, ended_program()));
    auto json = Json::parse(test_support::read_file(note));
    c.spoil(json["files"]);
    test_support::write_file(note, json.dump());

    auto found = finish_interrupted_operations(job.notes_folder, *f.store, *f.registry, kNow);
    const fs::path aside = aside_of(note);
    ASSERT_EQ(found.failures.size(), 1u);
    EXPECT_EQ(found.failures[0].first, "");
    EXPECT_EQ(found.failures[0].second.text(),
              "not an operation note: \"files\": " + std::string(c.why) + "：" + aside.string());
    EXPECT_EQ(test_support::read_file(aside), json.dump());
    EXPECT_FALSE(fs::exists(note));
    EXPECT_FALSE(f.record());
    fs::remove(aside);
  }
}

// A data or notes folder that takes no note stops the install before its installer runs and the uninstall
// before its uninstaller runs, with the path to mend.
TEST(OperationNotes, AFolderThatTakesNoNoteIsNamedByTheInstallAndTheUninstall) {
  struct Case {
    const char* name;
    bool uninstall;
    bool notes_folder_there;  // else the data folder is read-only and the notes folder must be made in it
  };
  for (const auto c :
       {Case{"install, data folder read-only", false, false}, Case{"install, notes folder read-only", false, true},
        Case{"uninstall, data folder read-only", true, false}, Case{"uninstall, notes folder read-only", true, true}}) {
    SCOPED_TRACE(c.name);
    InstallFixture f;
    const fs::path notes = operation_notes_folder(f.native.data_dir);
    std::optional<download_engine::DownloadTask> task;
    if (c.uninstall)
      install(f);
    else
      task = f.publish_and_download();
    fs::create_directories(notes);
    if (!c.notes_folder_there) fs::remove(notes);
    const fs::path read_only = c.notes_folder_there ? notes : f.native.data_dir;
    fs::permissions(read_only, fs::perms::owner_read | fs::perms::owner_exec);
    const auto refusal = [&]() -> std::optional<services::CommandError> {
      const test_support::WithoutDacOverride unprivileged;
      if (c.uninstall) {
        auto done = uninstall_installed_game(f.context(), kGame);
        return done ? std::nullopt : std::optional(done.error());
      }
      auto done = install_downloaded_package(f.context(), f.install_args(task->task_id));
      return done ? std::nullopt : std::optional(done.error());
    }();
    fs::permissions(read_only, fs::perms::owner_all);
    ASSERT_TRUE(refusal);
    const fs::path named = c.notes_folder_there ? note_of(f) : notes;
    EXPECT_EQ(error_json(*refusal), failed(InstallationError::os_errno(EACCES).text() + "：" + named.string()));
    EXPECT_TRUE(f.started(c.uninstall ? "uninstaller" : "installer").empty());
    EXPECT_EQ(f.record().has_value(), c.uninstall);
  }
}

// After the uninstaller ran and its registration is gone, only an entry program proven missing lets the
// record go: one that cannot be looked at keeps it, named.
TEST(UninstallInstalledGame, AnEntryProgramThatCannotBeLookedAtAfterItsUninstallerRanKeepsTheRecord) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& entry)> spoil;
    int error;
  };
  const std::vector<Case> cases = {
      {"a loop of links",
       [](const fs::path& entry) {
         fs::remove(entry);
         fs::create_symlink(entry.filename(), entry);
       },
       ELOOP},
      {"a folder that may not be searched",
       [](const fs::path& entry) { fs::permissions(entry.parent_path(), fs::perms::none); }, EACCES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallFixture f;
    f.payload.uninstall_leaves = {std::string(testing::kEntry)};
    install(f);
    const fs::path entry = f.install_folder() / testing::kEntry;
    c.spoil(entry);
    auto removed = [&] {
      const test_support::WithoutDacOverride unprivileged;
      return uninstall_installed_game(f.context(), kGame);
    }();
    fs::permissions(entry.parent_path(), fs::perms::owner_all);
    ASSERT_FALSE(removed);
    EXPECT_EQ(error_json(removed.error()), failed(InstallationError::os_errno(c.error).text() + "：" + entry.string()));
    EXPECT_EQ(f.started("uninstaller").size(), 1u);
    EXPECT_TRUE(f.record());
    EXPECT_TRUE(f.installation_events().empty());
  }
}

// Only a path proven missing and the file door's own refusals prove that an installer did not leave the
// release; an EINVAL of a file system, like any other failure to read, proves nothing.
TEST(ProvesMismatch, OnlyAMissingPathAndTheDoorsOwnRefusalsProveIt) {
  struct Case {
    const char* name;
    std::error_code code;
    bool proves;
  };
  const auto system = [](int error) { return std::error_code(error, std::system_category()); };
  for (const auto& c : {Case{"ENOENT", system(ENOENT), true}, Case{"ENOTDIR", system(ENOTDIR), true},
                        Case{"a file system's EINVAL", system(EINVAL), false},
                        Case{"EINVAL of std::filesystem", std::make_error_code(std::errc::invalid_argument), false},
                        Case{"not a regular file", platform::FileRefusal::not_regular_file, true},
                        Case{"an unusable name", platform::FileRefusal::unusable_name, true},
                        Case{"EACCES", system(EACCES), false}, Case{"EIO", system(EIO), false}}) {
    EXPECT_EQ(proves_mismatch(InstallationError::os(c.code)), c.proves) << c.name;
    EXPECT_EQ(proves_mismatch(InstallationError::os_at(c.code, "/some/path")), c.proves) << c.name << ", named";
  }
}

}  // namespace
}  // namespace launcher::installation
