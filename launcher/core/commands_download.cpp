/*
 * Registers the download-task commands. Each handler reads its text arguments in a fixed order,
 * builds a fresh download-engine context from the App (event sink, runtime, store, log folder and
 * a signer over the device key), calls one engine operation and answers the page. Argument
 * failures reject with the argument error text; engine results resolve with their JSON or reject
 * with the error's JSON form. Commands that start or resume a download run as async tasks, the
 * rest on the UI thread.
 */
#include <array>
#include <initializer_list>

#include "launcher/core/command_args.hpp"
#include "launcher/core/commands.hpp"
#include "launcher/download_engine/download_commands.hpp"

namespace launcher::core {
namespace {

namespace de = download_engine;

// The pages when there is a shell, or the sink a test put in place.
de::EventSink download_event_sink(const App& app) {
  // A sink set on the App wins over the shell, so tests can capture events without a window; with
  // neither, an empty sink is returned.
  if (app.event_sink) return app.event_sink;
  shell::Application* shell = app.shell;
  if (shell == nullptr) return {};
  // The ordered payload is turned into plain JSON for the shell's emit, and the forward always
  // reports success.
  return [shell](const std::string& event, const nlohmann::ordered_json& payload) -> std::expected<void, std::string> {
    shell->emit(event, nlohmann::json(payload));
    return {};
  };
}

de::DownloadCommandContext command_context(const App& app) {
  de::DownloadCommandContext context;
  context.events = download_event_sink(app);
  context.runtime = app.download;
  context.store = app.store;
  context.log_dir = app.native.log_dir;
  const services::DeviceKey* key = app.device_key;
  // The signer captures the key pointer rather than a copy, so the App's device key must outlive
  // any engine work that signs proofs with this context.
  context.proofs.sign = [key](std::string_view payload) { return key->sign(payload); };
  return context;
}

// The text arguments `keys`, in order; the first that is missing or not a text rejects the call.
template <std::size_t N>
std::expected<std::array<std::string, N>, std::string> read_texts(const shell::Call& call,
                                                                  const std::array<std::string_view, N>& keys) {
  const CommandArgs args(call);
  std::array<std::string, N> values;
  // Keys are read in order and the loop stops at the first failure; with kAuthorityKeys, a missing
  // authorityBaseUrl is reported even when accessToken is missing too.
  for (std::size_t i = 0; i < N; ++i) {
    auto value = args.required<std::string>(keys[i]);
    if (!value) return std::unexpected(value.error());
    values[i] = std::move(*value);
  }
  return values;
}

// Success resolves with the engine's value as JSON; failure rejects with the error's structured
// JSON, unlike argument errors, which reject with text.
void answer_result(shell::Call& call, const de::CommandResult& result) {
  if (result) return call.responder.resolve(nlohmann::json(*result));
  call.responder.reject(result.error().to_json());
}

constexpr std::array<std::string_view, 3> kAuthorityKeys{"authorityBaseUrl", "accessToken", "deviceId"};

// Moves the three texts out in key order (base URL, token, device id), so the array must not be
// read again afterwards.
de::AuthorityArgs authority_args(std::array<std::string, 3>& texts) {
  return {std::move(texts[0]), std::move(texts[1]), std::move(texts[2])};
}

// Authority arguments are read before the ids, so when both are missing the rejection names an
// authority key.
void start_download(App& app, shell::Call& call) {
  auto authority = read_texts(call, kAuthorityKeys);
  if (!authority) return answer(call.responder, std::unexpected(authority.error()));
  auto ids = read_texts<4>(call, {"userId", "gameId", "releaseId", "resourceId"});
  if (!ids) return answer(call.responder, std::unexpected(ids.error()));
  auto& [user, game, release, resource] = *ids;
  // The four ids are bound in key order, userId, gameId, releaseId, resourceId, and follow the
  // authority arguments in the engine's request.
  answer_result(call, de::start_download(command_context(app), {authority_args(*authority), user, game, release, resource}));
}

void start_content_download(App& app, shell::Call& call) {
  auto authority = read_texts(call, kAuthorityKeys);
  if (!authority) return answer(call.responder, std::unexpected(authority.error()));
  auto ids = read_texts<4>(call, {"userId", "gameId", "contentId", "assetId"});
  if (!ids) return answer(call.responder, std::unexpected(ids.error()));
  auto& [user, game, content, asset] = *ids;
  answer_result(call, de::start_content_download(command_context(app), {authority_args(*authority), user, game, content, asset}));
}

// resume_download and retry_download are one operation under two names.
void resume_download(App& app, shell::Call& call) {
  // Same authority keys as starting a download, then only userId and taskId to name the existing
  // task.
  auto authority = read_texts(call, kAuthorityKeys);
  if (!authority) return answer(call.responder, std::unexpected(authority.error()));
  auto ids = read_texts<2>(call, {"userId", "taskId"});
  if (!ids) return answer(call.responder, std::unexpected(ids.error()));
  answer_result(call, de::resume_download(command_context(app), {authority_args(*authority), (*ids)[0], (*ids)[1]}));
}

// Shared by pause, cancel and delete: the two ids of an existing task, moved into the engine's
// TaskArgs.
std::expected<de::TaskArgs, std::string> task_args(const shell::Call& call) {
  auto ids = read_texts<2>(call, {"userId", "taskId"});
  if (!ids) return std::unexpected(ids.error());
  return de::TaskArgs{std::move((*ids)[0]), std::move((*ids)[1])};
}

void pause_download(App& app, shell::Call& call) {
  auto args = task_args(call);
  if (!args) return answer(call.responder, std::unexpected(args.error()));
  answer_result(call, de::pause_download(command_context(app), *args));
}

void cancel_download(App& app, shell::Call& call) {
  auto args = task_args(call);
  if (!args) return answer(call.responder, std::unexpected(args.error()));
  // deletePartial is required and read after the task ids; a missing or mistyped flag rejects the
  // call before the engine is asked to cancel.
  auto delete_partial = CommandArgs(call).required<bool>("deletePartial");
  if (!delete_partial) return answer(call.responder, std::unexpected(delete_partial.error()));
  answer_result(call, de::cancel_download(command_context(app), *args, *delete_partial));
}

void delete_downloaded_package(App& app, shell::Call& call) {
  auto args = task_args(call);
  if (!args) return answer(call.responder, std::unexpected(args.error()));
  answer_result(call, de::delete_downloaded_package(command_context(app), *args));
}

// The four that reach the platform run as tasks of the async run time and hand the download to a job
// thread; the three that only touch the row and the job's control run on the UI thread.
constexpr std::array kCommands = {
    CommandSpec{"start_download", RunOn::kAsync, start_download},
    CommandSpec{"start_content_download", RunOn::kAsync, start_content_download},
    CommandSpec{"resume_download", RunOn::kAsync, resume_download},
    CommandSpec{"retry_download", RunOn::kAsync, resume_download},
    CommandSpec{"pause_download", RunOn::kUiThread, pause_download},
    CommandSpec{"cancel_download", RunOn::kUiThread, cancel_download},
    CommandSpec{"delete_downloaded_package", RunOn::kUiThread, delete_downloaded_package},
};

}  // namespace

std::span<const CommandSpec> download_commands() { return kCommands; }

}  // namespace launcher::core
