/*
 * Turns download task changes into page events: each emitter builds a JSON payload and hands it to
 * send, which skips an empty sink. Task-state and deleted events return the sink's failure to the
 * caller, while progress and stored-state events drop it. The stored-state emitter first reloads
 * the row by task and user.
 */
#include "launcher/download_engine/download_events.hpp"

#include "launcher/download_engine/task_store.hpp"

namespace launcher::download_engine {
namespace {

std::expected<void, std::string> send(const EventSink& sink, std::string_view event, const nlohmann::ordered_json& payload) {
  // An empty sink counts as success, so callers need no separate no-pages case.
  if (!sink) return {};
  return sink(std::string(event), payload);
}

}  // namespace

std::expected<void, std::string> emit_download_task_state(const EventSink& sink, const DownloadTaskView& view) {
  return send(sink, kTaskStateEvent, {{"task", serialize_download_task(view)}});
}

void emit_download_progress(const EventSink& sink, std::string_view task_id, std::string_view game_id,
                            std::int64_t downloaded_bytes, std::int64_t total_bytes) {
  (void)send(sink, kProgressEvent,
             {{"taskId", task_id}, {"gameId", game_id}, {"downloadedBytes", downloaded_bytes}, {"totalBytes", total_bytes}});
}

std::expected<void, std::string> emit_download_task_deleted(const EventSink& sink, std::string_view task_id) {
  return send(sink, kTaskDeletedEvent, {{"taskId", task_id}});
}

void emit_stored_download_task_state(const EventSink& sink, store::LocalStore& store, std::string_view task_id,
                                     std::string_view user_id) {
  const auto row = load_download_task(store, task_id, user_id);
  // A load error and a missing row both end here silently, so a vanished task gets no state event.
  if (!row || !*row) return;
  (void)emit_download_task_state(sink, build_download_task_view(**row));
}

}  // namespace launcher::download_engine
