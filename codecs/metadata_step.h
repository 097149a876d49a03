// The frame's steps between loading and writing that concern what a
// picture carries besides its pixels: turning it upright, compositing its
// transparency, and bringing its profile and metadata into the form the
// output takes, all as the conversion's MetadataPolicy says.
#pragma once

#include "engine/image.h"
#include "engine/metadata.h"

namespace pixmill {

enum class OutputHolds {
  PixelsOnly,          // BMP, PCX, PNM, PIC, SGI: pixels converted to sRGB, metadata dropped
  ProfileAndMetadata,  // JPEG, gray TIFF: profile, EXIF and XMP written by the writer
  // PNG, colour TIFF, WebP, AVIF, JPEG XL: and transparency too, unless a
  // background is asked for
  ProfileMetadataAndAlpha,
};

// Whether a picture has a pixel that is not opaque: only a 32-bit one can.
bool HasTransparency(const Image& picture);
// Whether every pixel of a 32-bit picture has red = green = blue.
bool IsGrayWithAlpha(const Image& picture);

// Holds the pictures the steps make, so they live as long as the write.
class MetadataSteps {
 public:
  // The picture to go on with (`loaded` itself or one made here, which then
  // carries the metadata), or nullptr when a step could not make its
  // picture. `loaded` may be released on the way.
  Image* Apply(Image& loaded, OutputHolds holds, const MetadataPolicy& policy);

 private:
  Image oriented_;
  Image composited_;
};

// EXIF and XMP as the output takes them, made to say what is written:
// none for an output of pixels only or when the policy strips them; else
// without thumbnail, without location when the policy says so, with
// Orientation 1 where the pixels were turned upright, and with the picture's
// own size. A packet that cannot be edited safely is dropped. Runs on the
// picture as it goes to the writer, after any resizing.
void PrepareMetadataForWrite(Image& picture, OutputHolds holds, const MetadataPolicy& policy);

// For a reader whose format turns its pixels upright itself (HEIF's irot
// and imir, JPEG XL's orientation): the EXIF and XMP it carries then say
// Orientation 1, so that nothing turns the picture a second time, with or
// without auto-orientation.
void OrientationAppliedByFormat(ImageMetadata& metadata);

// 32-bit pixels (alpha, red, green, blue) over an opaque background: the
// 24-bit picture a viewer shows on it.
int CompositeOver(const Image& source, const BackgroundColor& background, Image& target);

}  // namespace pixmill
