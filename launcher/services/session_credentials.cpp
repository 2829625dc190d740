/*
 * Saves, reads and removes the refresh token as one secret-store entry under a fixed target and
 * user. Each store error becomes a message constant followed by the store's own text.
 */
#include "launcher/services/session_credentials.hpp"

#include <openssl/crypto.h>

#include <cstdint>
#include <limits>

#include "base/utf8.hpp"

namespace launcher::services {

std::expected<void, std::string> save_refresh_token(platform::SecretStore& store, std::string& token) {
  // An empty token is refused before the store is touched; it holds no bytes to wipe.
  if (token.empty()) return std::unexpected(std::string(kRefreshTokenEmpty));
  if (token.size() > std::numeric_limits<std::uint32_t>::max()) {
    OPENSSL_cleanse(token.data(), token.size());
    return std::unexpected(std::string(kRefreshTokenTooLong));
  }
  auto written = store.write(kRefreshTokenTarget, kRefreshTokenUser, token);
  // The token is wiped after the write, whether or not the write succeeded.
  OPENSSL_cleanse(token.data(), token.size());
  if (!written) return std::unexpected(std::string(kSaveSessionFailed) + written.error().message);
  return {};
}

std::expected<std::optional<std::string>, std::string> read_refresh_token(platform::SecretStore& store) {
  auto read = store.read(kRefreshTokenTarget);
  if (!read) {
    // This error kind gets its own message, without the store's text.
    if (read.error().kind == platform::SecretStoreError::Kind::kAnswerWithoutSecret) {
      return std::unexpected(std::string(kSessionAnswerInvalid));
    }
    return std::unexpected(std::string(kReadSessionFailed) + read.error().message);
  }
  // An absent entry is a success carrying nullopt, not an error.
  if (!*read) return std::nullopt;
  // The stored bytes are checked as UTF-8 before they are handed out as text.
  if (!base::is_valid_utf8((*read)->view())) return std::unexpected(std::string(kSessionContentInvalid));
  return std::string((*read)->view());
}

std::expected<void, std::string> delete_refresh_token(platform::SecretStore& store) {
  auto removed = store.remove(kRefreshTokenTarget);
  if (!removed) return std::unexpected(std::string(kClearSessionFailed) + removed.error().message);
  return {};
}

}  // namespace launcher::services
