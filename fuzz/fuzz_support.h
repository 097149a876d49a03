// What every fuzz target shares: a private scratch folder emptied on each
// run, the checks that a run left no pixel store or work file behind, and
// the replay main that ctest runs over the seeds and the kept crashers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pixmill::fuzz {

// Folders of this process: `io` for the files a run reads and writes, and
// `stores` (made the temporary folder) for the pixel stores. Made on first
// use, removed at exit.
const std::string& IoFolder();
const std::string& StoreFolder();

// Removes everything inside both folders.
void EmptyScratch();

// Writes `size` bytes to a file in the io folder; returns its path (empty
// when the file could not be written).
std::string WriteInput(const std::string& name, const std::uint8_t* data, std::size_t size);

// Aborts (a finding for the fuzzer) when the store folder is not empty, or
// when the io folder holds anything but the names given.
void ExpectStoresReleased();
void ExpectIoHoldsOnly(std::initializer_list<std::string> names);

}  // namespace pixmill::fuzz
