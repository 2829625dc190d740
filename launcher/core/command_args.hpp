// Reading a command's page arguments, and sending its answer.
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
  explicit CommandArgs(const shell::Call& call) : call_(call) {}

  // T is bool, std::string, std::int64_t, double, std::vector<std::string> or nlohmann::json (any value
  // but null).
  template <class T>
  std::expected<T, std::string> required(std::string_view key) const;
  // As required(), but a missing key or null gives nullopt.
  template <class T>
  std::expected<std::optional<T>, std::string> optional(std::string_view key) const;

 private:
  std::string problem(std::string_view key, std::string_view what) const;
  const shell::Call& call_;
};

// Resolves with the value or rejects with the message text.
void answer(shell::Responder& responder, std::expected<nlohmann::json, std::string> result);

// Resolves with the value or rejects with the error's JSON form (for errors with a to_json()).
template <class E>
  requires requires(const E& e) { e.to_json(); }
void answer(shell::Responder& responder, std::expected<nlohmann::json, E> result) {
  if (result) {
    responder.resolve(*result);
  } else {
    responder.reject(result.error().to_json());
  }
}

}  // namespace launcher::core
