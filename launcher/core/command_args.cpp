/*
 * Checks each page argument's JSON type against the C++ type asked for, and turns absence or a
 * mismatch into a rejection text that names the key, the command and the problem. required and
 * optional share lookup and conversion, and differ only in how a missing key or null is treated.
 * The templates exist only for the six types instantiated at the end.
 */
#include "launcher/core/command_args.hpp"

#include <fmt/format.h>

#include <limits>

namespace launcher::core {
namespace {

// Names the JSON type for messages; every type not listed, signed and unsigned integers included,
// reads as an integer.
std::string_view kind_of(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "a boolean";
    case nlohmann::json::value_t::string: return "a string";
    case nlohmann::json::value_t::array: return "an array";
    case nlohmann::json::value_t::object: return "an object";
    case nlohmann::json::value_t::number_float: return "a floating-point number";
    default: return "an integer";
  }
}

template <class T>
constexpr std::string_view expected_kind() {
  if constexpr (std::is_same_v<T, bool>) return "a boolean";
  if constexpr (std::is_same_v<T, std::string>) return "a string";
  if constexpr (std::is_same_v<T, std::int64_t>) return "an integer";
  if constexpr (std::is_same_v<T, double>) return "a number";
  if constexpr (std::is_same_v<T, std::vector<std::string>>) return "an array of strings";
  return "a value";
}

// No coercion between kinds: the string "1" is not an integer and 1 is not a boolean, so a
// mismatch gives nullopt.
template <class T>
std::optional<T> convert(const nlohmann::json& value) {
  if constexpr (std::is_same_v<T, bool>) {
    if (value.is_boolean()) return value.get<bool>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (value.is_string()) return value.get<std::string>();
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    // An unsigned value is taken only up to INT64_MAX, so 2^63 is refused instead of wrapping to a
    // negative number.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max()) {
      return static_cast<std::int64_t>(value.get<std::uint64_t>());
    }
  } else if constexpr (std::is_same_v<T, double>) {
    // Any JSON number is accepted, so the integer 3 reads as 3.0.
    if (value.is_number()) return value.get<double>();
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> items;
    for (const auto& item : value) {
      // One element that is not a string refuses the whole array; an empty array gives an empty
      // vector.
      if (!item.is_string()) return std::nullopt;
      items.push_back(item.get<std::string>());
    }
    return items;
  } else {
    return value;
  }
  return std::nullopt;
}

}  // namespace

std::string CommandArgs::problem(std::string_view key, std::string_view what) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, call_.name, what);
}

template <class T>
std::expected<T, std::string> CommandArgs::required(std::string_view key) const {
  const auto found = call_.args.find(key);
  // A missing key and an explicit null both give the text missing required value.
  if (found == call_.args.end() || found->is_null()) return std::unexpected(problem(key, "missing required value"));
  if (auto value = convert<T>(*found)) return std::move(*value);
  return std::unexpected(
      problem(key, fmt::format("invalid type: {}, expected {}", kind_of(*found), expected_kind<T>())));
}

template <class T>
std::expected<std::optional<T>, std::string> CommandArgs::optional(std::string_view key) const {
  const auto found = call_.args.find(key);
  // Absence gives an empty optional, but a present value of the wrong type still rejects the call.
  if (found == call_.args.end() || found->is_null()) return std::optional<T>();
  if (auto value = convert<T>(*found)) return std::optional<T>(std::move(*value));
  return std::unexpected(
      problem(key, fmt::format("invalid type: {}, expected {}", kind_of(*found), expected_kind<T>())));
}

// The templates are defined only in this file, so a type missing from this list fails to link.
#define LAUNCHER_ARG_TYPE(T)                                                                  \
  template std::expected<T, std::string> CommandArgs::required<T>(std::string_view) const; \
  template std::expected<std::optional<T>, std::string> CommandArgs::optional<T>(std::string_view) const;
LAUNCHER_ARG_TYPE(bool)
LAUNCHER_ARG_TYPE(std::string)
LAUNCHER_ARG_TYPE(std::int64_t)
LAUNCHER_ARG_TYPE(double)
LAUNCHER_ARG_TYPE(std::vector<std::string>)
LAUNCHER_ARG_TYPE(nlohmann::json)
#undef LAUNCHER_ARG_TYPE

}  // namespace launcher::core
