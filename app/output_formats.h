// The output formats as the convert core knows them: the codecs' writer rows
// (extension, pixmill-convert names, entry point) with the enum value the
// front ends name a format by and the window's radio caption. The batch
// job, the CLI and both windows read every per-format fact from here.
#pragma once

#include <span>
#include <string>

#include "app/option_table.h"
#include "codecs/conversion_request.h"
#include "codecs/formats.h"
#include "codecs/resize.h"
#include "engine/existing_output.h"
#include "engine/metadata.h"

namespace pixmill {

// A writer row of the codecs by its place in their table. The names are for
// the rows the code refers to by name, in the table's order; a writer added
// after them needs none: its value is its place.
enum class TargetFormat { Jpg, Bmp, Pbm, Pcx, Pgm, Pic, Png, Ppm, Sgi, Tif, Webp, Avif, Jxl };

// What a front end chose beyond the format. Each row passes the fields it
// cares about to its entry point and ignores the rest.
struct FormatOptions {
  bool grayscale = false;  // JPEG: 转换为彩色 unchecked; TIFF: 8-bit gray
  int quality = DeclaredDefault<int>(OptionId::Quality);  // JPEG, WebP, AVIF, JPEG XL
  bool lossless = false;   // WebP, AVIF, JPEG XL: exact pixels
  int effort = DeclaredDefault<int>(OptionId::Effort);  // WebP, AVIF, JPEG XL
  bool optimize = true;    // JPEG optimized Huffman tables
  int smoothing = DeclaredDefault<int>(OptionId::Smoothing);  // JPEG
  bool plainText = false;  // PGM/PPM as text (P2/P3) instead of raw bytes
  TiffCompression tiffCompression = DeclaredDefault<TiffCompression>(OptionId::TiffCompressionMethod);
  // Orientation, profile, metadata and transparency, for every format.
  MetadataPolicy metadata;
  ResizeRule resize;       // every format: the picture's size before writing
  ExistingOutput ifExists = DeclaredDefault<ExistingOutput>(OptionId::IfExists);  // every format
  bool operator==(const FormatOptions&) const = default;
};

struct OutputFormat {
  TargetFormat id;
  const char* extension;     // ".Jpg": a point, a capital and two small letters
  const char* cliName;       // "jpg", as pixmill-convert's -f takes it
  const char* cliAlias;      // another accepted -f name, or nullptr
  const char* radioCaption;  // "转换为JPG", also the radio button's name
  const char* entryName;     // "ConvertToJpeg"
  const WriterRow* writer;   // the codecs' row the fields above come from
};

// Every row, in TargetFormat order.
std::span<const OutputFormat> OutputFormats();

const OutputFormat& FormatRow(TargetFormat format);

// WebP, AVIF and JPEG XL: the library encoders, which take the quality,
// --lossless and --effort.
bool TakesQuality(TargetFormat format);

// The row's extension, e.g. ".Png".
const char* OutputExtension(TargetFormat format);

// The request that converts one file through the row's writer with the
// options: the writer's fields, the metadata policy, the resize rule, the
// existing-output rule, and the batch's hook. pixmill-convert and the
// window's job both make theirs here. The request names `source` and
// `destination`, which must outlive it.
ConversionRequest MakeConversionRequest(const OutputFormat& row, const std::string& source,
                                        const std::string& destination, const FormatOptions& options,
                                        SourceReadHook sourceRead = {});

}  // namespace pixmill
