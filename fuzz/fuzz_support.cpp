/*
 * Gives the fuzz targets a scratch tree of their own and turns a leftover or unexpected file into
 * an abort, which a fuzzer records as a crash. Initialize builds the tree through EmptyScratch;
 * each run then goes from WriteInput through the target's own work to FinishRun, which checks the
 * stores folder before emptying both folders. With PIXMILL_FUZZ_REPLAY defined, a main stands in
 * for the fuzzer and feeds saved inputs to the same two entry points.
 */
#include "fuzz/fuzz_support.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include "engine/image.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "platform/platform.h"

namespace pixmill::fuzz {

namespace fs = std::filesystem;

namespace {

struct Scratch {
  std::string root, io, stores;

  Scratch() {
    const char sep = platform::kPathSeparator;
    // Read before the variable below redirects temporary files into this very tree. The process id
    // keeps targets running side by side apart.
    root = platform::TempFolder() + sep + "pixmill-fuzz-" + std::to_string(platform::ProcessId());
    io = root + sep + "io";
    stores = root + sep + "stores";
    std::error_code ec;
    // Clears what an earlier process with the same id left. create_directories returns false for a
    // folder that already exists, so a leftover tree would otherwise end in the abort below.
    fs::remove_all(root, ec);
    for (const std::string& folder : {io, stores}) {
      if (!fs::create_directories(folder, ec)) {
        std::fprintf(stderr, "fuzz: cannot make %s: %s\n", folder.c_str(), ec.message().c_str());
        std::abort();
      }
    }
    // Every pixel store of the run lands where ExpectStoresReleased looks.
#ifdef _WIN32
    ::SetEnvironmentVariableA("TMP", stores.c_str());
#else
    ::setenv("TMPDIR", stores.c_str(), 1);
#endif
  }
  // Runs at normal exit as the static in Get is destroyed. An abort skips it, so the files of a
  // failed run stay on disk.
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  static Scratch& Get() {
    static Scratch scratch;
    return scratch;
  }
};

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  // Directory order is unspecified, and ExpectIoHoldsOnly compares whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

void EmptyFolder(const std::string& folder) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) fs::remove_all(e.path(), ec);
}

[[noreturn]] void Fail(const char* what, const std::vector<std::string>& names) {
  std::fprintf(stderr, "fuzz: %s:", what);
  for (const auto& n : names) std::fprintf(stderr, " %s", n.c_str());
  std::fprintf(stderr, "\n");
  std::abort();
}

}  // namespace

const std::string& IoFolder() { return Scratch::Get().io; }
const std::string& StoreFolder() { return Scratch::Get().stores; }

namespace {

void EmptyScratch() {
  EmptyFolder(IoFolder());
  EmptyFolder(StoreFolder());
}

void ExpectStoresReleased() {
  const auto left = Entries(StoreFolder());
  if (!left.empty()) Fail("pixel stores left behind", left);
}

}  // namespace

std::string WriteInput(const std::string& name, const std::uint8_t* data, std::size_t size) {
  const std::string path = IoFolder() + platform::kPathSeparator + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return {};
  const bool written = std::fwrite(data, 1, size, f) == size;
  // fclose comes first in the condition so that the file is closed even after a short write; it
  // also flushes, so a full disk may show up only there.
  return std::fclose(f) == 0 && written ? path : std::string();
}

void Initialize(std::uint32_t imageByteLimit) {
  // A campaign after allocation bombs lifts the cap (PIXMILL_FUZZ_IMAGE_MB,
  // up to 4095), so libFuzzer's memory limit sees what a user's run would.
  if (const char* mb = std::getenv("PIXMILL_FUZZ_IMAGE_MB")) {
    const unsigned long asked = std::strtoul(mb, nullptr, 10);
    // Text that is no number parses as 0 and keeps the caller's cap. 4095 << 20 is 4293918720,
    // which still fits 32 bits; 4096 would wrap to 0.
    if (asked > 0) imageByteLimit = static_cast<std::uint32_t>(std::min(asked, 4095ul) << 20);
  }
  SetImageByteLimit(imageByteLimit);
  EmptyScratch();
}

void FinishRun() {
  // Has to precede the emptying, which would delete the evidence. The caller must have destroyed
  // its images by now, or their live stores count as left behind.
  ExpectStoresReleased();
  EmptyScratch();
}

void TouchPixels(const Image& image) {
  unsigned sum = 0;
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    const std::uint8_t* row = image.Row(y);
    for (std::int32_t x = 0; x < image.RowBytes(); ++x) sum += row[x];
  }
  // The volatile store keeps the compiler from dropping the sum, and the reads with it.
  volatile unsigned sink = sum;
  (void)sink;
}

void ExpectIoHoldsOnly(std::initializer_list<std::string> names) {
  std::vector<std::string> wanted(names);
  std::sort(wanted.begin(), wanted.end());
  const auto present = Entries(IoFolder());
  // The match is exact: a listed name that is absent fails too, so a run's input file must be
  // listed as well.
  if (present != wanted) Fail("unexpected files in the output folder", present);
}

}  // namespace pixmill::fuzz

#ifdef PIXMILL_FUZZ_REPLAY
#ifdef _WIN32
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

namespace {

// The largest the process has been so far, in kilobytes; 0 when unknown.
long PeakKilobytes() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  if (!::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return static_cast<long>(counters.PeakWorkingSetSize >> 10);
#else
  rusage usage{};
  return ::getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss : 0;
#endif
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// Replays every file named, and every file inside every folder named (a
// missing folder is skipped: a target may have no crashers yet).
int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  LLVMFuzzerInitialize(&argc, &argv);
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    if (fs::is_directory(argv[i], ec)) {
      // Skips dot files found in a folder; one named directly on the command line is still
      // replayed.
      for (const auto& e : fs::recursive_directory_iterator(argv[i], ec))
        if (e.is_regular_file() && e.path().filename().string()[0] != '.') inputs.push_back(e.path());
    } else if (fs::exists(argv[i], ec)) {
      inputs.emplace_back(argv[i]);
    }
  }
  std::sort(inputs.begin(), inputs.end());
  // A campaign stops an input that makes the process this large; so does the
  // replay, as no picture the targets accept comes near it.
  constexpr long kPeakKilobytes = 1L << 20;
  for (const auto& input : inputs) {
    std::ifstream in(input, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // The peak covers the whole process and does not fall, so the input named is the first after
    // which it stood above 1048576 KB (1024 MB). An unknown peak of 0 passes.
    if (const long peak = PeakKilobytes(); peak > kPeakKilobytes) {
      std::fprintf(stderr, "replay: %s took the process to %ld MB\n", input.string().c_str(),
                   peak >> 10);
      return 1;
    }
  }
  std::printf("replayed %zu inputs\n", inputs.size());
  // Finding no inputs counts as failure, so a mistyped path cannot pass as a clean replay.
  return inputs.empty() ? 1 : 0;
}
#endif
