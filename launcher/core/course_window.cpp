/*
 * Builds the label and title of a course window, and opens that window or raises it.
 * open_course_window checks that the URL parses and is http or https. It then builds the window
 * spec from the two helpers and switches to the UI thread. There, a window that already has the
 * label is shown, unminimized and focused; otherwise a new external window is opened and focused.
 * The label depends only on the game id, so a second call for the same game raises the window it
 * already has.
 */
#include "launcher/core/course_window.hpp"

#include <fmt/format.h>
#include <glib.h>

#include "base/url.hpp"
#include "shell/ui_thread.hpp"
#include "shell/window_control.hpp"

namespace launcher::core {
namespace {

// Letters and digits in the Unicode sense: the Alphabetic property (letters, letter numbers) and the
// numeric categories Nd, Nl and No.
bool is_alphanumeric(gunichar c) {
  // Letters count through g_unichar_isalpha; the digit and other-number categories are added by
  // the switch.
  if (g_unichar_isalpha(c)) return true;
  switch (g_unichar_type(c)) {
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string course_window_label(std::string_view game_id) {
  std::string label = "course-";
  const char* end = game_id.data() + game_id.size();
  for (const char* at = game_id.data(); at < end;) {
    // g_utf8_get_char_validated returns (gunichar)-1 for a bad sequence and (gunichar)-2 for one
    // cut short by `end`.
    const gunichar c = g_utf8_get_char_validated(at, end - at);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {  // not UTF-8: one byte, replaced
      label += '-';
      ++at;
      continue;
    }
    const char* next = g_utf8_next_char(at);
    // A valid character is copied as all of its UTF-8 bytes or replaced by a single "-". For
    // example, "chem lab.v2" gives "course-chem-lab-v2".
    if (c == '-' || is_alphanumeric(c)) {
      label.append(at, next);
    } else {
      label += '-';
    }
    at = next;
  }
  return label;
}

std::string course_window_title(std::string_view title) { return fmt::format("{} - QuillonTarnwick实训中心", title); }

std::expected<void, std::string> open_course_window(App& app, std::string_view game_id, std::string_view title,
                                                    std::string_view url) {
  auto parsed = base::parse_url(url);
  if (!parsed) return std::unexpected(fmt::format("课程网址无效：{}", parsed.error().message));
  if (parsed->scheme != "https" && parsed->scheme != "http") {
    return std::unexpected(std::string("仅支持 HTTP 或 HTTPS 课程网址。"));
  }
  // Without a shell there is no window to find or open, so this returns before the hop to the UI
  // thread.
  if (app.shell == nullptr) return std::unexpected(fmt::format("打开实训学习窗失败：{}", shell::kNoWindowMessage));
  shell::ExternalWindowOptions spec{
      .label = course_window_label(game_id), .title = course_window_title(title), .url = parsed->href()};
  return shell::call_on_ui([&app, &spec]() -> std::expected<void, std::string> {
    // A window is found by the label alone, so the title and URL of this call do not reach a
    // window that is already open.
    if (GtkWindow* existing = app.shell->window(spec.label)) {
      (void)shell::show(existing);
      (void)shell::unminimize(existing);
      (void)shell::focus(existing);
      return {};
    }
    // The shell's own error text is wrapped in the same message prefix as a missing shell.
    if (auto opened = app.shell->open_external_window(spec); !opened) {
      return std::unexpected(fmt::format("打开实训学习窗失败：{}", opened.error()));
    }
    (void)shell::focus(app.shell->window(spec.label));
    return {};
  });
}

}  // namespace launcher::core
