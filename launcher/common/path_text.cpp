/*
 * Turns paths into valid UTF-8 text and puts a message in front of them, separated by a full-width
 * colon.
 */
#include "launcher/common/path_text.hpp"

#include "base/utf8.hpp"

namespace launcher::common {

std::string path_text(const std::filesystem::path& path) { return base::valid_utf8(path.native()); }

std::string at_path(std::string_view message, const std::filesystem::path& path) {
  std::string text(message);
  text += "：";
  text += path_text(path);
  return text;
}

}  // namespace launcher::common
