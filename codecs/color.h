// Colour profiles through Little CMS: whether an embedded profile can be
// used, and turning pixels from it into sRGB for outputs that hold none.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/image.h"

namespace pixmill {

// Whether Little CMS opens the profile.
bool ProfileUsable(const std::vector<std::uint8_t>& icc);

// Whether an RGB profile describes sRGB itself (its primaries, white and
// tone curves), so that converting would change nothing but rounding.
bool IsSrgbProfile(const std::vector<std::uint8_t>& icc);

enum class ProfileConversion {
  Converted,  // the pixels are now sRGB
  Unchanged,  // nothing to do: sRGB, or a profile of another colour space
  Broken,     // the profile cannot be used; the pixels are as they were
};

// Converts the image in place from an RGB profile into sRGB, perceptual
// intent: 24-bit pixels, the colour of 32-bit ones (alpha kept), or the
// palette of a palette image. Gray images and 16-bit pixels are left.
ProfileConversion ConvertToSrgb(Image& image, const std::vector<std::uint8_t>& icc);

}  // namespace pixmill
