// The ten output formats in one table: for each, the extension written into
// output names, the pixmill-convert name, the window's radio caption and the
// engine entry point, called with the options the row's format uses. The batch job, the CLI and
// both windows read every per-format fact from here, so a new output format
// is one enum value and one row.
#pragma once

#include <span>
#include <string>

#include "app/option_table.h"
#include "codecs/resize.h"
#include "engine/existing_output.h"
#include "engine/metadata.h"

namespace pixmill {

// One value per row of the table, in the table's order (the order in which
// StartConversion tests the radio buttons).
enum class TargetFormat { Jpg, Bmp, Pbm, Pcx, Pgm, Pic, Png, Ppm, Sgi, Tif };

// What a front end chose beyond the format. Each row passes the fields it
// cares about to its entry point and ignores the rest.
struct FormatOptions {
  bool grayscale = false;  // JPEG: 转换为彩色 unchecked; TIFF: 8-bit gray
  int quality = DeclaredDefault<int>(OptionId::Quality);  // JPEG
  bool optimize = true;    // JPEG optimized Huffman tables
  int smoothing = DeclaredDefault<int>(OptionId::Smoothing);  // JPEG
  bool plainText = false;  // PGM/PPM as text (P2/P3) instead of raw bytes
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
  // Calls the engine entry point with the options it takes; the result is
  // a ConvertStatus.
  int (*call)(const char* source, const char* destination, const FormatOptions& options);
};

// Every row, in TargetFormat order.
std::span<const OutputFormat> OutputFormats();

const OutputFormat& FormatRow(TargetFormat format);

// The row's extension, e.g. ".Png".
const char* OutputExtension(TargetFormat format);

// Converts one file through the row's entry point, with the options'
// metadata policy, resize rule and existing-output rule in force on this
// thread for the call.
int ConvertWithRow(const OutputFormat& row, const std::string& source,
                   const std::string& destination, const FormatOptions& options);

}  // namespace pixmill
