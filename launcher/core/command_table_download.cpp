/*
 * Binds seven page commands to the download engine. Each handler reads its arguments in a fixed
 * order and rejects the call at the first one that is missing or wrongly typed. It then builds a
 * command context from the App and forwards to the matching download_engine function. The context
 * carries the page event sink, the download run time, the store, the log folder and a signer
 * backed by the device key.
 */
#include <array>
#include <initializer_list>

#include "base/error.hpp"
#include "launcher/core/command_args.hpp"
#include "launcher/core/command_table.hpp"
#include "launcher/download_engine/download_commands.hpp"

namespace launcher::core {
namespace {

namespace de = download_engine;

de::DownloadCommandContext command_context(const App& app) {
  de::DownloadCommandContext context;
  context.events = page_event_sink(app);
  context.runtime = app.download;
  context.store = app.store;
  context.log_dir = app.native.log_dir;
  const services::DeviceKey* key = app.device_key;
  // The signer dereferences app.device_key each time it signs, so that key must be set and must
  // outlive the command's work.
  context.proofs.sign = [key](std::string_view payload) { return key->sign(payload); };
  return context;
}

// The text arguments `keys`, in order; the first that is missing or not a text rejects the call.
template <std::size_t N>
std::expected<std::array<std::string, N>, std::string> read_texts(const shell::CallRequest& call,
                                                                  const std::array<std::string_view, N>& keys) {
  const CommandArgs args(call);
  std::array<std::string, N> values;
  for (std::size_t i = 0; i < N; ++i) {
    // TRY_ASSIGN returns at the first failure, so when several keys are missing only the earliest
    // one is named.
    TRY_ASSIGN(values[i], args.required<std::string>(keys[i]));
  }
  return values;
}

// Their order matches the indices authority_args reads: base URL, access token, device id.
constexpr std::array<std::string_view, 3> kAuthorityKeys{"authorityBaseUrl", "accessToken", "deviceId"};

de::AuthorityArgs authority_args(std::array<std::string, 3>& texts) {
  return {std::move(texts[0]), std::move(texts[1]), std::move(texts[2])};
}

CommandResult start_download(App& app, shell::CallRequest& call) {
  TRY_ASSIGN(auto authority, read_texts(call, kAuthorityKeys));
  // Calls with a brace list spell out N, since braces cannot deduce a std::array; the authority
  // keys are read first, so their absence is reported before any id's.
  TRY_ASSIGN(auto ids, read_texts<4>(call, {"userId", "gameId", "releaseId", "resourceId"}));
  auto& [user, game, release, resource] = ids;
  return de::start_download(command_context(app), {authority_args(authority), user, game, release, resource});
}

CommandResult start_content_download(App& app, shell::CallRequest& call) {
  TRY_ASSIGN(auto authority, read_texts(call, kAuthorityKeys));
  // Content downloads name their ids contentId and assetId, where release downloads use releaseId
  // and resourceId.
  TRY_ASSIGN(auto ids, read_texts<4>(call, {"userId", "gameId", "contentId", "assetId"}));
  auto& [user, game, content, asset] = ids;
  return de::start_content_download(command_context(app), {authority_args(authority), user, game, content, asset});
}

// resume_download and retry_download are one operation under two names.
CommandResult resume_download(App& app, shell::CallRequest& call) {
  TRY_ASSIGN(auto authority, read_texts(call, kAuthorityKeys));
  TRY_ASSIGN(auto ids, read_texts<2>(call, {"userId", "taskId"}));
  return de::resume_download(command_context(app), {authority_args(authority), ids[0], ids[1]});
}

std::expected<de::TaskArgs, std::string> task_args(const shell::CallRequest& call) {
  // Shared by the three UI-thread commands, which take no authority arguments.
  TRY_ASSIGN(auto ids, read_texts<2>(call, {"userId", "taskId"}));
  return de::TaskArgs{std::move(ids[0]), std::move(ids[1])};
}

CommandResult pause_download(App& app, shell::CallRequest& call) {
  TRY_ASSIGN(const auto args, task_args(call));
  return de::pause_download(command_context(app), args);
}

CommandResult cancel_download(App& app, shell::CallRequest& call) {
  TRY_ASSIGN(const auto args, task_args(call));
  // deletePartial is read after the task ids and must be a real boolean; a text such as yes
  // rejects the call.
  TRY_ASSIGN(const bool delete_partial, CommandArgs(call).required<bool>("deletePartial"));
  return de::cancel_download(command_context(app), args, delete_partial);
}

CommandResult delete_downloaded_package(App& app, shell::CallRequest& call) {
  TRY_ASSIGN(const auto args, task_args(call));
  return de::delete_downloaded_package(command_context(app), args);
}

// The four that reach the platform run as tasks of the async run time and hand the download to a job
// thread; the three that only touch the row and the job's control run on the UI thread.
constexpr auto kCE = Reject::kCommandError;
// Each row gives the name, run class, handler and rejection kind; retry_download reuses the resume
// handler.
constexpr std::array kCommands = {
    CommandEntry{"start_download", RunClass::kAsync, start_download, kCE},
    CommandEntry{"start_content_download", RunClass::kAsync, start_content_download, kCE},
    CommandEntry{"resume_download", RunClass::kAsync, resume_download, kCE},
    CommandEntry{"retry_download", RunClass::kAsync, resume_download, kCE},
    CommandEntry{"pause_download", RunClass::kUiThread, pause_download, kCE},
    CommandEntry{"cancel_download", RunClass::kUiThread, cancel_download, kCE},
    CommandEntry{"delete_downloaded_package", RunClass::kUiThread, delete_downloaded_package, kCE},
};

}  // namespace

std::span<const CommandEntry> download_commands() { return kCommands; }

}  // namespace launcher::core
