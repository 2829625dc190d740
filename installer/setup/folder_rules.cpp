/*
 * Accepts a folder text only if it starts with "/", decodes fully as UTF-8 without control
 * characters, and splits on "/" into parts that include a non-empty one and no "." or "..".
 */
#include "installer/setup/folder_rules.hpp"

#include "base/utf8.hpp"

namespace installer {
namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

bool is_valid_install_folder(std::string_view folder) {
  if (!folder.starts_with('/')) return false;
  for (std::size_t at = 0; at < folder.size();) {
    const auto sequence = base::decode_utf8(folder, at);
    if (!sequence.valid || is_control(sequence.code_point)) return false;
    at += sequence.length;
  }
  bool any = false;
  std::size_t start = 0;
  while (start < folder.size()) {
    const auto end = std::min(folder.find('/', start), folder.size());
    const auto part = folder.substr(start, end - start);
    if (part == "." || part == "..") return false;
    // Empty parts from "//" or a trailing "/" pass, but "/" alone yields only an empty part, so it
    // is refused.
    any = any || !part.empty();
    start = end + 1;
  }
  return any;
}

}  // namespace installer
