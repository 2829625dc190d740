// The per-game mark that an installation operation (install, update, rollback, uninstall) holds from its
// check of the running applications until its blocking work has really ended, so that no second operation
// and no launch of the same game can start meanwhile.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "launcher/services/command_error.hpp"
#include "launcher/services/runtime_state.hpp"

namespace launcher::installation {

// The refusal of an operation or a launch while another operation works on the game. Deliberately not
// UPDATE_FULL_PACKAGE_REQUIRED, which would send the pages to download the full package.
inline constexpr std::string_view kGameBusy = "应用正在执行安装、更新、回退或卸载，请稍后重试。";

// Holds a game's busy mark and drops it when destroyed. Move-only.
class OperationMark {
 public:
  OperationMark(OperationMark&& other) noexcept
      : games_(std::move(other.games_)), game_id_(std::move(other.game_id_)) {}
  OperationMark& operator=(OperationMark&&) = delete;
  OperationMark(const OperationMark&) = delete;
  OperationMark& operator=(const OperationMark&) = delete;
  ~OperationMark() {
    if (games_) games_->release_operation(game_id_);
  }

  // Gives the mark up without dropping it: the game stays busy for the rest of this process.
  void keep() && { games_.reset(); }

  // Tests "running" and marks the game busy in one hold of the set's lock; a game running or busy is refused
  // with which of the two it is (kRunning or kBusy).
  static std::expected<OperationMark, services::RunningGames::Claim> claim(std::shared_ptr<services::RunningGames> games,
                                                                           const std::string& game_id) {
    const auto claimed = games->claim_operation(game_id);
    if (claimed == services::RunningGames::Claim::kGranted) return OperationMark(std::move(games), game_id);
    return std::unexpected(claimed);
  }

  // As claim(), for a command: a running game is refused with LOCAL_OPERATION_FAILED `running_message`, a busy
  // one with LOCAL_OPERATION_FAILED kGameBusy.
  static std::expected<OperationMark, services::CommandError> acquire(std::shared_ptr<services::RunningGames> games,
                                                                       const std::string& game_id,
                                                                       std::string_view running_message) {
    auto mark = claim(std::move(games), game_id);
    if (mark) return std::move(*mark);
    const bool running = mark.error() == services::RunningGames::Claim::kRunning;
    return std::unexpected(services::error_local_operation_failed(std::string(running ? running_message : kGameBusy)));
  }

 private:
  OperationMark(std::shared_ptr<services::RunningGames> games, std::string game_id)
      : games_(std::move(games)), game_id_(std::move(game_id)) {}

  std::shared_ptr<services::RunningGames> games_;
  std::string game_id_;
};

}  // namespace launcher::installation
