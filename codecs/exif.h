// EXIF blocks through libexif: the orientation they give the pixels, and
// the block as it goes into an output.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace pixmill {

// The Orientation of the first image directory, 1 to 8; 1 when the block
// has none, cannot be parsed, or gives a value outside 1..8. `exif` is
// TIFF-structured ("II*\0" or "MM\0*"), with or without the "Exif\0\0"
// header of a JPEG APP1 marker.
int ExifOrientation(const std::vector<std::uint8_t>& exif);

struct ExifEdit {
  bool resetOrientation = true;  // Orientation becomes 1: the pixels were turned
  bool dropGps = false;          // the location goes
  // The written size, for PixelXDimension/PixelYDimension and the first
  // directory's ImageWidth/ImageLength where the block has them; 0 leaves
  // them.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The block as it goes into an output: the thumbnail (which would show the
// old orientation) and its directory dropped, and the edits made. A block
// that needs none of that keeps its bytes. Empty when the block cannot be
// parsed. The result has no "Exif\0\0" header.
std::vector<std::uint8_t> ExifForOutput(const std::vector<std::uint8_t>& exif,
                                        const ExifEdit& edit);

// The text tags of the first directory that TIFF itself defines (Make,
// Model, Artist, Copyright, DateTime, ImageDescription, Software), for a
// TIFF output, which holds them in its own directory.
struct ExifText {
  std::uint16_t tag;
  std::string text;
};
std::vector<ExifText> ExifMainTexts(const std::vector<std::uint8_t>& exif);

// One entry of the EXIF or GPS directory, its values read out of the
// block's byte order: texts and undefined bytes as bytes, every number
// (integers and rationals alike) as a double, which holds every 32-bit
// integer exactly; a reader leaves out a larger integer it cannot hold
// exactly, and a writer leaves out a field whose values its type cannot
// take.
struct ExifField {
  std::uint16_t tag = 0;
  std::uint16_t format = 0;  // the TIFF field type: 1 BYTE, 2 ASCII, 3 SHORT, ... 12 DOUBLE
  bool text = false;  // ASCII: `bytes` without its ending NUL
  bool raw = false;   // BYTE, SBYTE or UNDEFINED: `bytes`
  std::string bytes;
  std::vector<double> numbers;
};
enum class ExifDirectory { Exif, Gps };
std::vector<ExifField> ExifFieldsOf(const std::vector<std::uint8_t>& exif, ExifDirectory which);

// A block made of fields: `main` for the first directory, and the EXIF and
// GPS directories. Rationals are stored as the nearest fraction with a
// denominator up to a million. A field with a value its format cannot hold
// (a negative count, a fraction for an integer, a number out of range) is
// left out. Empty when there is no field at all.
std::vector<std::uint8_t> ExifFromFields(const std::vector<ExifField>& main,
                                         const std::vector<ExifField>& exif,
                                         const std::vector<ExifField>& gps);

// `value` as an Int when it is a whole number that Int holds; nothing
// otherwise (NaN included), so that no conversion is ever out of range.
template <typename Int>
std::optional<Int> ExactInteger(double value) {
  // 2^digits, the first value past the largest, is exact as a double.
  constexpr double past = 2.0 * static_cast<double>(std::numeric_limits<Int>::max() / 2 + 1);
  constexpr double lowest = static_cast<double>(std::numeric_limits<Int>::min());
  if (!(value >= lowest && value < past) || std::trunc(value) != value) return std::nullopt;
  return static_cast<Int>(value);
}

// The block of an ISO base media "Exif" item or box (HEIF, JPEG XL): a
// 32-bit big-endian offset to the TIFF header past those four bytes, then
// the block. Empty when the offset points past the end.
std::vector<std::uint8_t> ExifOfBox(const std::uint8_t* data, std::size_t size);

// Removes the "Exif\0\0" header a JPEG APP1 marker or a careless PNG writer
// puts before the TIFF structure.
std::vector<std::uint8_t> WithoutExifHeader(const std::uint8_t* data, std::size_t size);

}  // namespace pixmill
