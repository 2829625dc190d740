// The reading rules of the platform's answer records: exact member names, unlisted members skipped, required
// members present and not null, texts taken unchanged, whole numbers without sign, fraction or exponent that
// fit 64 unsigned bits, and file sizes as integers that fit 64 signed bits (a negative size reads; the commands
// refuse it with their own messages). Duplicate keys and trailing text are refused by the strict JSON reader
// before these run.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::services::answer_reading {

using Json = nlohmann::ordered_json;

// Each returns the member's value, or a short English reason naming the member.
std::expected<const Json*, std::string> object_value(const Json& value, std::string_view what);
std::expected<const Json*, std::string> required(const Json& object, std::string_view key);
std::expected<std::string, std::string> required_text(const Json& object, std::string_view key);
std::expected<std::uint64_t, std::string> required_whole(const Json& object, std::string_view key);
// An integer with or without a minus sign (no fraction or exponent) that fits 64 signed bits: a file size, a
// time in seconds.
std::expected<std::int64_t, std::string> required_signed(const Json& object, std::string_view key);
// Absent or null: none.
std::expected<std::optional<std::string>, std::string> optional_text(const Json& object, std::string_view key);
std::expected<std::optional<std::uint64_t>, std::string> optional_whole(const Json& object, std::string_view key);
// An array; absent gives the empty list only when `absent_is_empty`, null is always refused.
std::expected<const Json*, std::string> list(const Json& object, std::string_view key, bool absent_is_empty);
// A list of texts; absent gives the empty list, null is refused.
std::expected<std::vector<std::string>, std::string> optional_text_list(const Json& object, std::string_view key);

}  // namespace launcher::services::answer_reading
