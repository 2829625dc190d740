/*
 * Runs the page command that starts an installed game and waits until the game has ended. It first
 * checks the arguments, then asks the platform for the current release, checks the local
 * installation record against that release, and fetches the release's file list. Only then does it
 * claim the game in the running set. A RunningMark gives the claim back on every return or
 * exception that follows. Both process-state events go through emit_process_state, before the
 * launch and after it. If a claim is refused, the signed-in state stored before the claim is still
 * kept.
 */
#include "launcher/launch/launch_command.hpp"

#include <cstdio>
#include <exception>
#include <tuple>

#include "base/utf8.hpp"
#include "launcher/installation/files_manifest_request.hpp"
#include "launcher/installation/installation_record.hpp"
#include "launcher/installation/operation_mark.hpp"
#include "launcher/installation/path_components.hpp"
#include "launcher/installation/switch_recovery.hpp"
#include "launcher/services/release_manifest.hpp"

namespace launcher::launch {
namespace {

using services::CommandError;

// Wraps a message as a LOCAL_OPERATION_FAILED command error, which is the code the page receives
// for every refusal that happens after the platform checks.
std::unexpected<CommandError> local_failure(std::string_view message) {
  return std::unexpected(services::error_local_operation_failed(std::string(message)));
}

// The game's place in the running set, given up when the command ends however it ends.
class RunningMark {
 public:
  // Takes ownership of a claim that claim_launch has already granted; it does not claim anything
  // itself.
  RunningMark(std::shared_ptr<services::RunningGames> games, std::string game_id)
      : games_(std::move(games)), game_id_(std::move(game_id)) {}
  // Copying is disabled so that two copies can never both erase the same game id.
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;
  ~RunningMark() { release(); }

  // Can be called more than once: the first call erases the id and clears games_, so later calls
  // and the destructor do nothing.
  void release() {
    if (!games_) return;
    games_->erase(game_id_);
    games_.reset();
  }

 private:
  std::shared_ptr<services::RunningGames> games_;
  std::string game_id_;
};

// Uses %.*s because a string_view need not end in a null character. The flush makes the single
// line reach standard error at once.
void diagnose(std::string_view game_id, std::string_view detail) {
  std::fprintf(stderr, "launch of %.*s failed: %.*s\n", static_cast<int>(game_id.size()), game_id.data(),
               static_cast<int>(detail.size()), detail.data());
  std::fflush(stderr);
}

}  // namespace

// Counts decoded code points, not bytes. Sixty-four copies of a three-byte character make 192
// bytes and still pass a maximum of 64, while a 65th character fails at the increment.
std::expected<void, CommandError> validate_display_text(std::string_view text, std::string_view label,
                                                        std::size_t max_characters) {
  const auto invalid = [&] { return std::unexpected(services::error_invalid_id(std::string(label) + " 无效。")); };
  if (text.empty()) return invalid();
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto sequence = base::decode_utf8(text, at);
    if (!sequence.valid) return invalid();
    const char32_t c = sequence.code_point;
    // Refuses the C0 controls below U+0020, plus DEL and the C1 range U+007F to U+009F. A tab
    // (U+0009) and U+0085 both fail here.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return invalid();
    if (++characters > max_characters) return invalid();
    at += sequence.length;
  }
  return {};
}

std::expected<void, std::string> emit_process_state(const download_engine::EventSink& sink, std::string_view game_id,
                                                    bool running, const std::optional<RunRecord>& launch) {
  // A missing sink counts as a failed send, so the caller handles it exactly like a send the page
  // refused.
  if (!sink) return std::unexpected(std::string("no page receives events"));
  nlohmann::ordered_json payload;
  payload["gameId"] = game_id;
  payload["running"] = running;
  // The launch field is JSON null while the game is running, and also when the launch produced no
  // record.
  payload["launch"] = launch ? serialize_run_record(*launch) : nlohmann::ordered_json(nullptr);
  return sink(std::string(kProcessStateEvent), payload);
}

std::expected<void, CommandError> launch_installed_game(const LaunchCommandContext& context, const LaunchArgs& args) {
  // The checks run in a fixed order and stop at the first failure, so only the earliest bad
  // argument is reported.
  for (const auto& [value, label] : {std::pair{&args.user_id, services::kUserIdLabel},
                                     std::pair{&args.device_id, services::kDeviceIdLabel},
                                     std::pair{&args.game_id, services::kGameIdLabel}}) {
    if (auto valid = services::validate_identifier(*value, label); !valid) return valid;
  }
  for (const auto& [value, label, maximum] :
       {std::tuple{&args.account_name, kAccountNameLabel, kMaxAccountNameCharacters},
        std::tuple{&args.display_name, kDisplayNameLabel, kMaxDisplayNameCharacters},
        std::tuple{&args.game_name, kGameNameLabel, kMaxGameNameCharacters}}) {
    if (auto valid = validate_display_text(*value, label, maximum); !valid) return valid;
  }
  auto base_url = services::validate_authority_inputs(args.authority_base_url, args.access_token, {});
  if (!base_url) return std::unexpected(base_url.error());

  const services::AuthorityAccess access{context.runtime.http.get(), *base_url, args.access_token, args.device_id,
                                         context.proofs};
  auto answer = services::fetch_resource_manifest(access, args.game_id);
  if (!answer) return std::unexpected(answer.error());
  const services::ResourceManifest& release = answer->release;

  store::LocalStore& store = *context.store;
  // A folder switch that a process left part way is settled before the record is read.
  if (auto settled = installation::recover_before_launch(context.running_games, store, args.game_id); !settled) {
    return local_failure(settled.error().text());
  }
  auto installed = installation::load_installation_record(store, args.game_id);
  // A store error gives LOCAL_STATE_UNAVAILABLE, while an empty result means no record exists and
  // gives kNotInstalled.
  if (!installed) return std::unexpected(services::error_local_state_unavailable());
  if (!*installed) return local_failure(kNotInstalled);
  // The release id must match, and so must the entry path. A recorded "bin\game" becomes
  // "bin/game" and matches, but a release naming "bin/Game" does not match, because the comparison
  // is case-sensitive.
  if ((*installed)->release_id != answer->release_id ||
      installation::with_slashes((*installed)->entry_executable) != release.installation.entry_executable) {
    return local_failure(kInstalledReleaseDiffers);
  }

  // All network calls happen before the claim, so a slow or failing platform never leaves the game
  // marked as running.
  auto files = installation::fetch_files_manifest(access, args.game_id, answer->release_id, release.installed_files,
                                                  release.application_version);
  if (!files) return std::unexpected(files.error());

  // Even a refused second start records who is signed in now.
  services::store_runtime_auth_state(true, args.access_token);

  switch (context.running_games->claim_launch(args.game_id)) {
    case services::RunningGames::Claim::kGranted: break;
    case services::RunningGames::Claim::kRunning: return local_failure(kAlreadyRunning);
    case services::RunningGames::Claim::kBusy: return local_failure(installation::kGameBusy);
  }
  // Created only after kGranted. An early return from here on, such as a failed running event,
  // erases the claim in the destructor.
  RunningMark mark(context.running_games, args.game_id);

  if (!emit_process_state(context.events, args.game_id, true, std::nullopt)) return local_failure(kCannotPublishProcessState);

  // The environment is copied so that setting its store does not change the shared context.
  LaunchEnvironment environment = context.launch;
  environment.store = &store;
  const LaunchRequest request{args.user_id, args.display_name, args.game_id, std::move(*files)};
  // Stays empty only when the launch threw an exception. It holds an error when the launch
  // returned one, and a record when the launch ran.
  std::optional<std::expected<RunRecord, std::string>> outcome;
  try {
    outcome = launch_installed_application(request, environment);
  } catch (const std::exception& error) {
    diagnose(args.game_id, error.what());
  } catch (...) {
    diagnose(args.game_id, "unknown exception");
  }

  // The claim is released before the ended event, so the game has already left the running set
  // when the page hears it ended.
  mark.release();
  // A record is sent only for a launch that returned one; a thrown or failed launch sends null.
  const std::optional<RunRecord> record = outcome && *outcome ? std::optional<RunRecord>(**outcome) : std::nullopt;
  const auto sent = emit_process_state(context.events, args.game_id, false, record);
  if (outcome && !*outcome) diagnose(args.game_id, outcome->error());
  // The reasons are reported in priority order: a failed send, then an exception, then a launch
  // error.
  if (!sent) return local_failure(kCannotPublishProcessState);
  if (!outcome) return local_failure(kCannotWaitForApplication);
  if (!*outcome) return local_failure(kLaunchFailed);
  return {};
}

}  // namespace launcher::launch
