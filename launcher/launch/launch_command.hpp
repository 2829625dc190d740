// The page command launch_installed_game: the checks against the platform's current release, the running
// mark of the game, the process-state events around the launch, and the launch itself, whose whole life
// the command waits for.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/download_engine/download_events.hpp"
#include "launcher/download_engine/download_runtime.hpp"
#include "launcher/launch/launch_flow.hpp"
#include "launcher/launch/run_records.hpp"
#include "launcher/services/command_error.hpp"
#include "launcher/services/platform_requests.hpp"
#include "launcher/services/runtime_state.hpp"
#include "launcher/store/local_store.hpp"

namespace launcher::launch {

inline constexpr std::string_view kProcessStateEvent = "process-state";

inline constexpr std::string_view kAccountNameLabel = "账号名称";
inline constexpr std::string_view kDisplayNameLabel = "显示名称";
inline constexpr std::string_view kGameNameLabel = "Catalog 游戏名称";
inline constexpr std::size_t kMaxAccountNameCharacters = 128;
inline constexpr std::size_t kMaxDisplayNameCharacters = 64;
inline constexpr std::size_t kMaxGameNameCharacters = 256;

inline constexpr std::string_view kNotInstalled = "未找到已安装应用。";
inline constexpr std::string_view kInstalledReleaseDiffers = "已安装版本与当前发布版本不一致，请先更新。";
inline constexpr std::string_view kAlreadyRunning = "应用已在运行。";
inline constexpr std::string_view kCannotPublishProcessState = "无法发布应用运行状态。";
inline constexpr std::string_view kCannotWaitForApplication = "无法等待应用进程。";
inline constexpr std::string_view kLaunchFailed = "应用启动或运行失败。";

// Passes a text of 1 to `max_characters` Unicode scalar values, each at least U+0020 and outside U+007F to
// U+009F; anything else (invalid UTF-8 included) fails with INVALID_ID "<label> 无效。".
std::expected<void, services::CommandError> validate_display_text(std::string_view text, std::string_view label,
                                                                  std::size_t max_characters);

// Sends process-state {gameId, running, launch: the record, or null}; fails with the sink's reason (also
// when there is no sink).
std::expected<void, std::string> emit_process_state(const download_engine::EventSink& sink, std::string_view game_id,
                                                    bool running, const std::optional<RunRecord>& launch);

struct LaunchArgs {
  std::string user_id;
  std::string device_id;
  std::string account_name;
  std::string display_name;
  std::string game_id;
  std::string game_name;
  std::string authority_base_url;
  std::string access_token;
};

// What the command works with besides its arguments.
struct LaunchCommandContext {
  download_engine::EventSink events;  // process-state goes here
  download_engine::DownloadRuntime runtime;  // its HTTP client makes the platform requests
  std::shared_ptr<store::LocalStore> store;
  std::shared_ptr<services::RunningGames> running_games;
  services::DeviceProofSource proofs;
  // The launch's waits and flags; its store is set by the command.
  LaunchEnvironment launch;
};

// Checks, in this order: the identifiers, the three display texts, the authority inputs; fetches the
// current release and refuses an installation of another release or entry program (the recorded entry with
// "\" read as "/" must equal the release's byte for byte); fetches the release's file list; stores the
// signed-in state with the token; marks the game running unless it runs already or an installation
// operation holds it; sends process-state (running); runs the launch to the application's end; unmarks the
// game; sends process-state (ended, with the record when the launch made one); and answers. A failed launch
// is LOCAL_OPERATION_FAILED kLaunchFailed to the page and one line with its detail on standard error. The
// game never stays marked running once the command has ended, whatever ended it.
std::expected<void, services::CommandError> launch_installed_game(const LaunchCommandContext& context,
                                                                  const LaunchArgs& args);

}  // namespace launcher::launch
