// What the crash tests and the kill campaign share: a world in which the real launcher updates, rolls back,
// uninstalls and installs one game, saved in states that are copied back before every run, and the checks
// made after the launcher was ended part way and started again. Checks answer with what they found wrong
// ("" when nothing), so that the tests can assert on it and the campaign can count it.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/temp_home.hpp"
#include "tools/platform-sim/platform_sim.hpp"

namespace test_support::crash {

inline constexpr const char* kGame = "crash-lab";
inline constexpr const char* kEntry = "bin/lab";
inline constexpr const char* kUser = "u-crash";

// Every regular file below a folder by its SHA-256; anything else is listed as "not a file".
using Tree = std::map<std::string, std::string>;
Tree hash_tree(const std::filesystem::path& folder);

// The simulator with two releases of the game (1.1.0 patches 1.0.0) and the launcher's HOME (its data, the
// applications and the registry) in saved states: "updatable" (1.0.0, every download of 1.1.0 done),
// "patched" (1.1.0 by the patch, 1.0.0 parked for a rollback) and "rolled-back" (1.0.0 again, 1.1.0 parked).
// Lives in a temporary HOME that it makes this process's own. Needs a Secret Service session.
class World {
 public:
  World();
  // Makes the releases and the saved states with the launcher's modules in this process: "" or what failed.
  std::string make();
  // Puts the saved state `name` back in place.
  void restore(const std::string& name);

  std::filesystem::path install_folder() const;
  std::filesystem::path work_area() const;
  // The version whose files `tree` holds exactly ("1.0.0", "1.1.0"), or "".
  std::string version_of(const Tree& tree) const;
  // The files of a version as a patch leaves it (a full installer's uninstall log differs).
  const Tree& patched_version(const std::string& name) const;

  nlohmann::json update_args() const;
  nlohmann::json install_args() const;  // the full installer of 1.1.0
  // The in-process simulator, which records the requests the launcher makes.
  platform_sim::PlatformSim& simulator() { return sim_; }

  // The real launcher, running `script` (an async function body) in its page once loaded, with `env` added.
  ChildProcess start(const std::string& script, const std::vector<std::string>& env = {}) const;
  // A file a launcher held at a step waits for (its ".reached" sibling appears when it got there).
  std::filesystem::path gate() const;
  // The files the stand-in installer and uninstaller wait for once they have started (each exists unless a
  // caller removes it), the transcript in which they record their start, and how many starts it holds.
  std::filesystem::path installer_gate() const;
  std::filesystem::path uninstaller_gate() const;
  std::filesystem::path transcript() const;
  std::size_t programs_started() const;
  // Where the launcher notes the installer or uninstaller it runs, and whether a note there names the
  // program's process yet.
  std::filesystem::path notes_folder() const;
  bool note_names_process() const;

 private:
  nlohmann::json authority() const;
  nlohmann::json task_args(const std::string& release, const std::string& file) const;
  std::filesystem::path saved(const std::string& name) const;

  TempHome home_;
  ScopedEnv registry_root_;
  platform_sim::PlatformSim sim_;
  TempDir store_;
  TempDir scripts_;
  Tree first_, second_, installed_second_;
};

// A page script that defines `b` (the bridge) and `installed()` (the game's installation view, or null).
std::string snapshot_script();
// A page script that runs `command` with `args` and returns {before, outcome: {ok, error?}, after}.
std::string invoke_script(const std::string& command, const nlohmann::json& args);

// Ends a launcher through SIGTERM and waits for its orderly exit (code 0): "" or what went wrong.
std::string close(ChildProcess& launcher);

// The installation on disk, checked whole: `version` gets the version in the install folder (every file),
// or "" when nothing is installed (no entry program, no work area); rollback data may lie only beside the
// whole other version. "" or what is wrong.
std::string check_disk(const World& world, std::string& version);

// Starts the launcher after it was ended part way. Once the start's recovery has ended (the game is no
// longer busy), it shows the installation and flips its version (a rollback where one waits, else the
// update), held before that operation changes anything while the disk is checked against what it showed;
// the operation must work and leave what it reports. "" or what is wrong.
std::string restart_and_flip(World& world);

// Starts the launcher after it was ended part way and checks what it shows, once the start's recovery has
// ended, against the disk; when it shows an installation, a third start uninstalls it, which must work. ""
// or what is wrong.
std::string restart_and_uninstall(World& world);

// Starts the launcher again while the installer (or, with `uninstall`, the uninstaller) that a killed
// launcher started waits at its gate. It must show the installation as it was (`shown`, "" for none) and
// refuse an uninstall as busy; then the program is let go, and the launcher, still running, must record
// its outcome (the notes folder empties). Another start then checks the disk against what it shows: after
// an install as restart_and_uninstall does; after an uninstall nothing may be shown or left. "" or what is
// wrong.
std::string restart_while_running(World& world, bool uninstall, const std::string& shown);

}  // namespace test_support::crash
