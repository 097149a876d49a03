// Every image format the program knows, one row each: the reader chain's
// rows (with the names, extensions and MIME types of what each reads) and
// the writers (with their output extension, command-line names and entry
// point). The loader, the folder scan, output naming, --help, the fuzz
// targets and the desktop entry all take their lists from here, so a new
// reader or writer is one row.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "codecs/tiff.h"
#include "engine/image.h"
#include "engine/source_file.h"
#include "engine/status.h"

namespace pixmill {

enum class ReaderOutcome { Refused, Decoded, Failed };

struct ReaderRow {
  const char* name;  // in "<name> image: damaged or unsupported"
  ReaderOutcome (*attempt)(const SourceFile& source, Image& image);
  // What the row reads, as --help and the documents name it ("HEIC, AVIF");
  // empty when an earlier row already names it.
  const char* formats;
  // Name endings a folder scan takes and output naming cuts, upper case,
  // space-separated. Three letters without a point ("JPG") match any name
  // ending so; a dotted one (".JPEG") needs a byte before its point.
  const char* extensions;
  const char* mimeTypes;  // space-separated, for the desktop entry
};

// The order in which a file is offered; the first reader that accepts it
// decides the outcome.
std::span<const ReaderRow> ReaderRows();

// What a writer may be told; each writer uses the fields its format has.
struct WriterOptions {
  int grayscale = 0;  // JPEG, TIFF
  int quality = 75;   // JPEG 1-100; WebP, AVIF and JPEG XL map it to their scales
  int optimize = 1;   // JPEG optimised Huffman tables
  int smoothing = 0;  // JPEG 0-100
  int raw = 1;        // PGM, PPM: raw bytes rather than text
  int lossless = 0;   // WebP, AVIF, JPEG XL (quality is then unused)
  int effort = 5;     // WebP, AVIF, JPEG XL: 1-9, slower and smaller upwards
  TiffCompression tiffCompression = TiffCompression::None;
};

struct WriterRow {
  const char* extension;  // ".Jpg": a point, a capital and two small letters
  const char* cliName;    // "jpg"
  const char* cliAlias;   // another accepted name, or nullptr
  const char* caption;    // "JPG", as the window names the format
  const char* entryName;  // "ConvertToJpeg"
  ConvertStatus (*write)(const char* source, const char* target, const WriterOptions& options);
};

// The writers, in the order the window lists them.
std::span<const WriterRow> WriterRows();

// The readers' extensions, each once, in chain order: the three-letter
// ones, then the dotted ones.
std::vector<std::string> ThreeLetterExtensions();
std::vector<std::string> DottedExtensions();

// The readers' MIME types, each once, in chain order.
std::vector<std::string> ReadableMimeTypes();

}  // namespace pixmill
