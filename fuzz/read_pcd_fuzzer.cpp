// The Photo CD reader only accepts image packs of 1 MiB and more that carry
// the pack signature, so raw fuzz bytes would never get past its first
// checks. This target builds a pack around the input instead: the first
// byte picks the base resolution, the rest becomes the image planes at that
// resolution's offset, and the file is sparse elsewhere.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codecs/pcd.h"
#include "engine/image.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr std::uint32_t kFuzzImageBytes = 4u << 20;
constexpr off_t kPackBytes = 1 << 20;
constexpr off_t kSignatureOffset = 0x800;
constexpr char kSignature[] = "PCD_IPI";
// Where the planes of the 192 × 128, 384 × 256 and 768 × 512 images start.
constexpr off_t kPlaneOffsets[] = {0x2000, 0xB800, 0x30000};

bool WriteAt(int fd, const void* bytes, std::size_t size, off_t offset) {
  return ::pwrite(fd, bytes, size, offset) == static_cast<ssize_t>(size);
}

// The pack for `resolution` holding `size` plane bytes; empty on failure.
std::string WritePack(int resolution, const std::uint8_t* planes, std::size_t size) {
  const std::string path = pixmill::fuzz::IoFolder() + "/input.pcd";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  const off_t offset = kPlaneOffsets[resolution];
  const off_t end = offset + static_cast<off_t>(size);
  const bool written = ::ftruncate(fd, end > kPackBytes ? end : kPackBytes) == 0 &&
                       WriteAt(fd, kSignature, std::strlen(kSignature), kSignatureOffset) &&
                       WriteAt(fd, planes, size, offset);
  return ::close(fd) == 0 && written ? path : std::string();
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
    if (reader.OpenRead(path, &image, resolution) != 1 || reader.ReadImage() != 1) {
      std::fprintf(stderr, "fuzz: a whole image pack (resolution %d) did not decode\n", resolution);
      std::abort();
    }
    pixmill::fuzz::TouchPixels(image);
    reader.Close();
  }
  pixmill::fuzz::FinishRun();
  return 0;
}
