#include "launcher/launch/launch_flow.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include "build_settings.hpp"
#include "launcher/installation/file_checks.hpp"
#include "launcher/installation/installation_record.hpp"
#include "launcher/installation/path_components.hpp"
#include "launcher/launch/launch_pipe.hpp"
#include "launcher/launch/operation_intake.hpp"
#include "launcher/services/runtime_state.hpp"
#include "platform/process.hpp"
#include "platform/regular_file.hpp"

namespace launcher::launch {
namespace {

namespace fs = std::filesystem;

using installation::with_slashes;

// The file of the list that is the entry program: its path must match exactly, since the file proven must
// be the very file that is started (a match without regard to case could start a file nobody checked).
const services::VerifiedFile* find_entry_file(const std::vector<services::VerifiedFile>& files,
                                              std::string_view entry) {
  for (const auto& file : files) {
    if (with_slashes(file.relative_path) == entry) return &file;
  }
  return nullptr;
}

// Ends the record of a launch that never ran to an exit; a failure of that replaces `detail`.
std::string finish_as_failed(store::LocalStore& store, std::int64_t id, std::string detail) {
  auto finished = finish_launch_record(store, id, unix_now_seconds(), std::nullopt, "failed");
  if (!finished) return "the launch record cannot be finished: " + finished.error().message;
  return detail;
}

constexpr std::chrono::milliseconds kExitAfterCloseGrace{1000};

// Ends a launch whose handshake failed, with every process of the group the application was started in: a
// helper it started, or the program behind a script that does not exec it, would otherwise live on with
// its window open while the launch has failed. The group is signalled before the application is waited
// for, so its id still names that group, also when the application has already ended on its own. An
// application still running is stopped and its record has no exit code; one that had already ended is
// recorded as it ended, its exit code and time.
std::string end_failed_handshake(store::LocalStore& store, std::int64_t id, platform::Process& process,
                                 const std::string& failure) {
  std::string detail = "handshake failed: " + failure;
  // An application's connection closes as it exits, a moment before the exit can be waited for: after a
  // close it gets that moment to end on its own.
  const auto grace = failure == kClosedInHandshake ? kExitAfterCloseGrace : std::chrono::milliseconds(0);
  const auto ended = process.ended_within(grace);
  (void)process.kill_group(SIGKILL);
  if (!ended || !*ended) {
    process.kill(SIGKILL);  // should it have left its group
    (void)process.wait();
    return finish_as_failed(store, id, std::move(detail));
  }
  const auto status = process.wait();
  if (!status || !*status) return finish_as_failed(store, id, std::move(detail));
  const int exit_code = **status;
  auto finished = finish_launch_record(store, id, unix_now_seconds(), exit_code, "failed");
  if (!finished) return "the launch record cannot be finished: " + finished.error().message;
  return fmt::format("{} (exit code {})", detail, exit_code);
}

}  // namespace

std::expected<RunRecord, std::string> launch_installed_application(const LaunchRequest& request,
                                                                   const LaunchEnvironment& environment) {
  store::LocalStore& store = *environment.store;
  auto loaded = installation::load_installation_record(store, request.game_id);
  if (!loaded) return std::unexpected("the installation record cannot be read: " + loaded.error().text());
  if (!*loaded) return std::unexpected(std::string("the application is not installed"));
  const services::InstallationRecord& installation = **loaded;

  const std::string entry = with_slashes(installation.entry_executable);
  const auto relative = installation::entry_relative_path(entry);
  const fs::path install_folder(installation.install_location);
  // Only an entry proven missing is missing: one that cannot be looked at goes on to its check, which names
  // its error and path.
  std::error_code error;
  if (relative && !relative->empty()) {
    (void)fs::symlink_status(install_folder / *relative, error);
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
      return std::unexpected(std::string(kEntryMissing));
    }
  }
  const services::VerifiedFile* entry_file = relative && *relative == entry ? find_entry_file(request.release_files, entry) : nullptr;
  if (entry_file == nullptr) return std::unexpected(fmt::format("{}{}", kEntryNotListed, entry));
  if (entry_file->size < 0) return std::unexpected(std::string(kEntrySizeInvalid));
  const fs::path entry_path = install_folder / entry_file->relative_path;
  // The file proven stays open until the start, which runs the entry by its path only while that path still
  // names this very file: whatever takes its place meanwhile is refused, never run.
  auto entry_program = installation::open_verified_file(entry_path, static_cast<std::uint64_t>(entry_file->size),
                                                        entry_file->sha256);
  if (!entry_program) {
    return std::unexpected(fmt::format("{}{} ({})", kEntryModified, entry_file->relative_path, entry_program.error().text()));
  }

  const std::int64_t started_at = unix_now_seconds();
  auto record_id = insert_launch_record(store, request.user_id, request.game_id, started_at);
  if (!record_id) return std::unexpected("the launch record cannot be written: " + record_id.error().message);

  auto pipe = create_launch_pipe();
  if (!pipe) return std::unexpected(finish_as_failed(store, *record_id, pipe.error()));

  platform::ProcessOptions options;
  options.argv = {entry_path.string()};
  options.environment = application_environment(platform::current_environment(), request.game_id,
                                                pipe->listener.path().string(), pipe->nonce);
  options.working_folder = install_folder;
  options.input = platform::ChildStream::kNull;
  options.output = platform::ChildStream::kInherit;
  options.error = platform::ChildStream::kInherit;
  options.new_session = true;  // its own session and process group: a terminal's signals to the launcher pass it by
  options.program_file = entry_program->descriptor();
  if constexpr (build_settings::kTestHooks) {
    if (environment.before_start) environment.before_start();
  }
  auto process = platform::Process::start_or_error(options);
  (void)platform::RegularFile(std::move(*entry_program));  // closed here: the start no longer needs it
  if (!process) {
    const auto detail =
        process.error() == platform::program_replaced()
            ? fmt::format("{}{}", kEntryModified, entry_file->relative_path)
            : fmt::format("the application cannot be started: {}: {}", entry_path.string(), process.error().message());
    return std::unexpected(finish_as_failed(store, *record_id, detail));
  }

  // A wait that fails counts as an end: the child is no longer ours to wait for, and its status is unknown.
  // An end seen here leaves the child to be waited for at the end of the launch.
  const auto running = [&] {
    const auto ended = process->ended_within(std::chrono::milliseconds(0));
    return ended && !*ended;
  };
  const SessionIdentity identity{request.user_id, request.display_name, request.game_id, installation.release_id};
  auto session =
      run_launch_pipe_handshake(*pipe, process->pid(), running, identity, environment.clock, environment.timings);
  pipe->listener.close();
  if (!session) return std::unexpected(end_failed_handshake(store, *record_id, *process, session.error()));

  PipeSessionContext context;
  context.nonce = pipe->nonce;
  context.user_id = request.user_id;
  context.game_id = request.game_id;
  context.signed_in = environment.signed_in ? environment.signed_in
                                            : std::function<bool()>([] { return services::runtime_auth_state.authenticated(); });
  context.launcher_closing = environment.launcher_closing
                                 ? environment.launcher_closing
                                 : std::function<bool()>([] { return services::launcher_exiting.load(); });
  context.closing_notices = environment.closing_notices.get();
  const SubmissionSession submissions{context.nonce, context.user_id, context.game_id, &store, environment.clock.unix_now};
  context.submit = [&submissions](const nlohmann::ordered_json& payload) {
    return accept_operation_submission(payload, submissions);
  };
  run_pipe_loop(*session, running, context, environment.clock, environment.timings);
  session->close();

  const auto ended = process->wait();
  if (!ended) {
    return std::unexpected(
        finish_as_failed(store, *record_id, "the application cannot be waited for: " + ended.error().message()));
  }
  const int exit_code = **ended;
  const std::int64_t exited_at = unix_now_seconds();
  const std::string result = exit_code == 0 ? "completed" : "failed";
  if (auto finished = finish_launch_record(store, *record_id, exited_at, exit_code, result); !finished) {
    return std::unexpected("the launch record cannot be finished: " + finished.error().message);
  }
  return RunRecord{request.game_id, started_at, exited_at, exit_code, result};
}

}  // namespace launcher::launch
