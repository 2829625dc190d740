// Reading a command's page arguments.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/call.hpp"

namespace launcher::core {

// Reads arguments by their camelCase key. A missing key, a null for a required argument or a value of
// another type gives the rejection text "invalid args `{key}` for command `{name}`: {problem}".
class CommandArgs {
 public:
  explicit CommandArgs(const shell::CallRequest& call) : call_(call) {}

  // T is bool, std::string, std::int64_t, double, std::vector<std::string> or nlohmann::json (any value
  // but null).
  template <class T>
  std::expected<T, std::string> required(std::string_view key) const;
  // As required(), but a missing key or null gives nullopt.
  template <class T>
  std::expected<std::optional<T>, std::string> optional(std::string_view key) const;

 private:
  std::string problem(std::string_view key, std::string_view what) const;
  const shell::CallRequest& call_;
};

}  // namespace launcher::core
