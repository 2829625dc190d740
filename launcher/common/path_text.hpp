// Paths shown to the pages and stored in the settings are UTF-8 text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace launcher::common {

// `path` as UTF-8 text; every byte sequence that is not valid UTF-8 becomes one U+FFFD per maximal
// invalid subsequence.
std::string path_text(const std::filesystem::path& path);

// "<message>：<path>" (a full-width colon), the one order in which a message names the path it is about;
// the path as path_text() gives it.
std::string at_path(std::string_view message, const std::filesystem::path& path);

// True when `text` holds a NUL byte: the system would read a path only up to it, so such a text never
// names the path it seems to.
inline bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace launcher::common
