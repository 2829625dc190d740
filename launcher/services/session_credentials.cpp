#include "launcher/services/session_credentials.hpp"

#include <openssl/crypto.h>

#include <cstdint>
#include <limits>

namespace launcher::services {
namespace {

// UTF-8 as the Unicode standard defines it: shortest forms only, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
      code = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      code = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      code = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      code = (code << 6) | (next & 0x3f);
    }
    if ((length == 3 && (code < 0x800 || (code >= 0xd800 && code <= 0xdfff))) ||
        (length == 4 && (code < 0x10000 || code > 0x10ffff))) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

std::expected<void, std::string> save_refresh_token(SecretStore& store, std::string& token) {
  if (token.empty()) return std::unexpected(std::string(kRefreshTokenEmpty));
  if (token.size() > std::numeric_limits<std::uint32_t>::max()) {
    OPENSSL_cleanse(token.data(), token.size());
    return std::unexpected(std::string(kRefreshTokenTooLong));
  }
  auto written = store.write(kRefreshTokenTarget, kRefreshTokenUser, token);
  OPENSSL_cleanse(token.data(), token.size());
  if (!written) return std::unexpected(std::string(kSaveSessionFailed) + written.error().message);
  return {};
}

std::expected<std::optional<std::string>, std::string> read_refresh_token(SecretStore& store) {
  auto read = store.read(kRefreshTokenTarget);
  if (!read) {
    if (read.error().kind == SecretStoreError::Kind::kAnswerWithoutSecret) {
      return std::unexpected(std::string(kSessionAnswerInvalid));
    }
    return std::unexpected(std::string(kReadSessionFailed) + read.error().message);
  }
  if (!*read) return std::nullopt;
  if (!is_utf8((*read)->view())) return std::unexpected(std::string(kSessionContentInvalid));
  return std::string((*read)->view());
}

std::expected<void, std::string> delete_refresh_token(SecretStore& store) {
  auto removed = store.remove(kRefreshTokenTarget);
  if (!removed) return std::unexpected(std::string(kClearSessionFailed) + removed.error().message);
  return {};
}

}  // namespace launcher::services
