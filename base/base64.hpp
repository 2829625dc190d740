// Base64 text of bytes: the standard alphabet with padding, and the URL-safe alphabet without padding.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace base {

// "+" and "/" for 62 and 63, padded with "=" to a multiple of four characters.
std::string base64_encode(std::span<const unsigned char> bytes);
// Reads padded standard base64. Nullopt for any other character, a wrong length or padding, or stray bits in
// the last character (so every byte string has exactly one accepted text).
std::optional<std::string> base64_decode(std::string_view text);

// "-" and "_" for 62 and 63, never padded.
std::string base64url_encode(std::span<const unsigned char> bytes);
// Reads unpadded base64url; the same refusals as base64_decode, and "=" is refused too.
std::optional<std::string> base64url_decode(std::string_view text);

inline std::span<const unsigned char> as_bytes(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

}  // namespace base
