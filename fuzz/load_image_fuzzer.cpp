// Feeds arbitrary bytes to the whole reader chain, as a conversion does: the
// order in which readers are offered a file and refuse it is fuzzed here,
// each reader on its own in read_*_fuzzer.
#include <cstdint>
#include <string>

#include "codecs/loader.h"
#include "engine/image.h"
#include "fuzz/fuzz_support.h"

namespace {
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
    pixmill::LoadImageFile(path.c_str(), image);
  }
  pixmill::fuzz::FinishRun();
  return 0;
}
