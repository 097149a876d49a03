// The Photo CD reader only accepts image packs that carry the pack
// signature and hold the planes of the resolution asked for, so raw fuzz
// bytes would never get past its first checks. This target builds a pack
// around the input instead: the first byte picks the base resolution, the
// rest becomes the image planes at that resolution's offset, and the file
// is sparse elsewhere, as long as those planes need and no longer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codecs/pcd.h"
#include "engine/image.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform.h"

namespace {

constexpr std::uint32_t kFuzzImageBytes = 4u << 20;
constexpr std::uint64_t kSignatureOffset = 0x800;
constexpr char kSignature[] = "PCD_IPI";
// Where the planes of the 192 × 128, 384 × 256 and 768 × 512 images start
// and end (1.5 bytes a pixel).
constexpr std::uint64_t kPlaneOffsets[] = {0x2000, 0xB800, 0x30000};
constexpr std::uint64_t kPlaneEnds[] = {0x2000 + 36864, 0xB800 + 147456, 0x30000 + 589824};

bool WriteAt(std::FILE* f, const void* bytes, std::size_t size, std::uint64_t offset) {
  return pixmill::platform::SeekStream(f, offset) && std::fwrite(bytes, 1, size, f) == size;
}

// The pack for `resolution` holding `size` plane bytes; empty on failure.
std::string WritePack(int resolution, const std::uint8_t* planes, std::size_t size) {
  const std::string path = pixmill::fuzz::IoFolder() + pixmill::platform::kPathSeparator + "input.pcd";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return {};
  const std::uint64_t offset = kPlaneOffsets[resolution];
  // Zeros up to the end of the planes, then the signature and the planes.
  const std::uint8_t zero = 0;
  const std::uint64_t end = std::max(kPlaneEnds[resolution], offset + size);
  const bool written = WriteAt(f, &zero, 1, end - 1) &&
                       WriteAt(f, kSignature, std::strlen(kSignature), kSignatureOffset) &&
                       WriteAt(f, planes, size, offset);
  return std::fclose(f) == 0 && written ? path : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  pixmill::fuzz::Initialize(kFuzzImageBytes);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int resolution = data[0] % 3;
  const std::string path = WritePack(resolution, data + 1, size - 1);
  if (path.empty()) return 0;
  {
    pixmill::Image image;
    pixmill::PcdReader reader;
    // Every pack built here is whole (whatever its planes hold), so the reader
    // must accept and decode it: a refusal means the target no longer
    // reaches the decoder, a failure that the decoder rejects a sound pack.
    if (reader.OpenRead(pixmill::SourceFile(path), &image, resolution) != 1 || reader.ReadImage() != 1) {
      std::fprintf(stderr, "fuzz: a whole image pack (resolution %d) did not decode\n", resolution);
      std::abort();
    }
    pixmill::fuzz::TouchPixels(image);
    reader.Close();
  }
  pixmill::fuzz::FinishRun();
  return 0;
}
