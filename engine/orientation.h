// Turning a picture upright as an EXIF Orientation value describes its
// stored pixels.
#pragma once

#include "engine/image.h"

namespace pixmill {

// Whether values 5 to 8 swap width and height.
inline bool OrientationTransposes(int orientation) { return orientation >= 5 && orientation <= 8; }

// Makes `target` the picture as a viewer shows it: 2 mirrored left to right,
// 3 turned half a turn, 4 mirrored top to bottom, 5 mirrored across the
// main diagonal, 6 turned a quarter clockwise, 7 mirrored across the other
// diagonal, 8 turned a quarter anticlockwise. The palette comes along.
// 1 when done; 0 for an empty source, an orientation outside 2..8, or a
// target that cannot be created.
int OrientImage(const Image& source, int orientation, Image& target);

}  // namespace pixmill
