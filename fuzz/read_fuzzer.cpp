// One reader, offered the input directly (not through the reader chain), so
// each reader's campaign has its coverage to itself. Compiled once per reader
// with PIXMILL_FUZZ_READER naming the codec class.
#include <cstdint>
#include <string>

#include "codecs/bmp.h"
#include "codecs/jpeg.h"
#include "codecs/pcx.h"
#include "codecs/png.h"
#include "codecs/tiff.h"
#include "engine/image.h"
#include "fuzz/fuzz_support.h"

namespace {

using Reader = pixmill::PIXMILL_FUZZ_READER;

constexpr std::uint32_t kFuzzImageBytes = 64u << 20;

// Reads every pixel byte once, so a picture smaller than its rows claim
// shows up under AddressSanitizer.
unsigned TouchPixels(const pixmill::Image& image) {
  unsigned sum = 0;
  const std::int32_t rowBytes = image.RowBytes();
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    const std::uint8_t* row = image.Row(y);
    for (std::int32_t x = 0; x < rowBytes; ++x) sum += row[x];
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  pixmill::SetImageByteLimit(kFuzzImageBytes);
  pixmill::fuzz::EmptyScratch();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = pixmill::fuzz::WriteInput("input", data, size);
  if (path.empty()) return 0;
  {
    pixmill::Image image;
    Reader reader;
    if (reader.OpenRead(path, &image) == 1 && reader.ReadImage() == 1) {
      volatile unsigned sink = TouchPixels(image);
      (void)sink;
    }
    reader.Close();
  }
  pixmill::fuzz::ExpectStoresReleased();
  pixmill::fuzz::EmptyScratch();
  return 0;
}
