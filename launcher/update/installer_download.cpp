#include "launcher/update/installer_download.hpp"

#include <fcntl.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/text.hpp"
#include "base/url.hpp"
#include "launcher/download_engine/piece_client.hpp"
#include "launcher/update/installer_files.hpp"
#include "platform/file.hpp"
#include "platform/regular_file.hpp"

namespace launcher::update {
namespace {

constexpr std::size_t kMaxSignAnswerBytes = 1 << 20;

bool is_success(int status) { return status >= 200 && status <= 299; }

// An address the launcher may send a request to: absolute; https, or http on the host localhost or
// 127.0.0.1; no user name or password, and a query or fragment only where `query_allowed`. Text that libcurl
// would read as another scheme, host or port than the URL parser does (white space, control characters,
// backslashes and the like) is refused too, so the request reaches the host that passed.
bool usable_address(std::string_view text, bool query_allowed) {
  const bool unsafe = std::ranges::any_of(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f || c == '\\';
  });
  if (unsafe) return false;
  const auto url = base::parse_url(text);
  if (!url) return false;
  const bool scheme_allowed =
      url->scheme == "https" || (url->scheme == "http" && (url->host == "localhost" || url->host == "127.0.0.1"));
  if (!scheme_allowed || !url->username.empty() || !url->password.empty()) return false;
  if (!query_allowed && (url->query || url->fragment)) return false;
  const auto curl = base::curl_url_view(std::string(text));
  const std::uint16_t port = url->port.value_or(base::default_port(url->scheme).value_or(0));
  return curl && curl->scheme == url->scheme && base::equal_ignoring_ascii_case(curl->host, url->host.value_or("")) &&
         curl->port == port;
}

std::string message(std::string_view text) { return std::string(text); }

// Asks the platform for the installer's signed address.
std::expected<std::string, std::string> signed_address(const InstallerDownloadContext& context,
                                                       const std::string& authority, const std::string& token,
                                                       const std::string& artifact_path) {
  services::HttpRequest request;
  request.method = "POST";
  request.url = authority + "/v1/fss/sign";
  request.headers.push_back({"Content-Type", "application/json"});
  if (!token.empty()) request.headers.push_back({"Authorization", "Bearer " + token});
  const nlohmann::ordered_json body = {
      {"purpose", "launcher-update"}, {"resourcePath", artifact_path}, {"ttlSeconds", 30}};
  request.body = body.dump();
  request.max_body_bytes = kMaxSignAnswerBytes;
  const auto answer = context.http->send(request);
  if (!answer) {
    const auto& failure = answer.error();
    if (failure.stage == services::HttpFailure::Stage::kSend) return std::unexpected(message(kSignNotAnswered));
    return std::unexpected(message(is_success(failure.status) ? kSignAnswerInvalid : kSignRefused));
  }
  if (!is_success(answer->status)) return std::unexpected(message(kSignRefused));
  // The reader would stop at a NUL byte and take the text before it for the whole answer.
  if (answer->body.find('\0') != std::string::npos) return std::unexpected(message(kSignAnswerInvalid));
  const auto parsed = nlohmann::json::parse(answer->body, nullptr, false);
  const auto url = parsed.is_object() ? parsed.find("signedUrl") : parsed.end();
  if (!parsed.is_object() || url == parsed.end() || !url->is_string()) {
    return std::unexpected(message(kSignAnswerInvalid));
  }
  return url->get<std::string>();
}

// Streams the installer into the partial file, which is created only once an answer with a success status
// arrives. The open partial file, or a message.
std::expected<platform::FileDescriptor, std::string> fetch_into(const InstallerDownloadContext& context,
                                                                const std::string& url,
                                                                const std::filesystem::path& partial_path,
                                                                std::uint64_t size) {
  platform::FileDescriptor partial;
  bool create_failed = false;
  const auto create = [&] {
    // Created afresh, so whatever held the name before (a link, another file's hard link) is never written
    // through; executable, as the installer is started from it.
    std::error_code ignored;
    std::filesystem::remove(partial_path, ignored);
    auto file = platform::open_regular(partial_path, O_WRONLY | O_CREAT | O_EXCL, platform::Links::refuse, 0700);
    // The umask may have taken the owner's bits away.
    if (!file || !platform::set_file_mode(file->get(), 0700)) {
      create_failed = true;
      return false;
    }
    partial = std::move(*file);
    return true;
  };
  const download_engine::PieceClient client(
      {.connect_timeout = context.connect_timeout, .stall_limit = context.rate_window, .minimum_rate = context.minimum_rate});
  const auto session = client.session();
  const auto answer = session->get_whole(
      url, size + 1, [&](int status, std::string_view) { return is_success(status) && create(); },
      [&](std::span<const char> bytes) {
        return platform::write_all(partial.get(), std::string_view(bytes.data(), bytes.size())).has_value();
      },
      {});
  if (answer.status == 0 || (answer.failure && answer.failure->stage == download_engine::RangeFailure::Stage::kSend)) {
    return std::unexpected(message(kDownloadNotAnswered));
  }
  if (!is_success(answer.status)) return std::unexpected(message(kDownloadRefused));
  // An empty body never reached the head check.
  if (create_failed || (!partial && !create())) return std::unexpected(message(kPartialNotCreated));
  if (answer.failure) return std::unexpected(message(kDownloadInterrupted));
  return partial;
}

}  // namespace

std::expected<std::string, std::string> download_launcher_installer_task(const InstallerDownloadContext& context,
                                                                         const InstallerDownloadRequest& request) {
  const LauncherManifest& manifest = request.manifest;
  if (auto verified = verify_signed_launcher_manifest(manifest); !verified) return std::unexpected(message(verified.error()));
  if (!usable_address(request.authority_base_url, false)) return std::unexpected(message(kAuthorityInvalid));
  std::string authority = request.authority_base_url;
  while (authority.ends_with('/')) authority.pop_back();

  // The address is asked for only once this download's turn has come: one asked for before a wait behind
  // another download of the same installer (bounded only by that one's rate floor) would have expired.
  const std::string name = installer_file_name(manifest.fields);
  const auto lock = lock_installer_file(name);

  // An installer already here needs neither the network nor free space, so it is looked for first: offline
  // or on a full disk the update still goes on with it.
  const auto& folder = context.updates_dir;
  const auto installer_path = folder / name;
  std::error_code error;
  if (std::filesystem::exists(std::filesystem::symlink_status(installer_path, error))) {
    if (auto kept = check_launcher_installer_file(folder, manifest)) return kept;
    if (!std::filesystem::remove(installer_path, error)) return std::unexpected(message(kInvalidInstallerNotReplaced));
  }

  auto url = signed_address(context, authority, request.access_token, manifest.fields.artifact_path);
  if (!url) return std::unexpected(std::move(url).error());
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(message(kUpdatesFolderNotCreated));
  if (auto checked = settings::validate_writable_directory(folder, manifest.fields.size, context.disk_space); !checked) {
    return std::unexpected(std::move(checked).error());
  }

  if (!usable_address(*url, true)) return std::unexpected(message(kSignedAddressInvalid));
  const auto partial_path = folder / partial_installer_file_name(manifest.fields);
  auto partial = fetch_into(context, *url, partial_path, manifest.fields.size);
  if (!partial) return std::unexpected(std::move(partial).error());
  if (!platform::flush_file(partial->get())) return std::unexpected(message(kNotCommitted));
  const auto status = platform::file_status(partial->get());
  if (!status) return std::unexpected(message(kInstallerUnreadable));
  if (static_cast<std::uint64_t>(status->st_size) != manifest.fields.size) {
    partial->reset();
    std::filesystem::remove(partial_path, error);
    return std::unexpected(message(kInstallerSizeMismatch));
  }
  if (!partial->close() || !platform::rename_file(partial_path, installer_path)) {
    return std::unexpected(message(kNotCommitted));
  }
  // The installer is in place; should the new name not survive a crash, the next download fetches it again.
  (void)platform::flush_folder(folder);
  return check_launcher_installer_file(folder, manifest);
}

}  // namespace launcher::update
