/*
 * Brings a loaded picture into the form its output takes, pixels first and metadata last. Apply
 * checks the profile, turns the pixels, converts their colours and composites them, in that order.
 * A step that needs a new picture builds it in a member of MetadataSteps and passes the metadata
 * along, so one picture is current at a time and the returned pointer may point into that object.
 * PrepareMetadataForWrite then edits EXIF and XMP using the final picture's dimensions.
 */
#include "codecs/metadata_step.h"

#include <utility>

#include "codecs/color.h"
#include "codecs/exif.h"
#include "codecs/xmp.h"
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
  // The two weights add up to 255, so the result fits a byte, and adding 127 rounds to the nearest
  // value. Colour 255 at alpha 128 over 100 gives 45340, then 45467 / 255 = 178.
  return static_cast<std::uint8_t>((colour * alpha + background * (255 - alpha) + 127) / 255);
}

// The one check of a profile for every output: one Little CMS cannot use,
// or one past the size kept, is dropped with a note before any writer
// embeds it or any conversion tries it.
void DropUnusableProfile(ImageMetadata& metadata, const MetadataPolicy& policy) {
  if (metadata.icc.empty()) return;
  // With colour management off the profile goes without a note, since the policy asked for that.
  if (!policy.colorManagement) {
    metadata.icc.clear();
  } else if (metadata.icc.size() > kMaxProfileBytes) {
    // Taken before the clear, which would leave a size of 0, and rounded up: 4.5 MiB is noted as
    // 5.
    const std::size_t mebibytes = (metadata.icc.size() + (1u << 20) - 1) >> 20;
    metadata.icc.clear();
    ReportNoteOf(NoteKind::ProfileTooLarge, static_cast<std::uint32_t>(mebibytes));
  } else if (!ProfileUsable(metadata.icc)) {
    metadata.icc.clear();
    ReportNoteOf(NoteKind::ProfileIgnored, 0);
  }
}

}  // namespace

bool HasTransparency(const Image& picture) {
  if (picture.Depth() != 32) return false;
  for (std::int32_t y = 0; y < picture.Height(); ++y) {
    const std::uint8_t* p = picture.Row(y);
    for (std::int32_t x = 0; x < picture.Width(); ++x, p += 4)
      if (p[0] != 255) return true;
  }
  return false;
}

// Alpha, the first byte of a pixel, takes no part in the comparison. Other depths give false even
// when their pixels are gray.
bool IsGrayWithAlpha(const Image& picture) {
  if (picture.Depth() != 32) return false;
  for (std::int32_t y = 0; y < picture.Height(); ++y) {
    const std::uint8_t* p = picture.Row(y);
    for (std::int32_t x = 0; x < picture.Width(); ++x, p += 4)
      if (p[1] != p[2] || p[2] != p[3]) return false;
  }
  return true;
}

void OrientationAppliedByFormat(ImageMetadata& metadata) {
  metadata.orientation = 1;
  // EXIF that already says 1 is left byte for byte as it was read.
  if (!metadata.exif.empty() && ExifOrientation(metadata.exif) != 1)
    metadata.exif = ExifForOutput(metadata.exif, {true, false, 0, 0});
  // EditXmp takes the location flag first and the orientation flag second, the reverse of
  // ExifForOutput. If the edit yields nothing, the packet stays as it is here, while
  // PrepareMetadataForWrite drops it in that case.
  if (!metadata.xmp.empty()) {
    std::optional<std::string> xmp = EditXmp(metadata.xmp, {false, true, 0, 0});
    if (xmp) metadata.xmp = std::move(*xmp);
  }
}

int CompositeOver(const Image& source, const BackgroundColor& background, Image& target) {
  // The depth is tested first, so a source without alpha leaves the target untouched.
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

Image* MetadataSteps::Apply(Image& loaded, OutputHolds holds, const MetadataPolicy& policy) {
  Image* current = &loaded;
  DropUnusableProfile(current->Metadata(), policy);

  const int orientation = current->Metadata().orientation;
  if (policy.autoOrient && orientation != 1) {
    if (OrientImage(*current, orientation, oriented_) != 1) return nullptr;
    current = HandOver(current, oriented_);
    // The pixels are upright now, so a later look at this field must not turn them again.
    current->Metadata().orientation = 1;
  }

  // Colour first, so that the background keeps its own sRGB value.
  std::vector<std::uint8_t>& icc = current->Metadata().icc;
  // The reference above is bound only after the turning step, because HandOver moves the metadata
  // to another picture.
  if (holds == OutputHolds::PixelsOnly && !icc.empty()) {
    if (ConvertToSrgb(*current, icc) == ProfileConversion::Broken)
      ReportNoteOf(NoteKind::ProfileIgnored, 0);
    // The profile goes even when the conversion failed, as this kind of output cannot carry it.
    icc.clear();
  }

  if (policy.background && current->Depth() == 32) {
    if (CompositeOver(*current, *policy.background, composited_) != 1) return nullptr;
    current = HandOver(current, composited_);
  }
  return current;
}

void PrepareMetadataForWrite(Image& picture, OutputHolds holds, const MetadataPolicy& policy) {
  ImageMetadata& metadata = picture.Metadata();
  // The ICC profile stays even under strip, because the colours of the pixels still depend on it.
  if (policy.strip || holds == OutputHolds::PixelsOnly) {
    metadata.exif.clear();
    metadata.xmp.clear();
    return;
  }
  const auto width = static_cast<std::uint32_t>(picture.Width());
  const auto height = static_cast<std::uint32_t>(picture.Height());
  if (!metadata.exif.empty())
    metadata.exif =
        ExifForOutput(metadata.exif, {policy.autoOrient, policy.stripGps, width, height});
  if (!metadata.xmp.empty()) {
    // A packet that cannot be checked could still hold what it should not.
    std::optional<std::string> xmp = EditXmp(
        metadata.xmp, {policy.stripGps, policy.autoOrient, picture.Width(), picture.Height()});
    if (xmp)
      metadata.xmp = std::move(*xmp);
    else
      metadata.xmp.clear();
  }
}

}  // namespace pixmill
