/*
 * Holds the table that ties each output format to its names and its engine call, and runs one
 * conversion through a row of it. A caller gets a row from FormatRow or by walking OutputFormats,
 * then hands it to ConvertWithRow, which puts the options' rules in force and calls the row's
 * function. Those functions give the differing engine entry points one shared signature.
 */
#include "app/output_formats.h"

#include <array>

#include "codecs/convert.h"

namespace pixmill {

namespace {

// The engine's flag convention: 1 means yes.
int Flag(bool on) { return on ? 1 : 0; }

// The window always passes raw samples and 24-bit colour; only the CLI
// offers the text and gray variants.
int RawUnlessPlain(const FormatOptions& o) { return Flag(!o.plainText); }

using Options = const FormatOptions&;

// The lambdas capture nothing, so they convert to the plain function pointer in `call` and the
// table can be constexpr.
constexpr std::array<OutputFormat, 10> kRows = {{
    {TargetFormat::Jpg, ".Jpg", "jpg", "jpeg", "转换为JPG", "ConvertToJpeg",
     [](const char* s, const char* d, Options o) -> int {
       return ConvertToJpeg(s, d, Flag(o.grayscale), o.quality, Flag(o.optimize), o.smoothing);
     }},
    {TargetFormat::Bmp, ".Bmp", "bmp", nullptr, "转换为BMP", "ConvertToBmp",
     [](const char* s, const char* d, Options) -> int { return ConvertToBmp(s, d); }},
    {TargetFormat::Pbm, ".Pbm", "pbm", nullptr, "转换为PBM", "ConvertToPbm",
     [](const char* s, const char* d, Options) -> int { return ConvertToPbm(s, d); }},
    {TargetFormat::Pcx, ".Pcx", "pcx", nullptr, "转换为PCX", "ConvertToPcx",
     [](const char* s, const char* d, Options) -> int { return ConvertToPcx(s, d); }},
    {TargetFormat::Pgm, ".Pgm", "pgm", nullptr, "转换为PGM", "ConvertToPgm",
     [](const char* s, const char* d, Options o) -> int {
       return ConvertToPgm(s, d, RawUnlessPlain(o));
     }},
    {TargetFormat::Pic, ".Pic", "pic", nullptr, "转换为PIC", "ConvertToPic",
     [](const char* s, const char* d, Options) -> int { return ConvertToPic(s, d); }},
    {TargetFormat::Png, ".Png", "png", nullptr, "转换为PNG", "ConvertToPng",
     [](const char* s, const char* d, Options) -> int {
       return ConvertToPng(s, d, 24);  // the only depth it takes
     }},
    {TargetFormat::Ppm, ".Ppm", "ppm", nullptr, "转换为PPM", "ConvertToPpm",
     [](const char* s, const char* d, Options o) -> int {
       return ConvertToPpm(s, d, RawUnlessPlain(o));
     }},
    {TargetFormat::Sgi, ".Sgi", "sgi", nullptr, "转换为SGI", "ConvertToSgi",
     [](const char* s, const char* d, Options) -> int { return ConvertToSgi(s, d); }},
    {TargetFormat::Tif, ".Tif", "tif", "tiff", "转换为TIF", "ConvertToTiff",
     [](const char* s, const char* d, Options o) -> int {
       return ConvertToTiff(s, d, Flag(o.grayscale));
     }},
}};

// Walks the table at compile time: row 0 must be Jpg, row 1 Bmp, and so on to row 9, Tif. A row
// out of place would make FormatRow return another format's data, so the build stops instead.
constexpr bool RowsInEnumOrder() {
  for (std::size_t i = 0; i < kRows.size(); ++i)
    if (static_cast<std::size_t>(kRows[i].id) != i) return false;
  return true;
}
static_assert(RowsInEnumOrder(), "FormatRow indexes the table by TargetFormat");

}  // namespace

std::span<const OutputFormat> OutputFormats() { return kRows; }

// No range check: the value must be one of the enumerators, Jpg (0) to Tif (9).
const OutputFormat& FormatRow(TargetFormat format) {
  return kRows[static_cast<std::size_t>(format)];
}

const char* OutputExtension(TargetFormat format) { return FormatRow(format).extension; }

int ConvertWithRow(const OutputFormat& row, const std::string& source,
                   const std::string& destination, const FormatOptions& options) {
  // The three scopes need names: an unnamed one would end at its own semicolon, before row.call
  // runs.
  const MetadataPolicyScope policy(options.metadata);
  const ResizeRuleScope resize(options.resize);
  const ExistingOutputScope existing(options.ifExists);
  return row.call(source.c_str(), destination.c_str(), options);
}

}  // namespace pixmill
