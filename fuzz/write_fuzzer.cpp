// Load-then-write through one conversion entry point: the input's first
// bytes pick the writer's options, the rest is the source file, and the
// picture goes through the reader chain into the writer. Compiled once per
// output format with PIXMILL_FUZZ_WRITER naming its extension.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codecs/formats.h"
#include "engine/image.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform.h"

namespace {

// Small enough that the slowest writer (plain PNM text, optimised JPEG)
// stays fast; large enough for a 768 × 512 Photo CD picture.
constexpr std::uint32_t kFuzzImageBytes = 2u << 20;

// Option bytes taken from the front of every input (the writer seeds carry
// them): quality, smoothing, and flags (bit 0 gray, bit 1 optimised
// Huffman tables, bit 2 binary PNM rather than plain text, bit 3 lossless,
// bits 4-7 the effort).
constexpr std::size_t kOptionBytes = 3;

pixmill::WriterOptions ReadOptions(const std::uint8_t* bytes) {
  pixmill::WriterOptions options;
  options.quality = 1 + bytes[0] % 100;
  options.smoothing = bytes[1] % 101;
  options.grayscale = bytes[2] & 1;
  options.optimize = (bytes[2] >> 1) & 1;
  options.raw = (bytes[2] >> 2) & 1;
  options.lossless = (bytes[2] >> 3) & 1;
  options.effort = 1 + (bytes[2] >> 4) % 9;
  return options;
}

// PIXMILL_FUZZ_WRITER names the writer row by its command-line name.
const pixmill::WriterRow& ChosenWriter() {
  for (const pixmill::WriterRow& w : pixmill::WriterRows())
    if (std::strcmp(w.cliName, PIXMILL_FUZZ_WRITER) == 0) return w;
  std::fprintf(stderr, "fuzz: no writer for '%s'\n", PIXMILL_FUZZ_WRITER);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ChosenWriter();
  pixmill::fuzz::Initialize(kFuzzImageBytes);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kOptionBytes) return 0;
  const pixmill::WriterRow& writer = ChosenWriter();
  pixmill::ConversionRequest request;
  request.format = &writer;
  request.writer = ReadOptions(data);
  const std::string source =
      pixmill::fuzz::WriteInput("source", data + kOptionBytes, size - kOptionBytes);
  if (source.empty()) return 0;
  const std::string outputName = std::string("output.") + writer.cliName;
  const std::string target = pixmill::fuzz::IoFolder() + pixmill::platform::kPathSeparator + outputName;
  request.source = source.c_str();
  request.destination = target.c_str();
  const pixmill::ConvertStatus status = pixmill::ConvertKeepingReport(request);
  // A conversion leaves its output and nothing else; a failed one leaves
  // nothing at all (no work file, no partial output).
  if (status == pixmill::Converted)
    pixmill::fuzz::ExpectIoHoldsOnly({"source", outputName});
  else
    pixmill::fuzz::ExpectIoHoldsOnly({"source"});
  pixmill::fuzz::FinishRun();
  return 0;
}
