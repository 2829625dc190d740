// Strict JSON reading for files and answers whose exact form matters.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/error.hpp"

namespace base {

// Parses `text` as exactly one JSON value: white space may surround it, but a byte-order mark, trailing
// text, invalid UTF-8 or a key repeated within one object is an error. Member order is kept. Numbers keep
// their kind: integers without sign or exponent stay integers, everything with a fraction or exponent is a
// floating-point number.
std::expected<nlohmann::ordered_json, Error> parse_strict_json(std::string_view text);

}  // namespace base
