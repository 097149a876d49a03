/*
 * Compares an ICC profile held in memory with Little CMS's built-in sRGB, and runs pixels or
 * palette colours through a transform between the two. Every public function first opens the bytes
 * through Open, whose null result stands for a profile that cannot be read. Profiles and
 * transforms sit in owning handles, so each early return frees them. ConvertToSrgb makes all its
 * checks and builds the transform before it touches the image, which is why its failures leave the
 * pixels whole.
 */
#include "codecs/color.h"

#include <lcms2.h>

#include <cmath>
#include <memory>

namespace pixmill {

namespace {

struct ProfileCloser {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter {
  void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using Transform = std::unique_ptr<void, TransformDeleter>;

Profile Open(const std::vector<std::uint8_t>& icc) {
  // The length is cast to 32 bits below, so a longer block would be opened under a wrapped,
  // smaller size.
  if (icc.empty() || icc.size() > 0xFFFFFFFFu) return nullptr;
  return Profile(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
}

bool Near(double a, double b) { return std::fabs(a - b) < 0.0015; }

// The tag pointers belong to their profiles and must not be freed here; a missing tag counts as a
// difference.
bool SameXyz(cmsHPROFILE a, cmsHPROFILE b, cmsTagSignature tag) {
  const auto* x = static_cast<const cmsCIEXYZ*>(cmsReadTag(a, tag));
  const auto* y = static_cast<const cmsCIEXYZ*>(cmsReadTag(b, tag));
  return x && y && Near(x->X, y->X) && Near(x->Y, y->Y) && Near(x->Z, y->Z);
}

bool SameCurve(cmsHPROFILE a, cmsHPROFILE b, cmsTagSignature tag) {
  const auto* x = static_cast<const cmsToneCurve*>(cmsReadTag(a, tag));
  const auto* y = static_cast<const cmsToneCurve*>(cmsReadTag(b, tag));
  if (!x || !y) return false;
  // Seventeen samples, both ends included. The tolerance of 0.002 is about half an 8-bit step
  // (0.002 * 255 = 0.51).
  for (int i = 0; i <= 16; ++i) {
    const float v = static_cast<float>(i) / 16.0f;
    if (std::fabs(cmsEvalToneCurveFloat(x, v) - cmsEvalToneCurveFloat(y, v)) > 0.002f) return false;
  }
  return true;
}

// A matrix-shaper profile with sRGB's colorants and curves.
bool DescribesSrgb(cmsHPROFILE profile) {
  const Profile srgb(cmsCreate_sRGBProfile());
  if (!srgb || !cmsIsMatrixShaper(profile)) return false;
  for (cmsTagSignature tag : {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag})
    if (!SameXyz(profile, srgb.get(), tag)) return false;
  for (cmsTagSignature tag : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag})
    if (!SameCurve(profile, srgb.get(), tag)) return false;
  return true;
}

// Converts in place, which needs a transform whose input and output formats are the same. Going
// row by row keeps the transform to the pixels Row gives.
void ConvertRows(Image& image, cmsHTRANSFORM transform) {
  const auto width = static_cast<cmsUInt32Number>(image.Width());
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    std::uint8_t* row = image.Row(y);
    cmsDoTransform(transform, row, row, width);
  }
  image.Flush();
}

void ConvertPalette(Image& image, cmsHTRANSFORM transform) {
  PaletteEntry* palette = image.Palette();
  for (std::uint32_t i = 0; i < image.PaletteCount(); ++i) {
    // Goes through a packed triple because the transform expects red, green, blue bytes in that
    // order, whatever the layout of PaletteEntry. Pixel indexes stay valid, as no entry moves.
    std::uint8_t rgb[3] = {palette[i].red, palette[i].green, palette[i].blue};
    cmsDoTransform(transform, rgb, rgb, 1);
    palette[i].red = rgb[0];
    palette[i].green = rgb[1];
    palette[i].blue = rgb[2];
  }
}

}  // namespace

bool ProfileUsable(const std::vector<std::uint8_t>& icc) {
  if (icc.size() > kMaxProfileBytes) return false;
  const Profile profile = Open(icc);
  if (!profile) return false;
  const Profile srgb(cmsCreate_sRGBProfile());
  // The format follows the profile's own colour space, one byte a channel, so a CMYK profile can
  // pass here although ConvertToSrgb leaves its pixels alone.
  const cmsUInt32Number from = cmsFormatterForColorspaceOfProfile(profile.get(), 1, FALSE);
  if (!srgb || from == 0) return false;
  // The intent the conversion uses; no optimising, since only building the
  // transform matters here.
  const Transform transform(cmsCreateTransform(profile.get(), from, srgb.get(), TYPE_RGB_8,
                                               INTENT_PERCEPTUAL,
                                               cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE));
  return transform != nullptr;
}

bool IsSrgbProfile(const std::vector<std::uint8_t>& icc) {
  const Profile profile = Open(icc);
  return profile && cmsGetColorSpace(profile.get()) == cmsSigRgbData && DescribesSrgb(profile.get());
}

ProfileConversion ConvertToSrgb(Image& image, const std::vector<std::uint8_t>& icc) {
  const Profile source = Open(icc);
  if (!source) return ProfileConversion::Broken;
  if (cmsGetColorSpace(source.get()) != cmsSigRgbData || DescribesSrgb(source.get()))
    return ProfileConversion::Unchanged;
  // An 8-bit image without colours is gray and falls to Unchanged below.
  const bool palette = image.Depth() == 8 && image.ColorCount() > 0;
  if (image.Depth() != 24 && image.Depth() != 32 && !palette) return ProfileConversion::Unchanged;

  const Profile srgb(cmsCreate_sRGBProfile());
  if (!srgb) return ProfileConversion::Broken;
  // 32-bit pixels are alpha, red, green, blue; the alpha byte is copied.
  const cmsUInt32Number format = image.Depth() == 32 ? TYPE_ARGB_8 : TYPE_RGB_8;
  const Transform transform(cmsCreateTransform(source.get(), format, srgb.get(), format,
                                               INTENT_PERCEPTUAL,
                                               image.Depth() == 32 ? cmsFLAGS_COPY_ALPHA : 0));
  if (!transform) return ProfileConversion::Broken;
  if (palette)
    ConvertPalette(image, transform.get());
  else
    ConvertRows(image, transform.get());
  return ProfileConversion::Converted;
}

}  // namespace pixmill
