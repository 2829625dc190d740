/*
 * Implements the shared process state. RuntimeAuthState keeps the signed-in flag in an atomic and
 * the token under a mutex. RunningGames keeps two sets of game ids, running and busy, under one
 * mutex, so that each claim tests and marks in a single hold of the lock.
 */
#include "launcher/services/runtime_state.hpp"

#include <openssl/crypto.h>

namespace launcher::services {

void RuntimeAuthState::store(bool authenticated, std::optional<std::string_view> token) {
  authenticated_.store(authenticated);
  std::lock_guard lock(mutex_);
  // The old token must not linger in freed memory.
  OPENSSL_cleanse(token_.data(), token_.size());
  token_.clear();
  // For example, a token of 8193 bytes, an empty one, or any token given with authenticated false
  // leaves the slot empty, and token() then returns nullopt.
  if (authenticated && token && !token->empty() && token->size() <= kMaxTokenBytes) token_.assign(*token);
}

std::optional<std::string> RuntimeAuthState::token() const {
  std::lock_guard lock(mutex_);
  if (token_.empty()) return std::nullopt;
  return token_;
}

void store_runtime_auth_state(bool authenticated, std::optional<std::string_view> token) {
  runtime_auth_state.store(authenticated, token);
}

// Unlike claim_launch, this adds the id without looking at busy_.
bool RunningGames::insert(const std::string& game_id) {
  std::lock_guard lock(mutex_);
  return ids_.insert(game_id).second;
}

void RunningGames::erase(const std::string& game_id) {
  std::lock_guard lock(mutex_);
  ids_.erase(game_id);
}

bool RunningGames::contains(const std::string& game_id) const {
  std::lock_guard lock(mutex_);
  return ids_.contains(game_id);
}

std::vector<std::string> RunningGames::ids() const {
  std::lock_guard lock(mutex_);
  return {ids_.begin(), ids_.end()};
}

// The running check comes first, so a game that is both running and busy reports kRunning.
RunningGames::Claim RunningGames::claim_launch(const std::string& game_id) {
  std::lock_guard lock(mutex_);
  if (ids_.contains(game_id)) return Claim::kRunning;
  if (busy_.contains(game_id)) return Claim::kBusy;
  ids_.insert(game_id);
  return Claim::kGranted;
}

RunningGames::Claim RunningGames::claim_operation(const std::string& game_id) {
  std::lock_guard lock(mutex_);
  if (ids_.contains(game_id)) return Claim::kRunning;
  // The set's insert reports a duplicate, so the test and the mark happen in one step.
  if (!busy_.insert(game_id).second) return Claim::kBusy;
  return Claim::kGranted;
}

// Erasing a game that carries no mark does nothing.
void RunningGames::release_operation(const std::string& game_id) {
  std::lock_guard lock(mutex_);
  busy_.erase(game_id);
}

bool RunningGames::busy(const std::string& game_id) const {
  std::lock_guard lock(mutex_);
  return busy_.contains(game_id);
}

}  // namespace launcher::services
