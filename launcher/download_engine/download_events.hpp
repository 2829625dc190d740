// The events through which the pages learn of download tasks: download-task-state, download-progress and
// download-task-deleted.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "launcher/download_engine/download_task.hpp"
#include "launcher/store/local_store.hpp"

namespace launcher::download_engine {

inline constexpr std::string_view kTaskStateEvent = "download-task-state";
inline constexpr std::string_view kProgressEvent = "download-progress";
inline constexpr std::string_view kTaskDeletedEvent = "download-task-deleted";

// Sends an event to every page, from any thread; fails with the reason when it cannot be sent. An empty sink
// sends nothing and succeeds (a launcher without pages).
using EventSink = std::function<std::expected<void, std::string>(const std::string& event,
                                                                 const nlohmann::ordered_json& payload)>;

// download-task-state {task: view}.
std::expected<void, std::string> emit_download_task_state(const EventSink& sink, const DownloadTaskView& view);
// download-progress {taskId, gameId, downloadedBytes, totalBytes}; a failure is ignored.
void emit_download_progress(const EventSink& sink, std::string_view task_id, std::string_view game_id,
                            std::int64_t downloaded_bytes, std::int64_t total_bytes);
// download-task-deleted {taskId}.
std::expected<void, std::string> emit_download_task_deleted(const EventSink& sink, std::string_view task_id);
// Loads the row and, when it exists, sends its state; every failure is ignored.
void emit_stored_download_task_state(const EventSink& sink, store::LocalStore& store, std::string_view task_id,
                                     std::string_view user_id);

}  // namespace launcher::download_engine
