/*
 * Turns the codecs' writer table into the rows the front ends read, and packs one file's paths and
 * options into a conversion request. The rows are built on first use and only read afterwards, so
 * references and pointers into them hold until the program ends. A format's enum value is its
 * index in that table.
 */
#include "app/output_formats.h"

#include <string>
#include <vector>

namespace pixmill {

namespace {

// The rows and the radio captions they point into ("转换为" and the
// writer's caption), made once.
struct Rows {
  std::vector<std::string> captions;
  std::vector<OutputFormat> rows;
};

const Rows& TheRows() {
  static const Rows made = [] {
    Rows r;
    const std::span<const WriterRow> writers = WriterRows();
    // Every caption is stored before a row takes its c_str(). Were both done in one loop, a
    // growing vector would move its strings and leave earlier rows pointing at freed memory.
    // Returning `r` keeps the vector's buffer, so the pointers survive that.
    for (const WriterRow& w : writers) r.captions.push_back(std::string("转换为") + w.caption);
    for (std::size_t i = 0; i < writers.size(); ++i) {
      const WriterRow& w = writers[i];
      r.rows.push_back({static_cast<TargetFormat>(i), w.extension, w.cliName, w.cliAlias,
                        r.captions[i].c_str(), w.entryName, &w});
    }
    return r;
  }();
  return made;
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
  w.lossless = o.lossless ? 1 : 0;
  w.effort = o.effort;
  w.tiffCompression = o.tiffCompression;
  return w;
}

}  // namespace

std::span<const OutputFormat> OutputFormats() { return TheRows().rows; }

const OutputFormat& FormatRow(TargetFormat format) {
  // The value must be below the number of writer rows; Png, value 6, reads the seventh.
  return TheRows().rows[static_cast<std::size_t>(format)];
}

const char* OutputExtension(TargetFormat format) { return FormatRow(format).extension; }

ConversionRequest MakeConversionRequest(const OutputFormat& row, const std::string& source,
                                        const std::string& destination, const FormatOptions& options,
                                        SourceReadHook sourceRead) {
  ConversionRequest request;
  request.source = source.c_str();
  request.destination = destination.c_str();
  request.format = row.writer;
  request.writer = WriterOptionsOf(options);
  request.metadata = options.metadata;
  request.resize = options.resize;
  request.ifExists = options.ifExists;
  request.sourceRead = sourceRead;
  return request;
}

bool TakesQuality(TargetFormat format) {
  return format == TargetFormat::Webp || format == TargetFormat::Avif || format == TargetFormat::Jxl;
}

}  // namespace pixmill
