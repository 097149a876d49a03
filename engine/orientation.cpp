/*
 * Copies a picture pixel by pixel into a newly created one, putting each pixel where the
 * orientation value places it. The target gets its size first, then the palette, then the pixels.
 */
#include "engine/orientation.h"

#include <algorithm>
#include <cstring>

namespace pixmill {

namespace {

// Where the stored pixel (x, y) of a width × height picture stands in the
// upright one.
struct Placement {
  std::int32_t x, y;
};

// Takes the stored width and height, not the upright ones. For a 4 × 3 picture and orientation 6,
// (0, 0) goes to (2, 0) and (3, 2) to (0, 3), inside the 3 × 4 target.
Placement Upright(int orientation, std::int32_t x, std::int32_t y, std::int32_t width,
                  std::int32_t height) {
  switch (orientation) {
    case 2: return {width - 1 - x, y};
    case 3: return {width - 1 - x, height - 1 - y};
    case 4: return {x, height - 1 - y};
    case 5: return {y, x};
    case 6: return {height - 1 - y, x};
    case 7: return {height - 1 - y, width - 1 - x};
    case 8: return {y, width - 1 - x};
    default: return {x, y};
  }
}

}  // namespace

// The two pictures must be distinct objects: Create releases what the target holds before any
// source pixel is read.
int OrientImage(const Image& source, int orientation, Image& target) {
  if (source.Width() < 1 || source.Height() < 1 || orientation < 2 || orientation > 8) return 0;
  const std::int32_t width = source.Width(), height = source.Height();
  const bool transposes = OrientationTransposes(orientation);
  if (target.Create(transposes ? height : width, transposes ? width : height, source.Depth(),
                    source.ColorCount()) != 1)
    return 0;
  const std::uint32_t entries = std::min(source.PaletteCount(), target.PaletteCount());
  if (entries > 0) std::memcpy(target.Palette(), source.Palette(), entries * sizeof(PaletteEntry));

  const std::size_t bpp = source.Depth() / 8;
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* from = source.Row(y);
    for (std::int32_t x = 0; x < width; ++x, from += bpp) {
      const Placement to = Upright(orientation, x, y, width, height);
      std::memcpy(target.Row(to.y) + static_cast<std::size_t>(to.x) * bpp, from, bpp);
    }
  }
  target.Flush();
  return 1;
}

}  // namespace pixmill
