// Process-wide state of the launcher that lives outside the App: the two exit flags and the signed-in
// state with its access token.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::services {

// Set once, on the way out, by the tray's exit item and by close_window; never reset. While false, close
// requests are stopped and passed to the pages.
inline std::atomic<bool> exit_allowed{false};
// Set right after exit_allowed; the pipe sessions of running applications poll it to tell their
// application that the launcher is closing.
inline std::atomic<bool> launcher_exiting{false};

// Whether a user is signed in, and the access token the pages last handed over.
class RuntimeAuthState {
 public:
  static constexpr std::size_t kMaxTokenBytes = 8192;

  // Stores the flag at once; keeps `token` only when `authenticated` and 1 to kMaxTokenBytes long,
  // else empties the slot. The previous token is wiped.
  void store(bool authenticated, std::optional<std::string_view> token);
  bool authenticated() const { return authenticated_.load(); }
  // A copy of the token, when one is kept.
  std::optional<std::string> token() const;

 private:
  std::atomic<bool> authenticated_{false};
  mutable std::mutex mutex_;
  std::string token_;
};

inline RuntimeAuthState runtime_auth_state;

// Calls runtime_auth_state.store(); never fails.
void store_runtime_auth_state(bool authenticated, std::optional<std::string_view> token);

// The game ids of the applications that are starting or running, and beside them, under the same lock, the
// games that an installation operation (install, update, rollback, uninstall) is working on. A busy game is
// not running: ids() and contains() never name it.
class RunningGames {
 public:
  // Why a claim was refused: the game runs (or starts), or an installation operation holds it.
  enum class Claim { kGranted, kRunning, kBusy };

  // Adds `game_id`; false when it was there already.
  bool insert(const std::string& game_id);
  void erase(const std::string& game_id);
  bool contains(const std::string& game_id) const;
  // The ids in ascending order.
  std::vector<std::string> ids() const;

  // A launch's test and insert in one hold of the lock: adds `game_id` as running unless it runs already
  // or an installation operation holds it.
  Claim claim_launch(const std::string& game_id);
  // An installation operation's test and mark in one hold of the lock: marks `game_id` busy unless it runs
  // or another operation holds it. The mark stays until release_operation().
  Claim claim_operation(const std::string& game_id);
  void release_operation(const std::string& game_id);
  bool busy(const std::string& game_id) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> ids_;
  std::set<std::string> busy_;
};

}  // namespace launcher::services
