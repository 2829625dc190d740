/*
 * Matches the installer's switches and options against the argument list by upper-casing each
 * argument's ASCII letters and comparing them with upper-case literals. The helpers build on each
 * other: one character's case fold, then whole-argument equality, then prefix matches, then "any
 * argument equals any switch". find_arg_value takes what follows the first matching prefix and
 * strips its outer double quotes. install_folder_option tries three prefixes in a fixed order.
 * parse_process_id checks the digits before converting them.
 */
#include "installer/command_line.hpp"

#include <algorithm>
#include <charconv>

namespace installer {
namespace {

// Only a to z are folded, and every other byte compares as it is, so a literal passed in must
// already be upper case or its letters never match.
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_upper(std::string_view arg, std::string_view upper) {
  // ranges::equal is false on differing lengths, so "/S=1" does not equal "/S".
  return std::ranges::equal(arg, upper, [](char a, char b) { return ascii_upper(a) == b; });
}

bool starts_with_upper(std::string_view arg, std::string_view upper) {
  // The size check comes first, so substr never reaches past the argument.
  return arg.size() >= upper.size() && equals_upper(arg.substr(0, upper.size()), upper);
}

bool any_equals(std::span<const std::string> args, std::initializer_list<std::string_view> switches) {
  return std::ranges::any_of(args, [&](const std::string& arg) {
    return std::ranges::any_of(switches, [&](std::string_view s) { return equals_upper(arg, s); });
  });
}

}  // namespace

bool should_auto_install(std::span<const std::string> args) { return any_equals(args, {"/S", "/UPDATE"}); }

bool should_auto_restart(std::span<const std::string> args) {
  return any_equals(args, {"/R", "/UPDATE", "--RESTART"});
}

// Both loops can eat the same run of quotes, so `"""` ends empty.
std::string_view trim_double_quotes(std::string_view text) {
  while (text.starts_with('"')) text.remove_prefix(1);
  while (text.ends_with('"')) text.remove_suffix(1);
  return text;
}

std::optional<std::string> find_arg_value(std::span<const std::string> args, std::string_view prefix) {
  for (const auto& arg : args) {
    // Only the prefix is folded; the value keeps the argument's own case.
    if (starts_with_upper(arg, prefix)) return std::string(trim_double_quotes(std::string_view(arg).substr(prefix.size())));
  }
  return std::nullopt;
}

std::optional<std::string> install_folder_option(std::span<const std::string> args) {
  for (std::string_view prefix : {"/DIR=", "/D=", "--TARGET-DIR="}) {
    if (auto value = find_arg_value(args, prefix)) {
      // An empty value ends the search, so "/DIR=" followed by "/D=/e/a" still gives nothing.
      if (value->empty()) return std::nullopt;
      return value;
    }
  }
  return std::nullopt;
}

std::optional<std::uint32_t> parse_process_id(std::string_view value) {
  // Only one plus goes; "++42" leaves "+42", which the digit check refuses.
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty() || !std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint32_t pid = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), pid);
  // "4294967296" overflows and gives nothing, while "4294967295" fits exactly.
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return pid;
}

}  // namespace installer
