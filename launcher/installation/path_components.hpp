// Path text compared by components. "/" is the only separator; empty and "." components do not count,
// so "/a/b/", "/a//b" and "/a/./b" are one path. Every "same folder", "inside" and "parent" test of the
// installation goes through these, never through std::filesystem's lexical rules (whose parent of "/a/b/"
// is "/a/b").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::installation {

// The components of `path` in order; ".." is kept as a component.
std::vector<std::string_view> path_components(std::string_view path);

// True when a component of `path` (between "/") is "." or "..".
bool has_dot_components(std::string_view path);

// True when both are absolute or both relative and their components are equal, byte for byte.
bool same_path(std::string_view a, std::string_view b);

// True when `path` is `folder` or lies below it at any depth (whole components compared).
bool path_within(std::string_view folder, std::string_view path);

// `text` with every "\" read as "/", as release file lists and installation records may write paths.
std::string with_slashes(std::string text);

// The entry program's path inside the install folder, as "/"-separated components (empty and "."
// components dropped), reading "\" as a separator too. Nothing for a path that starts with a separator,
// has a ".." component or holds NUL; "" when no component is left.
std::optional<std::string> entry_relative_path(std::string_view entry_executable);

// True when `text` holds a NUL character: such a text cannot become a path (a system call would stop at
// the NUL while the caller keeps the whole text).
bool holds_nul(std::string_view text);

}  // namespace launcher::installation
