// How large a canvas a file of a given length may make a reader hold beyond
// the pictures it decodes. A canvas is made before anything is decoded, so a
// few bytes claiming a huge one must be refused by this rule alone.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/checked_size.h"

namespace pixmill {

// A canvas this small is cheap to make whatever the file: 64 MB at 4 bytes
// a pixel.
constexpr std::uint64_t kCanvasAlwaysAllowed = std::uint64_t{16} << 20;  // pixels

// True when `pixels` is within what `fileLength` bytes can paint at no more
// than `pixelsPerByte` each, or within kCanvasAlwaysAllowed.
inline bool CanvasWithinFile(std::uint64_t pixels, std::uint64_t fileLength,
                             std::uint64_t pixelsPerByte) {
  const auto dense = CheckedProduct64(fileLength, pixelsPerByte);
  return !dense || pixels <= std::max(*dense, kCanvasAlwaysAllowed);
}

}  // namespace pixmill
