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

// The EXIF block of a file being read: the texts of its image directory
// that EXIF also has (Make, Model, Artist, ...) and its EXIF and GPS
// directories. Its own Orientation tag stays out: the reader applies it.
// Reading the directories leaves the handle on another directory, so this
// comes after the pixels. Empty when the file has none of it.
std::vector<std::uint8_t> ReadExifOfTiff(TIFF* tif);

}  // namespace pixmill
