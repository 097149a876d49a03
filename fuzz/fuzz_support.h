// What every fuzz target shares: a private scratch folder emptied on each
// run, the checks that a run left no pixel store or work file behind, and
// the replay main that ctest runs over the seeds and the kept crashers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace pixmill {
class Image;
}

namespace pixmill::fuzz {

// Start-up of every target: the cap on decoded pictures (so a header that
// claims a huge picture costs nothing and the fuzzer explores structure, not
// allocation) and a clean scratch folder. PIXMILL_FUZZ_IMAGE_MB in the
// environment sets another cap, in megabytes.
void Initialize(std::uint32_t imageByteLimit);

// The end of every run: aborts when a pixel store outlived it, then empties
// the scratch folders.
void FinishRun();

// Reads every pixel byte of a decoded picture once, so one smaller than its
// rows claim shows up under AddressSanitizer.
void TouchPixels(const Image& image);

// Folders of this process: `io` for the files a run reads and writes, and
// `stores` (made the temporary folder) for the pixel stores. Made on first
// use, removed at exit.
const std::string& IoFolder();
const std::string& StoreFolder();

// Writes `size` bytes to a file in the io folder; returns its path (empty
// when the file could not be written).
std::string WriteInput(const std::string& name, const std::uint8_t* data, std::size_t size);

// Aborts (a finding for the fuzzer) when the io folder holds anything but
// the names given.
void ExpectIoHoldsOnly(std::initializer_list<std::string> names);

}  // namespace pixmill::fuzz
