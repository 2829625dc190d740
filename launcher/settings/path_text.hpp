// Paths shown to the pages and stored in the settings are UTF-8 text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace launcher::settings {

// `path` as UTF-8 text; every byte sequence that is not valid UTF-8 becomes one U+FFFD per maximal
// invalid subsequence.
std::string path_text(const std::filesystem::path& path);

// `text` with invalid UTF-8 replaced the same way.
std::string valid_utf8(std::string_view text);

}  // namespace launcher::settings
