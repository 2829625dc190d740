/*
 * Splits path text on "/" into string_view components, dropping empty and "." ones, and builds
 * every comparison on those lists. same_path and path_within also compare whether each path is
 * absolute. As a result, "/a/b/" and "/a//b" are the same path, but "/a" and "a" are not. The
 * views point into the argument, so it must outlive the returned vector.
 */
#include "launcher/installation/path_components.hpp"

#include <algorithm>

namespace launcher::installation {

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Using <= visits the text after the last "/" too. For example, "/a/b/" yields the parts "",
  // "a", "b" and "", which keep {a, b}. An empty path yields no components.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

bool has_dot_components(std::string_view path) {
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "." || part == "..") return true;
    start = end + 1;
  }
  return false;
}

bool same_path(std::string_view a, std::string_view b) {
  // Absoluteness is checked separately because "/a" and "a" have equal components.
  return a.starts_with('/') == b.starts_with('/') && path_components(a) == path_components(b);
}

bool path_within(std::string_view folder, std::string_view path) {
  // "/" has no components, so every absolute path lies within it.
  if (folder.starts_with('/') != path.starts_with('/')) return false;
  const auto outer = path_components(folder);
  const auto inner = path_components(path);
  // Whole components are compared, so "demo" does not prefix "demo2".
  return inner.size() >= outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

std::string with_slashes(std::string text) {
  std::ranges::replace(text, '\\', '/');
  return text;
}

std::optional<std::string> entry_relative_path(std::string_view entry_executable) {
  if (holds_nul(entry_executable)) return std::nullopt;
  // The components are views into this local string, and joined copies them before it goes out of
  // scope.
  const std::string text = with_slashes(std::string(entry_executable));
  if (text.starts_with('/')) return std::nullopt;
  std::string joined;
  for (const auto part : path_components(text)) {
    // Any ".." is refused, even one like "bin/../x" that would stay inside the folder.
    if (part == "..") return std::nullopt;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined;
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace launcher::installation
