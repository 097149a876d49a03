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

#include "codecs/conversion_request.h"
#include "codecs/tiff.h"
#include "engine/image.h"
#include "engine/metadata.h"
#include "engine/source_file.h"
#include "engine/status.h"

namespace pixmill {

enum class ReaderOutcome { Refused, Decoded, Failed };

struct ReaderRow {
  const char* name;  // in "<name> image: damaged or unsupported"
  ReaderOutcome (*attempt)(const SourceFile& source, const ReadOptions& options, Image& image);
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

inline constexpr int kNotARadioButton = -1;

struct WriterRow {
  const char* extension;  // ".Jpg": a point, a capital and two small letters
  const char* cliName;    // "jpg"
  const char* cliAlias;   // another accepted name, or nullptr
  const char* caption;    // "JPG", as the window names the format
  const char* entryName;  // "ConvertToJpeg", the fixed entry point of the same writer
  // The writer of a request, with the fields of its options it honours.
  ConvertStatus (*convert)(const ConversionRequest& request);
  // Where the window offers the writer: the place of its radio button in
  // the format group, in reading order from 0, or kNotARadioButton for a
  // writer only pixmill-convert offers.
  int radioPlace = kNotARadioButton;
};

// The writers, in the order --help lists them and StartConversion tries
// the radio buttons; a new one goes last.
std::span<const WriterRow> WriterRows();

// The readers' extensions, each once, in chain order: the three-letter
// ones, then the dotted ones.
std::vector<std::string> ThreeLetterExtensions();
std::vector<std::string> DottedExtensions();

// The readers' MIME types, each once, in chain order.
std::vector<std::string> ReadableMimeTypes();

}  // namespace pixmill
