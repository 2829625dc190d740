#include "launcher/common/log_redaction.hpp"

#include "base/text.hpp"

namespace launcher::common {
namespace {

constexpr std::string_view kMask = "?[REDACTED]";

std::size_t address_end(std::string_view text, std::size_t start) {
  for (std::size_t i = start; i < text.size(); ++i) {
    if (base::white_space_length(text.substr(i)) > 0) return i;
  }
  return text.size();
}

void mask_prefix(std::string& text, std::string_view prefix) {
  std::size_t position = 0;
  for (;;) {
    const std::size_t start = text.find(prefix, position);
    if (start == std::string::npos) return;
    const std::size_t end = address_end(text, start);
    const std::size_t question = text.find('?', start);
    if (question == std::string::npos || question >= end) {
      position = end;
      continue;
    }
    text.replace(question, end - question, kMask);
    position = question + kMask.size();
  }
}

}  // namespace

std::string mask_address_queries(std::string_view text) {
  std::string masked(text);
  mask_prefix(masked, "http://");
  mask_prefix(masked, "https://");
  return masked;
}

std::string redact_log_line(std::string_view line) {
  std::string lowered(line);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto word : kRedactionWords) {
    if (lowered.find(word) != std::string::npos) return "[REDACTED]";
  }
  return mask_address_queries(line);
}

}  // namespace launcher::common
