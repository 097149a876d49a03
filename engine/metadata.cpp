/*
 * Parses a background colour from text and reads the colour space signature out of an ICC profile
 * header, keeping no state.
 */
#include "engine/metadata.h"

#include <cctype>

namespace pixmill {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::optional<BackgroundColor> ParseBackgroundColor(const std::string& text) {
  std::string lower;
  // Without the cast, a byte above 127 could reach tolower as a negative value, which is
  // undefined.
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "white") return BackgroundColor{255, 255, 255};
  if (lower == "black") return BackgroundColor{0, 0, 0};
  if (lower.size() != 7 || lower[0] != '#') return std::nullopt;
  std::uint8_t channels[3];
  for (int i = 0; i < 3; ++i) {
    // For "#ff8000", i = 1 reads '8' and '0', giving 128.
    const int high = HexDigit(lower[1 + 2 * i]), low = HexDigit(lower[2 + 2 * i]);
    if (high < 0 || low < 0) return std::nullopt;
    channels[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return BackgroundColor{channels[0], channels[1], channels[2]};
}

std::uint32_t ProfileColorSpace(const std::vector<std::uint8_t>& icc) {
  // Byte 19 is the last one read; "RGB " there yields 0x52474220.
  if (icc.size() < 20) return 0;
  return (std::uint32_t{icc[16]} << 24) | (std::uint32_t{icc[17]} << 16) |
         (std::uint32_t{icc[18]} << 8) | icc[19];
}

}  // namespace pixmill
