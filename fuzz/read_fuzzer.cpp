// One reader, offered the input directly (not through the reader chain), so
// each reader's campaign has its coverage to itself: compiled once per
// reader with PIXMILL_FUZZ_READER naming the codec class. Without it, the
// whole chain, as a conversion loads a file: the order in which readers are
// offered a file and refuse it.
#include <cstdint>
#include <string>

#include "codecs/bmp.h"
#include "codecs/codec_threads.h"
#include "codecs/dib.h"
#include "codecs/gif.h"
#include "codecs/heif.h"
#include "codecs/jpeg.h"
#include "codecs/jxl.h"
#include "codecs/loader.h"
#include "codecs/metadata_step.h"
#include "codecs/pcx.h"
#include "codecs/png.h"
#include "codecs/tiff.h"
#include "codecs/webp.h"
#include "engine/image.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr std::uint32_t kFuzzImageBytes = 4u << 20;

// True when the file decoded into `image`; the reader is closed either way.
bool Decode(const std::string& path, pixmill::Image& image) {
#ifdef PIXMILL_FUZZ_READER
  pixmill::PIXMILL_FUZZ_READER reader;
  const bool decoded = reader.OpenRead(pixmill::SourceFile(path), &image) == 1 && reader.ReadImage() == 1;
  reader.Close();
  return decoded;
#else
  return pixmill::LoadImageFile(path.c_str(), image) == pixmill::Converted;
#endif
}

// What a reader found beside the pixels goes on as a conversion takes it
// (profile checked, EXIF and XMP edited for an output that keeps them), so
// the blocks each reader cuts out of its file reach the parsers as well.
void TouchMetadata(pixmill::Image& image) {
  if (image.Metadata().Empty()) return;
  const pixmill::MetadataPolicy policy;  // a conversion's defaults
  pixmill::MetadataSteps steps;
  pixmill::Image* ready = steps.Apply(image, pixmill::OutputHolds::ProfileAndMetadata, policy);
  if (ready) pixmill::PrepareMetadataForWrite(*ready, pixmill::OutputHolds::ProfileAndMetadata, policy);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  pixmill::fuzz::Initialize(kFuzzImageBytes);
  // As in a batch of one worker per core: a thread pool per input would
  // cost more than most inputs take to decode.
  pixmill::SetCodecThreads(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = pixmill::fuzz::WriteInput("input", data, size);
  if (path.empty()) return 0;
  {
    pixmill::Image image;
    if (Decode(path, image)) {
      pixmill::fuzz::TouchPixels(image);
      TouchMetadata(image);
    }
  }
  pixmill::fuzz::FinishRun();
  return 0;
}
