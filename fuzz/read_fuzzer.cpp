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

constexpr std::uint32_t kFuzzImageBytes = 4u << 20;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  pixmill::fuzz::Initialize(kFuzzImageBytes);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = pixmill::fuzz::WriteInput("input", data, size);
  if (path.empty()) return 0;
  {
    pixmill::Image image;
    Reader reader;
    if (reader.OpenRead(path, &image) == 1 && reader.ReadImage() == 1)
      pixmill::fuzz::TouchPixels(image);
    reader.Close();
  }
  pixmill::fuzz::FinishRun();
  return 0;
}
