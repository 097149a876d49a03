// One conversion asked for explicitly: the source, the destination, the
// writer and every choice that shapes its output, and the hook of the
// batch that runs it. Nothing a conversion does depends on state of the
// thread it runs on; what it has to tell comes back in its result.
#pragma once

#include <string>

#include "codecs/resize.h"
#include "codecs/tiff.h"
#include "engine/existing_output.h"
#include "engine/metadata.h"
#include "engine/report.h"
#include "engine/source_read.h"
#include "engine/status.h"

namespace pixmill {

struct WriterRow;

// What a writer may be told; each writer uses the fields its format has.
// The numbers without a default here (quality, effort) are the front end's
// to give: their defaults are the options' declared ones.
struct WriterOptions {
  int grayscale = 0;  // JPEG, TIFF
  int quality = 0;    // JPEG 1-100; WebP, AVIF and JPEG XL map it to their scales
  int optimize = 1;   // JPEG optimised Huffman tables
  int smoothing = 0;  // JPEG 0-100
  int raw = 1;        // PGM, PPM: raw bytes rather than text
  int lossless = 0;   // WebP, AVIF, JPEG XL (quality is then unused)
  int effort = 0;     // WebP, AVIF, JPEG XL: 1-9, slower and smaller upwards
  TiffCompression tiffCompression = TiffCompression::None;
};

struct ConversionRequest {
  // Path bytes, kept by the caller for the call (so that a fixed entry point
  // allocates nothing before the loader does); nullptr is a bad argument.
  const char* source = nullptr;
  const char* destination = nullptr;
  // The row whose writer Convert runs (codecs/formats.h). The fixed entry
  // points run their own writer and leave it empty.
  const WriterRow* format = nullptr;
  WriterOptions writer;
  // Orientation, colour management, metadata and the background that
  // transparent pixels are put on.
  MetadataPolicy metadata;
  ResizeRule resize;
  ExistingOutput ifExists = ExistingOutput::Replace;
  SourceReadHook sourceRead;
};

struct ConversionResult {
  ConvertStatus status = BadArgument;
  // Why it failed, or the notes on what was converted.
  ConversionReport report;
  // The file the output was written to: the destination, or the numbered
  // name the rule Rename gave it; empty when nothing was written.
  std::string written;
};

// Runs the request's writer and answers with what happened. Never throws.
ConversionResult Convert(const ConversionRequest& request);

// The same, leaving the report on this thread for TakeReport, as the
// fixed entry points do.
ConvertStatus ConvertKeepingReport(const ConversionRequest& request);

}  // namespace pixmill
