// Feeds arbitrary bytes to the whole reader chain. Built as a libFuzzer
// target, and as a plain program that replays files given on its command
// line (crash files, the seed corpus) under an ordinary build.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/image.h"
#include "codecs/loader.h"
#include "platform/platform.h"

namespace {

constexpr std::uint32_t kFuzzImageBytes = 64u << 20;

std::string ScratchPath() {
  using namespace pixmill::platform;
  static const std::string path = TempFolder() + kPathSeparator + "pixmill-fuzz-" +
                                  std::to_string(ProcessId()) + ".img";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  pixmill::SetImageByteLimit(kFuzzImageBytes);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = ScratchPath();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  pixmill::Image image;
  pixmill::LoadImageFile(path.c_str(), image);
  image.Release();
  std::remove(path.c_str());
  return 0;
}

#ifdef PIXMILL_FUZZ_REPLAY
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Replays every file named, and every file inside every folder named.
int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  LLVMFuzzerInitialize(&argc, &argv);
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    if (fs::is_directory(argv[i], ec)) {
      for (const auto& e : fs::directory_iterator(argv[i], ec))
        if (e.is_regular_file()) inputs.push_back(e.path());
    } else if (fs::exists(argv[i], ec)) {
      inputs.emplace_back(argv[i]);
    }
  }
  std::sort(inputs.begin(), inputs.end());
  for (const auto& input : inputs) {
    std::ifstream in(input, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("replayed %zu inputs\n", inputs.size());
  return 0;
}
#endif
