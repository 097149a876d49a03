// What both platform layers share of double-byte texts: splitting a text
// into characters needs only the system's lead-byte test.
#include "platform/platform.h"

namespace pixmill::platform {

std::vector<std::size_t> CharacterStarts(const std::string& text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i) {
    starts.push_back(i);
    if (IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) ++i;
  }
  return starts;
}

bool EndsWithSeparator(const std::string& text, char sep) {
  const auto starts = CharacterStarts(text);
  return !starts.empty() && starts.back() == text.size() - 1 && text.back() == sep;
}

}  // namespace pixmill::platform
