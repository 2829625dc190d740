/*
 * Decodes UTF-8 one sequence at a time: decode_utf8 checks the lead byte, narrows the second
 * byte's range to shut out overlong forms, surrogates and values above U+10FFFF, and stops at the
 * first byte that breaks the sequence. is_valid_utf8 and valid_utf8 both step by each result's
 * length, so one ill-formed run counts as one unit.
 */
#include "base/utf8.hpp"

namespace base {

Utf8Sequence decode_utf8(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {true, lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte, which rules out the bad forms
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    // C0, C1, F5 to FF and a stray continuation byte each make a one-byte ill-formed unit.
    return {false, 0, 1};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= text.size()) return {false, 0, i};
    const unsigned char next = byte(i);
    // A bad byte at position i is not consumed (length i), so it is decoded again as the start of
    // the next unit: "\xc0\xaf" gives two units of one byte each.
    if (i == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF)) return {false, 0, i};
    value = (value << 6) | (next & 0x3F);
  }
  return {true, value, length};
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto sequence = decode_utf8(text, at);
    if (!sequence.valid) return false;
    at += sequence.length;
  }
  return true;
}

std::string valid_utf8(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto sequence = decode_utf8(text, at);
    if (sequence.valid) {
      out.append(text.substr(at, sequence.length));
    } else {
      out.append(kReplacement);
    }
    at += sequence.length;
  }
  return out;
}

}  // namespace base
