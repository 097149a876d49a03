// What a picture carries besides its pixels: the colour profile, the EXIF
// and XMP blocks and the EXIF orientation, as its reader found them, and
// the choices of the front end about what to do with them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pixmill {

struct ImageMetadata {
  std::vector<std::uint8_t> icc;   // an ICC profile, as embedded
  std::vector<std::uint8_t> exif;  // TIFF-structured EXIF ("II*\0" or "MM\0*"), no "Exif" header
  std::string xmp;                 // one XMP packet
  // The EXIF Orientation of the stored pixels, 1 to 8. The frame turns the
  // pixels upright and sets it back to 1; a TIFF's own orientation tag is
  // its reader's business and never lands here.
  int orientation = 1;

  bool Empty() const { return icc.empty() && exif.empty() && xmp.empty(); }
  void Clear() { *this = ImageMetadata{}; }
};

struct BackgroundColor {
  std::uint8_t red = 255, green = 255, blue = 255;
  bool operator==(const BackgroundColor&) const = default;
};

// What a conversion does with orientation, profile, metadata and alpha.
// The defaults are those of the window and of the CLI without options.
struct MetadataPolicy {
  bool autoOrient = true;        // turn the pixels as EXIF Orientation says
  bool colorManagement = true;   // keep the profile, or convert to sRGB where it cannot be kept
  bool strip = false;            // drop EXIF and XMP (the profile stays)
  bool stripGps = false;         // drop the location: EXIF GPS, XMP coordinates and place names
  // Composite transparent pixels over this colour; none: drop alpha and
  // keep the stored colour.
  std::optional<BackgroundColor> background;
  bool operator==(const MetadataPolicy&) const = default;
};

// What a reader is told beyond its file.
struct ReadOptions {
  // Keep transparency it would otherwise drop (a palette's or a gray
  // picture's), giving a 32-bit picture for the frame to composite.
  bool keepAlpha = false;
};

// A reader keeps that transparency when a background is asked for, for the
// frame to composite, or for an output that holds transparency; otherwise
// every picture reads as it always has.
inline ReadOptions ReadOptionsFor(const MetadataPolicy& policy, bool outputHoldsAlpha = false) {
  return {policy.background.has_value() || outputHoldsAlpha};
}

// "white", "black" or "#rrggbb" (any letter case).
std::optional<BackgroundColor> ParseBackgroundColor(const std::string& text);

// The colour space an ICC profile declares in its header ('RGB ', 'GRAY',
// ...), or 0 when it is too short to have one.
std::uint32_t ProfileColorSpace(const std::vector<std::uint8_t>& icc);
inline constexpr std::uint32_t kProfileRgb = 0x52474220;   // 'RGB '
inline constexpr std::uint32_t kProfileGray = 0x47524159;  // 'GRAY'

}  // namespace pixmill
