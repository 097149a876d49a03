// Load-then-write through one conversion entry point: the input's first
// bytes pick the writer's options, the rest is the source file, and the
// picture goes through the reader chain into the writer. Compiled once per
// output format with PIXMILL_FUZZ_WRITER naming its extension.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codecs/convert.h"
#include "engine/image.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform.h"

namespace {

// Small enough that the slowest writer (plain PNM text, optimised JPEG)
// stays fast; large enough for a 768 × 512 Photo CD picture.
constexpr std::uint32_t kFuzzImageBytes = 2u << 20;

// Option bytes taken from the front of every input (the writer seeds carry
// them): quality, smoothing, and flags.
constexpr std::size_t kOptionBytes = 3;
struct Options {
  int quality;    // 1-100
  int smoothing;  // 0-100
  int gray;       // flag bit 0
  int optimize;   // flag bit 1
  int raw;        // flag bit 2: binary PNM rather than plain text
};

Options ReadOptions(const std::uint8_t* bytes) {
  return {1 + bytes[0] % 100, bytes[1] % 101, bytes[2] & 1, (bytes[2] >> 1) & 1,
          (bytes[2] >> 2) & 1};
}

using pixmill::ConvertStatus;
struct Writer {
  const char* extension;
  ConvertStatus (*convert)(const char* source, const char* target, const Options& o);
};

constexpr Writer kWriters[] = {
    {"jpg", [](const char* s, const char* t, const Options& o) {
       return pixmill::ConvertToJpeg(s, t, o.gray, o.quality, o.optimize, o.smoothing);
     }},
    {"bmp", [](const char* s, const char* t, const Options&) { return pixmill::ConvertToBmp(s, t); }},
    {"pbm", [](const char* s, const char* t, const Options&) { return pixmill::ConvertToPbm(s, t); }},
    {"pcx", [](const char* s, const char* t, const Options&) { return pixmill::ConvertToPcx(s, t); }},
    {"pgm", [](const char* s, const char* t, const Options& o) {
       return pixmill::ConvertToPgm(s, t, o.raw);
     }},
    {"pic", [](const char* s, const char* t, const Options&) { return pixmill::ConvertToPic(s, t); }},
    {"png", [](const char* s, const char* t, const Options&) {
       return pixmill::ConvertToPng(s, t, 24);
     }},
    {"ppm", [](const char* s, const char* t, const Options& o) {
       return pixmill::ConvertToPpm(s, t, o.raw);
     }},
    {"sgi", [](const char* s, const char* t, const Options&) { return pixmill::ConvertToSgi(s, t); }},
    {"tif", [](const char* s, const char* t, const Options& o) {
       return pixmill::ConvertToTiff(s, t, o.gray);
     }},
};

const Writer& ChosenWriter() {
  for (const Writer& w : kWriters)
    if (std::strcmp(w.extension, PIXMILL_FUZZ_WRITER) == 0) return w;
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
  const Writer& writer = ChosenWriter();
  const Options options = ReadOptions(data);
  const std::string source =
      pixmill::fuzz::WriteInput("source", data + kOptionBytes, size - kOptionBytes);
  if (source.empty()) return 0;
  const std::string outputName = std::string("output.") + writer.extension;
  const std::string target = pixmill::fuzz::IoFolder() + pixmill::platform::kPathSeparator + outputName;
  const ConvertStatus status = writer.convert(source.c_str(), target.c_str(), options);
  // A conversion leaves its output and nothing else; a failed one leaves
  // nothing at all (no work file, no partial output).
  if (status == pixmill::Converted)
    pixmill::fuzz::ExpectIoHoldsOnly({"source", outputName});
  else
    pixmill::fuzz::ExpectIoHoldsOnly({"source"});
  pixmill::fuzz::FinishRun();
  return 0;
}
