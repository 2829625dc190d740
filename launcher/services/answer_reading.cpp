/*
 * Reads members of a parsed JSON object under the strict rules. Each reader looks its key up once
 * and turns absence, null or a wrong kind into a short English reason naming the key. It returns
 * either a pointer into the caller's object or a copied value. Pointers from object_value,
 * required and list stay valid only as long as the Json they came from, or the static empty array.
 * The optional readers test absence and null themselves and then call the required reader, so a
 * present value of the wrong kind gets the same message either way.
 */
#include "launcher/services/answer_reading.hpp"

#include <fmt/format.h>

#include <limits>

namespace launcher::services::answer_reading {

std::expected<const Json*, std::string> object_value(const Json& value, std::string_view what) {
  if (!value.is_object()) return std::unexpected(fmt::format("{} is not an object", what));
  return &value;
}

// Null counts as missing, so `"key": null` and an absent key give the same reason.
std::expected<const Json*, std::string> required(const Json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::unexpected(fmt::format("missing field `{}`", key));
  return &*found;
}

std::expected<std::string, std::string> required_text(const Json& object, std::string_view key) {
  auto value = required(object, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) return std::unexpected(fmt::format("field `{}` is not a string", key));
  return (*value)->get<std::string>();
}

std::expected<std::uint64_t, std::string> required_whole(const Json& object, std::string_view key) {
  auto value = required(object, key);
  if (!value) return std::unexpected(value.error());
  // The strict reader keeps number kinds: a sign makes an integer signed, a fraction or exponent a float.
  if (!(*value)->is_number_unsigned()) return std::unexpected(fmt::format("field `{}` is not a whole number", key));
  return (*value)->get<std::uint64_t>();
}

// The JSON reader stores non-negative integer literals as unsigned, so both kinds are accepted.
// For example, -5 takes the first branch and 5 the second. 9223372036854775808 is unsigned but
// above kLargest, so it is refused, and 1.0 is a float, so it is refused too.
std::expected<std::int64_t, std::string> required_signed(const Json& object, std::string_view key) {
  auto value = required(object, key);
  if (!value) return std::unexpected(value.error());
  const Json& number = **value;
  if (number.is_number_integer() && !number.is_number_unsigned()) return number.get<std::int64_t>();
  // The largest signed 64-bit value, widened so it can be compared with the unsigned reading
  // without a sign conversion.
  constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (number.is_number_unsigned() && number.get<std::uint64_t>() <= kLargest) {
    return number.get<std::int64_t>();
  }
  return std::unexpected(fmt::format("field `{}` is not an integer of 64 signed bits", key));
}

std::expected<std::optional<std::string>, std::string> optional_text(const Json& object, std::string_view key) {
  const auto found = object.find(key);
  // Only absence and null give "none". A present value of any other kind goes on to required_text
  // and fails there with its message.
  if (found == object.end() || found->is_null()) return std::optional<std::string>();
  return required_text(object, key);
}

std::expected<std::optional<std::uint64_t>, std::string> optional_whole(const Json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::optional<std::uint64_t>();
  return required_whole(object, key);
}

std::expected<const Json*, std::string> list(const Json& object, std::string_view key, bool absent_is_empty) {
  // A static array, so the pointer returned for an absent key outlives the call.
  static const Json kEmpty = Json::array();
  const auto found = object.find(key);
  if (found == object.end() && absent_is_empty) return &kEmpty;
  // Null is refused even when `absent_is_empty` is set, because the line above matches only a
  // missing key.
  if (found == object.end() || found->is_null()) return std::unexpected(fmt::format("missing field `{}`", key));
  if (!found->is_array()) return std::unexpected(fmt::format("field `{}` is not a list", key));
  return &*found;
}

std::expected<std::vector<std::string>, std::string> optional_text_list(const Json& object, std::string_view key) {
  auto items = list(object, key, true);
  if (!items) return std::unexpected(items.error());
  std::vector<std::string> texts;
  // Stops at the first element that is not a string and returns no partial list.
  for (const auto& item : **items) {
    if (!item.is_string()) return std::unexpected(fmt::format("an element of `{}` is not a string", key));
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

}  // namespace launcher::services::answer_reading
