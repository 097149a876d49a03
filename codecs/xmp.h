// XMP packets as they go into an output: the location taken out, and the
// orientation and size made to say what the written picture is. The packet
// is edited in place, as text, so everything else in it keeps its bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pixmill {

struct XmpEdit {
  bool dropLocation = false;      // exif:GPS*, the place names of photoshop: and the IPTC schemas
  bool resetOrientation = false;  // tiff:Orientation becomes 1: the pixels were turned
  // The written size for tiff:ImageWidth/ImageLength and
  // exif:PixelXDimension/PixelYDimension, where the packet has them; 0
  // leaves them.
  int width = 0;
  int height = 0;
};

// The packet with the edits made (the same text when none applies), or
// nothing when it is not well-formed XML of the kind XMP is (one root, no
// document type, every element closed), so that the caller drops it rather
// than pass on what it could not check. Linear in the packet's size; the
// nesting is capped.
std::optional<std::string> EditXmp(std::string_view packet, const XmpEdit& edit);

}  // namespace pixmill
