// What the download, installation, launch and cached-material commands share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "launcher/download_engine/media_token_table.hpp"
#include "launcher/services/http_client.hpp"

namespace launcher::download_engine {

class DownloadEngine;

struct DownloadRuntime {
  // The device settings' folders as they were at start: a changed setting reaches downloads after the
  // next start.
  std::filesystem::path download_dir;
  std::filesystem::path resource_cache_dir;
  // The patch tool shipped beside the executable; not checked until an update needs it. Its size and
  // SHA-256 are what the build that made the launcher made it; an update refuses any other file.
  std::filesystem::path patch_tool_path;
  std::uint64_t patch_tool_size = 0;
  std::string patch_tool_sha256;
  // The one client of the launcher's own platform requests (descriptions, signed addresses), shared by every
  // thread; the download engine fetches pieces with a client of its own.
  std::shared_ptr<services::HttpClient> http = std::make_shared<services::HttpClient>();
  // Runs the download jobs; made by start-up (new_download_engine), shared by every job.
  std::shared_ptr<DownloadEngine> engine = nullptr;
  // The cached materials the pages may load by token; empty at start.
  std::shared_ptr<MediaTokenTable> media_tokens = std::make_shared<MediaTokenTable>();
};

}  // namespace launcher::download_engine
