// Web courses open in a window of their own beside the main window, one window per game.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "launcher/core/app.hpp"

namespace launcher::core {

// "course-" and the game id with every character that is neither "-" nor a Unicode letter or digit
// replaced by "-", one for one.
std::string course_window_label(std::string_view game_id);

// The title of a course window: "{title} - QuillonTarnwick实训中心".
std::string course_window_title(std::string_view title);

// Checks `url` (an absolute http or https address), then brings the game's course window forward, or
// opens it on the address. Rejects with "课程网址无效：{}", "仅支持 HTTP 或 HTTPS 课程网址。" or
// "打开实训学习窗失败：{}". Any thread; the window work is done on the UI thread.
std::expected<void, std::string> open_course_window(App& app, std::string_view game_id, std::string_view title,
                                                    std::string_view url);

}  // namespace launcher::core
