// The failure of a download job or of one of its piece workers, and its text in the launcher log.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "base/sqlite.hpp"
#include "launcher/common/path_text.hpp"

namespace launcher::download_engine {

struct DownloadError {
  enum class Kind {
    kInvalidSpec,       // "invalid download spec: {message}"
    kAlreadyRunning,    // "download task is already running"
    kSignedUrlExpired,  // "signed URL expired"
    kHttp,              // "HTTP download failed: {message}"
    kInvalidRange,      // "invalid HTTP Range response: {message}"
    kShaMismatch,       // "SHA-256 mismatch: expected {expected}, got {actual}"
    kIo,                // the system's text, followed by "：" and the path when it is about a file
    kDatabase,          // the store's text
  };
  Kind kind = Kind::kIo;
  std::string message;
  std::string expected;
  std::string actual;

  std::string text() const;
  bool operator==(const DownloadError&) const = default;
};

inline DownloadError invalid_spec(std::string message) { return {DownloadError::Kind::kInvalidSpec, std::move(message), {}, {}}; }
inline DownloadError http_failure(std::string message) { return {DownloadError::Kind::kHttp, std::move(message), {}, {}}; }
inline DownloadError invalid_range(std::string message) { return {DownloadError::Kind::kInvalidRange, std::move(message), {}, {}}; }
inline DownloadError signed_url_expired() { return {DownloadError::Kind::kSignedUrlExpired, {}, {}, {}}; }
inline DownloadError sha_mismatch(std::string expected, std::string actual) {
  return {DownloadError::Kind::kShaMismatch, {}, std::move(expected), std::move(actual)};
}
inline DownloadError io_error(const std::error_code& error) { return {DownloadError::Kind::kIo, error.message(), {}, {}}; }
inline DownloadError io_error(std::string message) { return {DownloadError::Kind::kIo, std::move(message), {}, {}}; }
// The system's text of `error` about the file or folder at `path`, naming it.
inline DownloadError io_error_at(const std::error_code& error, const std::filesystem::path& path) {
  return {DownloadError::Kind::kIo, common::at_path(error.message(), path), {}, {}};
}
inline DownloadError database_error(const base::sqlite::Error& error) {
  return {DownloadError::Kind::kDatabase, error.message, {}, {}};
}

}  // namespace launcher::download_engine
