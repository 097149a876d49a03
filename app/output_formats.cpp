#include "app/output_formats.h"

#include <array>

#include "codecs/convert.h"

namespace pixmill {

namespace {

EngineArguments NoArguments(const FormatOptions&) { return {}; }

// The window always passes raw samples and 24-bit colour; only the CLI
// offers the text and gray variants.
EngineArguments RawUnlessPlain(const FormatOptions& o) { return {o.plainText ? 0 : 1}; }

constexpr std::array<OutputFormat, 10> kRows = {{
    {TargetFormat::Jpg, ".Jpg", "jpg", "jpeg", "转换为JPG", "ConvertToJpeg",
     [](const FormatOptions& o) {
       return EngineArguments{o.grayscale ? 1 : 0, o.quality, o.optimize ? 1 : 0, o.smoothing};
     },
     [](const char* s, const char* d, const EngineArguments& a) -> int {
       return ConvertToJpeg(s, d, a.at(0), a.at(1), a.at(2), a.at(3));
     }},
    {TargetFormat::Bmp, ".Bmp", "bmp", nullptr, "转换为BMP", "ConvertToBmp", NoArguments,
     [](const char* s, const char* d, const EngineArguments&) -> int { return ConvertToBmp(s, d); }},
    {TargetFormat::Pbm, ".Pbm", "pbm", nullptr, "转换为PBM", "ConvertToPbm", NoArguments,
     [](const char* s, const char* d, const EngineArguments&) -> int { return ConvertToPbm(s, d); }},
    {TargetFormat::Pcx, ".Pcx", "pcx", nullptr, "转换为PCX", "ConvertToPcx", NoArguments,
     [](const char* s, const char* d, const EngineArguments&) -> int { return ConvertToPcx(s, d); }},
    {TargetFormat::Pgm, ".Pgm", "pgm", nullptr, "转换为PGM", "ConvertToPgm", RawUnlessPlain,
     [](const char* s, const char* d, const EngineArguments& a) -> int {
       return ConvertToPgm(s, d, a.at(0));
     }},
    {TargetFormat::Pic, ".Pic", "pic", nullptr, "转换为PIC", "ConvertToPic", NoArguments,
     [](const char* s, const char* d, const EngineArguments&) -> int { return ConvertToPic(s, d); }},
    {TargetFormat::Png, ".Png", "png", nullptr, "转换为PNG", "ConvertToPng",
     [](const FormatOptions&) { return EngineArguments{24}; },  // the only depth it takes
     [](const char* s, const char* d, const EngineArguments& a) -> int {
       return ConvertToPng(s, d, a.at(0));
     }},
    {TargetFormat::Ppm, ".Ppm", "ppm", nullptr, "转换为PPM", "ConvertToPpm", RawUnlessPlain,
     [](const char* s, const char* d, const EngineArguments& a) -> int {
       return ConvertToPpm(s, d, a.at(0));
     }},
    {TargetFormat::Sgi, ".Sgi", "sgi", nullptr, "转换为SGI", "ConvertToSgi", NoArguments,
     [](const char* s, const char* d, const EngineArguments&) -> int { return ConvertToSgi(s, d); }},
    {TargetFormat::Tif, ".Tif", "tif", "tiff", "转换为TIF", "ConvertToTiff",
     [](const FormatOptions& o) { return EngineArguments{o.grayscale ? 1 : 0}; },
     [](const char* s, const char* d, const EngineArguments& a) -> int {
       return ConvertToTiff(s, d, a.at(0));
     }},
}};

constexpr bool RowsInEnumOrder() {
  for (std::size_t i = 0; i < kRows.size(); ++i)
    if (static_cast<std::size_t>(kRows[i].id) != i) return false;
  return true;
}
static_assert(RowsInEnumOrder(), "FormatRow indexes the table by TargetFormat");

}  // namespace

std::span<const OutputFormat> OutputFormats() { return kRows; }

const OutputFormat& FormatRow(TargetFormat format) {
  return kRows[static_cast<std::size_t>(format)];
}

const char* OutputExtension(TargetFormat format) { return FormatRow(format).extension; }

int ConvertWithRow(const OutputFormat& row, const std::string& source,
                   const std::string& destination, const FormatOptions& options) {
  const MetadataPolicyScope policy(options.metadata);
  const ResizeRuleScope resize(options.resize);
  const ExistingOutputScope existing(options.ifExists);
  return row.call(source.c_str(), destination.c_str(), row.arguments(options));
}

}  // namespace pixmill
