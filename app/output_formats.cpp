#include "app/output_formats.h"

#include <array>

namespace pixmill {

namespace {

// The window's radio caption of each writer row, in TargetFormat order.
constexpr std::array<const char*, kWriterCount> kRadioCaptions = {
    "转换为JPG", "转换为BMP", "转换为PBM", "转换为PCX", "转换为PGM",
    "转换为PIC", "转换为PNG", "转换为PPM", "转换为SGI", "转换为TIF",
};

static_assert(static_cast<std::size_t>(TargetFormat::Tif) + 1 == kWriterCount,
              "one TargetFormat per writer row");

using Rows = std::array<OutputFormat, kWriterCount>;

const Rows& TheRows() {
  static const Rows rows = [] {
    Rows made{};
    for (std::size_t i = 0; i < made.size(); ++i) {
      const WriterRow& w = WriterRows()[i];
      made[i] = {static_cast<TargetFormat>(i), w.extension, w.cliName, w.cliAlias,
                 kRadioCaptions[i], w.entryName, &w};
    }
    return made;
  }();
  return rows;
}

// The window always passes raw samples and 24-bit colour; only the CLI
// offers the text and gray variants.
WriterOptions WriterOptionsOf(const FormatOptions& o) {
  WriterOptions w;
  w.grayscale = o.grayscale ? 1 : 0;
  w.quality = o.quality;
  w.optimize = o.optimize ? 1 : 0;
  w.smoothing = o.smoothing;
  w.raw = o.plainText ? 0 : 1;
  return w;
}

}  // namespace

std::span<const OutputFormat> OutputFormats() { return TheRows(); }

const OutputFormat& FormatRow(TargetFormat format) {
  return TheRows()[static_cast<std::size_t>(format)];
}

const char* OutputExtension(TargetFormat format) { return FormatRow(format).extension; }

int ConvertWithRow(const OutputFormat& row, const std::string& source,
                   const std::string& destination, const FormatOptions& options) {
  const MetadataPolicyScope policy(options.metadata);
  const ResizeRuleScope resize(options.resize);
  const ExistingOutputScope existing(options.ifExists);
  return row.writer->write(source.c_str(), destination.c_str(), WriterOptionsOf(options));
}

}  // namespace pixmill
