// EXIF in a TIFF file: its own directories, which libtiff writes as
// custom directories beside the image's.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <vector>

namespace pixmill {

struct ExifDirectoryOffsets {
  std::uint64_t exif = 0;  // 0: none written
  std::uint64_t gps = 0;
};

// Writes the EXIF and GPS directories of `exif` into a file being written,
// before anything of its image; a value libtiff has no field for, or one
// whose count its field does not take, is left out. The image directory
// is then started afresh: the caller sets its tags, and points it at the
// offsets with SetExifPointers.
ExifDirectoryOffsets WriteExifDirectories(TIFF* tif, const std::vector<std::uint8_t>& exif);
void SetExifPointers(TIFF* tif, const ExifDirectoryOffsets& offsets);

}  // namespace pixmill
