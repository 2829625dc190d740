#include "launcher/installation/path_components.hpp"

#include <algorithm>

namespace launcher::installation {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// The code point of the well-formed UTF-8 sequence of `length` bytes at the start of `text`, or nothing.
bool decode_at(std::string_view text, char32_t& cp, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (text.empty()) return false;
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    cp = lead;
    length = 1;
    return true;
  }
  if (lead >= 0xc2 && lead <= 0xdf) length = 2, cp = lead & 0x1f;
  else if (lead >= 0xe0 && lead <= 0xef) length = 3, cp = lead & 0x0f;
  else if (lead >= 0xf0 && lead <= 0xf4) length = 4, cp = lead & 0x07;
  else return false;
  if (text.size() < length) return false;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return false;
    cp = (cp << 6) | (byte(i) & 0x3f);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  return cp >= kMin[length] && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
}

}  // namespace

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

bool same_path(std::string_view a, std::string_view b) {
  return a.starts_with('/') == b.starts_with('/') && path_components(a) == path_components(b);
}

bool path_within(std::string_view folder, std::string_view path) {
  if (folder.starts_with('/') != path.starts_with('/')) return false;
  const auto outer = path_components(folder);
  const auto inner = path_components(path);
  return inner.size() >= outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

std::optional<std::string> entry_relative_path(std::string_view entry_executable) {
  if (holds_nul(entry_executable)) return std::nullopt;
  std::string text(entry_executable);
  std::ranges::replace(text, '\\', '/');
  if (text.starts_with('/')) return std::nullopt;
  std::string joined;
  for (const auto part : path_components(text)) {
    if (part == "..") return std::nullopt;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined;
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool is_valid_utf8(std::string_view text) {
  char32_t cp = 0;
  std::size_t length = 0;
  for (; !text.empty(); text.remove_prefix(length))
    if (!decode_at(text, cp, length)) return false;
  return true;
}

bool starts_with_unicode_white_space(std::string_view text, std::size_t& length) {
  char32_t cp = 0;
  return decode_at(text, cp, length) && is_white_space(cp);
}

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t length = 0;
  while (starts_with_unicode_white_space(text, length)) text.remove_prefix(length);
  for (;;) {
    // A white-space character is at most three bytes long; look for one that ends exactly at the end.
    bool trimmed = false;
    for (std::size_t size = 1; size <= std::min<std::size_t>(3, text.size()) && !trimmed; ++size) {
      const std::string_view tail = text.substr(text.size() - size);
      if (starts_with_unicode_white_space(tail, length) && length == size) {
        text.remove_suffix(size);
        trimmed = true;
      }
    }
    if (!trimmed) return text;
  }
}

}  // namespace launcher::installation
