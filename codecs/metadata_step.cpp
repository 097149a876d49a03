/*
 * Readies a decoded picture for its writer by passing one current pointer through a fixed order of
 * steps: profile check, orientation, sRGB conversion, background, then EXIF and XMP. A step that
 * needs new pixels fills a member picture, which takes over the metadata while the one before is
 * released. The result can therefore point into the MetadataSteps object, which must outlive the
 * write.
 */
#include "codecs/metadata_step.h"

#include <utility>

#include "codecs/color.h"
#include "codecs/exif.h"
#include "engine/orientation.h"
#include "engine/report.h"

namespace pixmill {

namespace {

// The next picture takes over the metadata; the one before is no longer needed.
Image* HandOver(Image* from, Image& to) {
  to.Metadata() = std::move(from->Metadata());
  from->Release();
  return &to;
}

std::uint8_t Blend(std::uint32_t colour, std::uint32_t alpha, std::uint32_t background) {
  // Adding 127 rounds to the nearest level: colour 200 at alpha 128 over 255 gives (25600 + 32385
  // + 127) / 255 = 227. Alpha 255 returns the colour exactly, alpha 0 the background.
  return static_cast<std::uint8_t>((colour * alpha + background * (255 - alpha) + 127) / 255);
}

// A profile Little CMS cannot read is dropped, with a note, before any
// writer embeds it or any conversion tries it.
void DropBrokenProfile(ImageMetadata& metadata, const MetadataPolicy& policy) {
  if (metadata.icc.empty()) return;
  // Clearing the profile here also makes Apply skip the sRGB conversion, so the pixel values stay
  // as decoded.
  if (!policy.colorManagement) {
    metadata.icc.clear();
  } else if (!ProfileUsable(metadata.icc)) {
    metadata.icc.clear();
    ReportNoteOf(NoteKind::ProfileIgnored, 0);
  }
}

void PrepareExifAndXmp(ImageMetadata& metadata, const MetadataPolicy& policy, OutputHolds holds) {
  // The strip policy leaves the ICC profile alone.
  if (policy.strip || holds == OutputHolds::PixelsOnly) {
    metadata.exif.clear();
    metadata.xmp.clear();
    return;
  }
  if (!metadata.exif.empty())
    metadata.exif = ExifForOutput(metadata.exif, {policy.autoOrient, policy.stripGps});
}

}  // namespace

int CompositeOver(const Image& source, const BackgroundColor& background, Image& target) {
  if (source.Depth() != 32 || target.Create(source.Width(), source.Height(), 24, 0) != 1) return 0;
  for (std::int32_t y = 0; y < source.Height(); ++y) {
    const std::uint8_t* from = source.Row(y);
    std::uint8_t* to = target.Row(y);
    for (std::int32_t x = 0; x < source.Width(); ++x, from += 4, to += 3) {
      to[0] = Blend(from[1], from[0], background.red);
      to[1] = Blend(from[2], from[0], background.green);
      to[2] = Blend(from[3], from[0], background.blue);
    }
  }
  target.Flush();
  return 1;
}

Image* MetadataSteps::Apply(Image& loaded, OutputHolds holds) {
  const MetadataPolicy& policy = CurrentMetadataPolicy();
  Image* current = &loaded;
  DropBrokenProfile(current->Metadata(), policy);

  const int orientation = current->Metadata().orientation;
  if (policy.autoOrient && orientation != 1) {
    if (OrientImage(*current, orientation, oriented_) != 1) return nullptr;
    current = HandOver(current, oriented_);
    // The pixels are upright now, so the old value would have them turned twice.
    current->Metadata().orientation = 1;
  }

  // Colour first, so that the background keeps its own sRGB value.
  std::vector<std::uint8_t>& icc = current->Metadata().icc;
  if (holds == OutputHolds::PixelsOnly && !icc.empty()) {
    if (ConvertToSrgb(*current, icc) == ProfileConversion::Broken)
      ReportNoteOf(NoteKind::ProfileIgnored, 0);
    icc.clear();
  }

  // Without a background the picture keeps its alpha and goes on at 32 bits.
  if (policy.background && current->Depth() == 32) {
    if (CompositeOver(*current, *policy.background, composited_) != 1) return nullptr;
    current = HandOver(current, composited_);
  }

  PrepareExifAndXmp(current->Metadata(), policy, holds);
  return current;
}

}  // namespace pixmill
