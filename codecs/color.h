// Colour profiles through Little CMS: whether an embedded profile can be
// used, and turning pixels from it into sRGB for outputs that hold none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/image.h"

namespace pixmill {

// The largest profile kept. A display or camera profile takes a few
// kilobytes, and even a lookup-table RGB profile with every rendering
// intent stays well under a megabyte; beyond this a profile is more likely
// junk, and writing it again would repeat it in every output.
inline constexpr std::size_t kMaxProfileBytes = std::size_t{4} << 20;

// Whether Little CMS can turn the profile's colours into sRGB: it opens,
// and the tags the conversion needs are there and readable (Little CMS
// opens a profile whose tags run past its end, and fails only when it
// reaches for them). No larger than kMaxProfileBytes.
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
