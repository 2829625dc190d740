#include "tests/support/crash_world.hpp"

#include <algorithm>
#include <thread>

#include "base/sha256.hpp"
#include "launcher/core/dispatcher.hpp"
#include "launcher/core/setup.hpp"
#include "launcher/download_engine/download_engine.hpp"
#include "launcher/download_engine/download_task.hpp"
#include "launcher/installation/operation_mark.hpp"
#include "launcher/installation/operation_notes.hpp"
#include "launcher/installation/rollback_metadata.hpp"
#include "launcher/installation/work_area.hpp"
#include "platform/registry.hpp"
#include "tests/support/secret_service.hpp"
#include "tests/support/waits.hpp"

namespace test_support::crash {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// The device and token that make() registers with the simulator as a session, and that authority()
// sends with every command.
constexpr const char* kDevice = "crash-device";
constexpr const char* kToken = "crash-token";

// Replaces `to` with a copy of `from` without its top-level "run" folder; symlinks are copied as
// links, so a saved state keeps each link rather than the file it points to.
void copy_world(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    if (entry.path().filename() == "run") continue;  // the runtime folder: locks and sockets
    fs::copy(entry.path(), to / entry.path().filename(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  // The database's shared-memory index belongs to the connection that made it; the next one rebuilds it.
  for (auto it = fs::recursive_directory_iterator(to); it != fs::recursive_directory_iterator(); ++it) {
    // Any path ending in "-shm", at any depth, is removed, so every database in the copy loses its
    // index.
    if (it->path().string().ends_with("-shm")) fs::remove(it->path());
  }
}

// Runs a command in the in-process launcher: "" or its failure.
std::string call(launcher::core::App& app, const std::string& command, const Json& args) {
  // Stays "gave no answer" if the responder was not called before dispatch_ui_command returned;
  // the responder sets "" on ok, or else the command followed by its error JSON.
  std::string failure = command + " gave no answer";
  shell::Call c{{command, args, "main"}, shell::Responder([&](bool ok, std::string json) {
                  failure = ok ? "" : command + ": " + json;
                })};
  // A false from the dispatcher means it did not take the name as a command, and this is reported
  // apart from a failed command.
  if (!launcher::core::dispatch_ui_command(app, c)) return command + " is no command";
  return failure;
}

std::string version_shown(const Json& view) {
  // A null view (nothing installed) gives "", the same version check_disk reports for no
  // installation; a view without installedVersion gives "?", which matches no version.
  return view.is_null() ? "" : view.value("installedVersion", "?");
}

// Only the metadata file counts as parked rollback data; parked files without it do not.
bool rollback_data_on_disk(const World& world) {
  return fs::exists(world.work_area() / "rollback" / launcher::installation::kRollbackMetadataName);
}

// What a started launcher printed as its script's result, parsed; nullopt (and `problem`) when it did not.
std::optional<Json> result_of(ChildProcess& launcher, std::string& problem) {
  // Waits up to 180 s for the line the launcher prints with its script's result, and parses the
  // text that follows the prefix.
  const auto line = launcher.wait_for_line("test-script-result ", 180s);
  if (!line) {
    problem = "no result from the launcher: " + launcher.stderr_text();
    return std::nullopt;
  }
  return Json::parse(*line);
}

// A page script that waits until the start's recovery of the game has ended: an install of a task that does
// not exist is refused as busy while the recovery runs, and afterwards finds no task and changes nothing.
std::string settle_script(const World& world) {
  // The probe carries the update's authority arguments, without a patch resource and with a task
  // id that no download has, so once recovery is over the install fails for a reason other than
  // busy.
  Json probe = world.update_args();
  probe.erase("patchResourceId");
  probe["taskId"] = "settle-probe";
  // Polls every 20 ms; any outcome other than a rejection whose message equals kGameBusy, success
  // included, breaks the loop.
  return "for (;;) {\n  const refusal = await b.invoke(\"install_downloaded_package\", " + probe.dump() +
         ").then(() => null, (error) => error);\n  if (refusal?.message !== " +
         Json(std::string(launcher::installation::kGameBusy)).dump() +
         ") break;\n  await new Promise((resolve) => setTimeout(resolve, 20));\n}\n";
}

// The view shown against the disk after a restart: "" or what differs.
std::string compare(const Json& view, const std::string& on_disk, bool parked) {
  // Example: a view with installedVersion "1.1.0" against a disk that holds 1.0.0 reports the
  // mismatch, while a null view against an empty disk passes both tests.
  if (version_shown(view) != on_disk) return "shown " + view.dump() + " but the disk holds \"" + on_disk + "\"";
  // The flag is compared only when an installation is shown; a null view passes here even beside
  // parked data.
  if (!view.is_null() && view["rollbackAvailable"] != parked) return "rollbackAvailable differs from the disk";
  return "";
}

// The outcome of the operation run after a restart: "" when it worked and the disk holds what it reports.
std::string check_operation(const World& world, const Json& result) {
  // The operation must have succeeded and changed the view; the disk is then checked whole and
  // must hold the version shown after the operation.
  if (result["outcome"]["ok"] != true) return "the next operation failed: " + result.dump();
  if (result["after"] == result["before"]) return "the next operation changed nothing: " + result.dump();
  std::string after;
  if (auto wrong = check_disk(world, after); !wrong.empty()) return "after the next operation: " + wrong;
  // compare() is reached here only when the versions differ, so it returns its version message and
  // the false flag plays no part.
  if (version_shown(result["after"]) != after) return "after the next operation " + compare(result["after"], after, false);
  return "";
}

}  // namespace

// Keys are paths relative to `folder`. Directories get no entry, so an empty folder and a missing
// one both give an empty tree. An error from the iterator, a missing folder included, ends the
// walk with what has been gathered so far.
Tree hash_tree(const fs::path& folder) {
  Tree tree;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const auto relative = fs::relative(it->path(), folder).string();
    // Symlinks and special files are recorded without being followed, so a link in the place of a
    // file changes the tree.
    if (it->is_symlink() || (!it->is_regular_file() && !it->is_directory())) {
      tree[relative] = "not a file";
    } else if (it->is_regular_file()) {
      tree[relative] = base::sha256_hex(read_file(it->path()));
    }
  }
  return tree;
}

// ScopedEnv points the registry root variable at a folder inside the temporary HOME, so the
// launcher's registry writes stay there.
World::World() : registry_root_(std::string(platform::kRegistryRootVariable), (home_.home() / "registry").string()) {}

std::string World::make() {
  fs::create_directories(home_.runtime_dir());
  fs::permissions(home_.runtime_dir(), fs::perms::owner_all);
  write_file(installer_gate(), "");
  write_file(uninstaller_gate(), "");
  // 1.0.0 is an entry script that prints its version plus two data files; 1.1.0 is derived from it
  // by next_version, and rel-2 offers a patch from rel-1.
  inno_standin::InstallerPayload first;
  first.app_id = "{Crash Lab}";
  first.version = "1.0.0";
  first.files = {{kEntry, "#!/bin/sh\necho 1.0.0\n", 0755},
                 {"data/level.bin", std::string(40'000, 'a'), 0644},
                 {"data/notes.txt", "first", 0644}};
  first.transcript = transcript();
  first.gate = installer_gate();
  first.uninstall_gate = uninstaller_gate();
  platform_sim::add_installable_release(sim_, kGame, "rel-1", first, kEntry, 64 << 10);
  const platform_sim::PatchOffer offer{"rel-1"};
  platform_sim::add_patch_release(sim_, kGame, "rel-2", platform_sim::next_version(first, "1.1.0", kEntry), kEntry,
                                  std::span(&offer, 1), 64 << 10);
  sim_.set_current_release(kGame, "rel-1");

  launcher::core::App app;
  if (auto prepared = launcher::core::prepare_launcher(app, 1'700'000'000); !prepared) return prepared.error();
  // The patch tool is looked up beside the launcher binary.
  app.download.patch_tool_path = fs::path(LAUNCHER_BINARY).parent_path() / "hpatchz" / "hpatchz";
  auto key = app.device_key->public_key_text();
  if (!key) return key.error();
  // Registers this App's device public key with the token, user and device, so the simulator knows
  // the key for this session.
  sim_.add_session({kToken, kUser, kDevice, *key});
  // Starts a download and waits for the engine to go idle (60 s, scaled); it returns "" only when
  // the start answered ok and the engine went idle.
  const auto download = [&](const std::string& release, const std::string& file) {
    Json args = authority();
    args["releaseId"] = release;
    args["resourceId"] = file;
    auto started = call(app, "start_download", args);
    if (started.empty() && !app.download.engine->wait_until_idle(scaled(60s))) started = file + " never ended";
    return started;
  };
  // The steps run in order and stop at the first non-empty answer. Each saved state is copied just
  // before the operation that leaves it, so later steps depend on the earlier ones.
  const auto steps = std::vector<std::function<std::string()>>{
      [&] { return download("rel-1", "installer"); },
      [&] { return call(app, "install_downloaded_package", task_args("rel-1", "installer")); },
      [&] {
        // first_ is 1.0.0 as its installer leaves it; rel-2 becomes current only after this, so
        // the downloads that follow are of 1.1.0.
        first_ = hash_tree(install_folder());
        sim_.set_current_release(kGame, "rel-2");
        for (const char* file : {"installer", "patch-from-1.0.0", "files-base-1.0.0", "files-installed"}) {
          if (auto failed = download("rel-2", file); !failed.empty()) return failed;
        }
        copy_world(home_.home(), saved("updatable"));
        return std::string();
      },
      [&] { return call(app, "apply_installed_update", update_args()); },
      [&] {
        // second_ is 1.1.0 as the patch leaves it.
        second_ = hash_tree(install_folder());
        copy_world(home_.home(), saved("patched"));
        return call(app, "rollback_installed_update", {{"gameId", kGame}});
      },
      [&] {
        copy_world(home_.home(), saved("rolled-back"));
        return call(app, "install_downloaded_package", install_args());
      },
      [&] {
        // installed_second_ is 1.1.0 as the full installer leaves it, which may differ from
        // second_, so version_of accepts both.
        installed_second_ = hash_tree(install_folder());
        return std::string();
      },
  };
  for (const auto& step : steps) {
    if (auto failed = step(); !failed.empty()) return failed;
  }
  return "";
}

// Removes everything in HOME except "run", copies the saved state over it, then writes the gates
// again, since a run may have removed them.
void World::restore(const std::string& name) {
  for (const auto& entry : fs::directory_iterator(home_.home())) {
    if (entry.path().filename() == "run") continue;
    // The web processes of a launcher that has just ended can still write into its folders for a moment:
    // the removal is tried again until they are done.
    for (int attempt = 1;; ++attempt) {
      std::error_code error;
      fs::remove_all(entry.path(), error);
      if (!error) break;
      // Gives up by throwing after 50 tries, about 4.9 s of sleeping.
      if (attempt == 50) throw fs::filesystem_error("cannot remove", entry.path(), error);
      std::this_thread::sleep_for(100ms);
    }
  }
  for (const auto& entry : fs::directory_iterator(saved(name))) {
    fs::copy(entry.path(), home_.home() / entry.path().filename(),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  write_file(installer_gate(), "");
  write_file(uninstaller_gate(), "");
}

fs::path World::install_folder() const { return home_.home() / "Apps" / kGame; }
fs::path World::work_area() const {
  return *launcher::installation::patch_workspace_path(install_folder().string(), kGame);
}

// Whole trees are compared exactly: one extra, missing or changed file gives "".
std::string World::version_of(const Tree& tree) const {
  if (tree == first_) return "1.0.0";
  return tree == second_ || tree == installed_second_ ? "1.1.0" : "";
}

// Any name other than "1.0.0" gives the patched 1.1.0 tree.
const Tree& World::patched_version(const std::string& name) const { return name == "1.0.0" ? first_ : second_; }

Json World::authority() const {
  return {{"authorityBaseUrl", sim_.base_url()}, {"accessToken", kToken}, {"deviceId", kDevice}, {"userId", kUser},
          {"gameId", kGame}};
}

Json World::update_args() const {
  Json args = authority();
  args["patchResourceId"] = "patch-from-1.0.0";
  return args;
}

Json World::install_args() const { return task_args("rel-2", "installer"); }

Json World::task_args(const std::string& release, const std::string& file) const {
  Json args = authority();
  // The task id is computed as the download engine computes it for this user, game, release and
  // file, so it names a download made in make().
  args["taskId"] = launcher::download_engine::download_task_id(kUser, kGame, false, release, file);
  args["targetInstallDirectory"] = (home_.home() / "Apps").string();
  return args;
}

ChildProcess World::start(const std::string& script, const std::vector<std::string>& env) const {
  // Each start overwrites page.js, so the script on disk is always the latest start's.
  write_file(scripts_.path() / "page.js", script);
  auto all = SecretServiceSession::child_environment();
  all.push_back("LAUNCHER_HARDWARE_ACCELERATION=never");
  all.push_back("LAUNCHER_TEST_SCRIPT=" + (scripts_.path() / "page.js").string());
  all.insert(all.end(), env.begin(), env.end());
  return ChildProcess({LAUNCHER_BINARY}, all);
}

fs::path World::gate() const { return scripts_.path() / "gate"; }
fs::path World::installer_gate() const { return scripts_.path() / "installer-gate"; }
fs::path World::uninstaller_gate() const { return scripts_.path() / "uninstaller-gate"; }
fs::path World::transcript() const { return scripts_.path() / "transcript.jsonl"; }
fs::path World::notes_folder() const {
  return launcher::installation::operation_notes_folder(home_.data_home() / "cn.orvalesk.launcher");
}

// True once any .json note holds the "processId" key; a missing folder sets the error, yields no
// entries, and so gives false.
bool World::note_names_process() const {
  std::error_code error;
  for (const auto& note : fs::directory_iterator(notes_folder(), error)) {
    if (note.path().extension() == ".json" && read_file(note.path()).find("\"processId\"") != std::string::npos) {
      return true;
    }
  }
  return false;
}

std::size_t World::programs_started() const {
  const std::string text = read_file(transcript());
  // Counts newlines, one per start recorded in the transcript.
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}
fs::path World::saved(const std::string& name) const { return store_.path() / name; }

// installed() asks for kUser's resource snapshot and returns kGame's installation or null; both
// names are spliced into the JavaScript as raw text.
std::string snapshot_script() {
  return std::string(R"JS(
const b = window.__LAUNCHER__;
const installed = async () => (await b.invoke("get_local_resource_snapshot", { userId: ")JS") +
         kUser + R"JS(" })).installations.find((i) => i.gameId === ")JS" + kGame + R"JS(") ?? null;
)JS";
}

// A rejection becomes {ok: false, error}, so the script always goes on to return before and after.
std::string invoke_script(const std::string& command, const Json& args) {
  return snapshot_script() + "const before = await installed();\nconst outcome = await b.invoke(\"" + command +
         "\", " + args.dump() + ").then(() => ({ ok: true }), (error) => ({ ok: false, error }));\n" +
         "return { before, outcome, after: await installed() };";
}

std::string close(ChildProcess& launcher) {
  launcher.terminate();
  // An empty optional means the launcher did not exit within 60 s, which is reported as "no end".
  const auto code = launcher.wait(60s);
  if (code == 0) return "";
  return "the launcher did not close in order (" + (code ? std::to_string(*code) : "no end") + ")";
}

std::string check_disk(const World& world, std::string& version) {
  version.clear();
  const auto area = world.work_area();
  // Without the entry program the folder counts as uninstalled whatever files remain, and then
  // only a leftover work area is wrong.
  if (!fs::exists(world.install_folder() / kEntry)) {
    // An uninstaller leaves what it did not install (a file a patch added), so only the entry program counts.
    return fs::exists(area) ? "no installation, but its work area is left" : "";
  }
  const Tree tree = hash_tree(world.install_folder());
  version = world.version_of(tree);
  if (version.empty()) return "the install folder holds neither version whole: " + Json(tree).dump();
  const auto data = area / "rollback" / launcher::installation::kRollbackMetadataName;
  if (!fs::exists(data)) return "";
  // The parked files, minus the metadata, must equal the other version as the patch leaves it; for
  // example, a disk at 1.1.0 needs parked == first_.
  Tree parked = hash_tree(area / "rollback");
  parked.erase(data.filename().string());
  if (parked != world.patched_version(version == "1.0.0" ? "1.1.0" : "1.0.0")) {
    return "rollback data beside a version that is not the other one whole: " + Json(parked).dump();
  }
  return "";
}

std::string restart_and_flip(World& world) {
  // Clearing the gate and its marker makes the launcher stop at the first intent it writes, and
  // lets the wait below see only this run's arrival.
  fs::remove(world.gate());
  fs::remove(world.gate().string() + ".reached");
  // The script waits out the recovery, then rolls back if the view offers a rollback, and
  // otherwise applies the update.
  auto launcher = world.start(snapshot_script() + settle_script(world) + R"JS(
const before = await installed();
const op = !before ? null : before.rollbackAvailable ? ["rollback_installed_update", { gameId: before.gameId }]
                                                    : ["apply_installed_update", )JS" + world.update_args().dump() + R"JS(];
const outcome = op && await b.invoke(op[0], op[1]).then(() => ({ ok: true }), (error) => ({ ok: false, error }));
return { before, op: op && op[0], outcome, after: await installed() };
)JS",
                              {"LAUNCHER_TEST_HOLD_AT=update-intent-written,rollback-intent-written=" +
                               world.gate().string()});
  // Waits until the launcher marks that it reached the gate, exits, or 180 s (scaled) pass; the
  // disk is then read while the operation is held.
  const auto deadline = std::chrono::steady_clock::now() + scaled(180s);
  while (!fs::exists(world.gate().string() + ".reached") && launcher.running() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  std::string on_disk;
  std::string problem = check_disk(world, on_disk);
  const bool parked = rollback_data_on_disk(world);
  // Writing the gate lets the held launcher go on.
  write_file(world.gate(), "");
  const auto result = result_of(launcher, problem);
  if (result) {
    // The disk read during the hold must match the view from before the operation; each later
    // check runs only while no problem is recorded, so the first one found is the one reported.
    const auto shown = compare((*result)["before"], on_disk, parked);
    if (problem.empty() && !shown.empty()) problem = "after the restart " + shown;
    if (problem.empty() && (*result)["before"].is_null()) problem = "nothing installed after the restart";
    if (problem.empty()) problem = check_operation(world, *result);
  }
  // The launcher is always closed; a failed close is reported only when nothing else was found.
  if (auto closed = close(launcher); problem.empty()) problem = closed;
  return problem;
}

std::string restart_and_uninstall(World& world) {
  auto launcher = world.start(snapshot_script() + settle_script(world) + "return await installed();");
  std::string problem;
  const auto view = result_of(launcher, problem);
  std::string on_disk;
  if (view) {
    problem = check_disk(world, on_disk);
    if (problem.empty()) {
      if (auto shown = compare(*view, on_disk, rollback_data_on_disk(world)); !shown.empty()) {
        problem = "after the restart " + shown;
      }
    }
  }
  if (auto closed = close(launcher); problem.empty()) problem = closed;
  // A third start happens only when this restart passed and showed an installation.
  if (!problem.empty() || !view || view->is_null()) return problem;
  // The uninstall must succeed, change the view, and leave a disk that agrees with the null view
  // after it, so nothing is left installed.
  auto again = world.start(invoke_script("uninstall_installed_game", {{"gameId", kGame}}));
  const auto result = result_of(again, problem);
  if (result) problem = check_operation(world, *result);
  if (auto closed = close(again); problem.empty()) problem = closed;
  return problem;
}

std::string restart_while_running(World& world, bool uninstall, const std::string& shown) {
  // No settle script is used: the program is still held at its gate, so the uninstall must be
  // refused as busy at once.
  auto launcher = world.start(snapshot_script() + R"JS(
const before = await installed();
const busy = await b.invoke("uninstall_installed_game", { gameId: ")JS" + kGame + R"JS(" })
  .then(() => "it ran", (error) => error);
return { before, busy };
)JS");
  std::string problem;
  if (const auto result = result_of(launcher, problem)) {
    if (version_shown((*result)["before"]) != shown) {
      problem = "while the program ran, the launcher showed " + (*result)["before"].dump();
    } else if (!(*result)["busy"].is_object() ||
               (*result)["busy"].value("message", "") != launcher::installation::kGameBusy) {
      problem = "while the program ran, an uninstall was not refused as busy: " + (*result)["busy"].dump();
    }
  }
  // Opening the waiting program's gate lets it finish under the running launcher.
  write_file(uninstall ? world.uninstaller_gate() : world.installer_gate(), "");
  // The notes left; a note's temporary copy that a kill cut short is none (the next note replaces it).
  const auto notes = [&] {
    std::string names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(world.notes_folder(), error)) {
      if (entry.path().extension() == ".json") names += " " + entry.path().filename().string();
    }
    return names;
  };
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  // Waits up to 120 s for no .json note to remain; on timeout the problem is set, and that ends
  // the loop.
  while (problem.empty() && !notes().empty()) {
    if (std::chrono::steady_clock::now() > deadline) {
      problem = "the running launcher never recorded the outcome; notes left:" + notes() + "; " + launcher.stderr_text();
    }
    std::this_thread::sleep_for(20ms);
  }
  if (auto closed = close(launcher); problem.empty()) problem = closed;
  if (!problem.empty()) return problem;
  // After an install, the game is checked as after any restart, including the uninstall by a
  // further start.
  if (!uninstall) return restart_and_uninstall(world);
  auto again = world.start(snapshot_script() + "return await installed();");
  const auto view = result_of(again, problem);
  if (view && !view->is_null()) problem = "after the uninstall the launcher shows " + view->dump();
  std::string on_disk;
  if (problem.empty()) problem = check_disk(world, on_disk);
  // The install folder itself must be gone, not only the entry program.
  if (problem.empty() && fs::exists(world.install_folder())) problem = "the install folder is left";
  if (auto closed = close(again); problem.empty()) problem = closed;
  return problem;
}

}  // namespace test_support::crash
