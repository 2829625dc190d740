/*
 * Converts bytes to base64 text and back through one encoder and one decoder that take the
 * alphabet as a parameter. The public functions choose the standard alphabet with padding or the
 * URL-safe one without. Only base64_decode checks and strips padding before decoding, and the
 * shared decoder refuses "=".
 */
#include "base/base64.hpp"

#include <array>
#include <cstdint>

namespace base {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Each whole group of 3 bytes becomes 4 characters, and a 1- or 2-byte tail becomes 2 or 3. For
// example, "f" (102) gives the group 102<<16. Bits 18 and up give 25 ('Z') and bits 12 to 17 give
// 32 ('g'), so the padded text is "Zg==".
std::string encode(std::span<const unsigned char> bytes, std::string_view alphabet, bool pad) {
  std::string text;
  // This reserves room for the padded length, for example 4 for 1 to 3 bytes; unpadded text is
  // shorter.
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift : {18, 12, 6, 0}) text.push_back(alphabet[(group >> shift) & 0x3f]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return text;
  std::uint32_t group = bytes[i] << 16;
  if (rest == 2) group |= bytes[i + 1] << 8;
  text.push_back(alphabet[(group >> 18) & 0x3f]);
  text.push_back(alphabet[(group >> 12) & 0x3f]);
  if (rest == 2) text.push_back(alphabet[(group >> 6) & 0x3f]);
  if (pad) text.append(rest == 1 ? "==" : "=");
  return text;
}

std::optional<std::string> decode(std::string_view text, std::string_view alphabet) {
  std::array<int, 256> value{};
  value.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i) value[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  // A lone final character carries only 6 bits, which is less than a byte, so no valid text has a
  // length of 1 mod 4.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t group = 0;
  int bits = 0;
  for (char c : text) {
    const int v = value[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    // Only the low bits are ever read, so high bits shifted out of the unsigned group do no harm.
    group = (group << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((group >> bits) & 0xff));
    }
  }
  // Leftover bits must be zero, or two texts would decode to the same bytes.
  if ((group & ((1u << bits) - 1)) != 0) return std::nullopt;
  return bytes;
}

}  // namespace

std::string base64_encode(std::span<const unsigned char> bytes) { return encode(bytes, kStandard, true); }

std::optional<std::string> base64_decode(std::string_view text) {
  // Padded text always comes in whole groups of four characters.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  return decode(text.substr(0, text.size() - padding), kStandard);
}

std::string base64url_encode(std::span<const unsigned char> bytes) { return encode(bytes, kUrlSafe, false); }

// There is no length check of its own: the decoder still refuses a length of 1 mod 4.
std::optional<std::string> base64url_decode(std::string_view text) { return decode(text, kUrlSafe); }

}  // namespace base
