// Tests' installed application: the test application copied into an install folder with its record, the
// release's file list that proves it, and the scenario it plays (kept outside the install folder).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "launcher/installation/installation_record.hpp"
#include "platform/file.hpp"
#include "tests/support/temp_home.hpp"

namespace launcher::launch::testing {

inline std::filesystem::path test_app_program() { return TEST_APP_PROGRAM; }

class InstalledTestApp {
 public:
  using Json = nlohmann::ordered_json;

  explicit InstalledTestApp(std::string game_id = "game-1")
      : game_id_(std::move(game_id)), scenario_env_("ORVLESK_TEST_APP_SCENARIO", (dir_.path() / "scenario.json").string()) {}

  std::filesystem::path install_folder() const { return dir_.path() / "install"; }
  std::filesystem::path entry_path() const { return install_folder() / "bin" / "game"; }
  const std::string& game_id() const { return game_id_; }

  // What bin/game is: the program itself, or a "#!" script that runs the program named in the file
  // "program" beside it (as scripts find their data): in its place (exec), as its child, or in the
  // background, the script then ending at once.
  enum class Entry { kProgram, kScript, kScriptWithoutExec, kScriptInBackground };

  // Makes bin/game the `entry` and records the installation with `entry_executable`; the release's file
  // list then names bin/game with its size and digest.
  void install(store::LocalStore& store, std::string entry_executable = "bin\\game", Entry entry = Entry::kProgram) {
    std::filesystem::create_directories(entry_path().parent_path());
    std::filesystem::remove(entry_path());
    if (entry == Entry::kProgram) {
      std::filesystem::copy_file(test_app_program(), entry_path());
    } else {
      test_support::write_file(entry_path().parent_path() / "program", test_app_program().string());
      const std::string program = "\"$(cat \"$(dirname \"$0\")/program\")\"";
      const std::string run = entry == Entry::kScript              ? "exec " + program
                              : entry == Entry::kScriptWithoutExec ? program
                                                                   : program + " &";
      test_support::write_file(entry_path(), "#!/bin/sh\n" + run + "\n");
      std::filesystem::permissions(entry_path(), std::filesystem::perms::owner_all);
    }
    const auto digest = platform::sha256_file_hex(entry_path());
    ASSERT_TRUE(digest);
    release_files = {{"bin/game", static_cast<std::int64_t>(std::filesystem::file_size(entry_path())), *digest}};
    services::InstallationRecord record{game_id_, "rel-1", "1.0.0", install_folder().string(), std::move(entry_executable),
                                        "{Game}", 100, release_files};
    auto saved = installation::save_installation_record(store, record);
    ASSERT_TRUE(saved) << saved.error().text();
  }

  // Writes the scenario of this game: `steps` as the test application reads them.
  void play(const Json& steps) {
    Json all;
    all[game_id_] = {{"transcript", transcript_path().string()}, {"steps", steps}};
    std::ofstream(dir_.path() / "scenario.json") << all.dump();
    std::filesystem::remove(transcript_path());
  }

  std::filesystem::path transcript_path() const { return dir_.path() / "transcript.jsonl"; }

  // The transcript's entries, in order.
  std::vector<Json> transcript() const {
    std::vector<Json> entries;
    std::ifstream file(transcript_path());
    for (std::string line; std::getline(file, line);) entries.push_back(Json::parse(line));
    return entries;
  }

  // The first entry of `event` (and, for "received", of that message type); null when there is none.
  Json find(std::string_view event, std::string_view type = {}) const {
    for (const auto& entry : transcript()) {
      if (entry.value("event", "") != event) continue;
      if (type.empty()) return entry;
      const Json message = Json::parse(entry.value("line", ""), nullptr, false);
      if (!message.is_discarded() && message.is_object() && message.value("type", "") == type) return message;
    }
    return nullptr;
  }

  std::vector<services::VerifiedFile> release_files;

 private:
  test_support::TempDir dir_;
  std::string game_id_;
  test_support::ScopedEnv scenario_env_;
};

}  // namespace launcher::launch::testing
