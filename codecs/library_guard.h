// What the readers over outside decoder libraries (HEIF and AVIF through
// libheif, JPEG XL through libjxl) share to keep those libraries in bounds.
// Both end the whole process on some failures of their own (an assertion
// on a read that comes back short, a check on an allocation), so they are
// never put where those can happen: they read from a copy of the source
// that nobody can cut short, get no picture a few bytes cannot earn, and
// are not started on a picture whose memory cannot be had.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/scratch_store.h"

namespace pixmill {

// The whole source, read once into a store of the codec's own.
class SourceCopy {
 public:
  const std::uint8_t* Data() const { return store_.Data(); }
  std::size_t Size() const { return store_.Size(); }

 private:
  friend std::unique_ptr<SourceCopy> CopySource(std::FILE* stream, std::uint64_t length);
  ScratchStore store_;
};

// The `length` bytes of `stream` from its start. Empty, with the cause
// reported, when the file is too large for a store, no store can be made,
// or the file ends before `length` (it shrank while it was read).
std::unique_ptr<SourceCopy> CopySource(std::FILE* stream, std::uint64_t length);

// Whether a file of `fileBytes` may decode to a picture of `pictureBytes`.
// These codings have no useful bound on how far a byte expands, so the
// picture gets the allowance TIFF's unbounded schemes get: a fixed amount
// plus a generous amount per file byte. A photo earns its size many times
// over; a few dozen bytes naming a canvas of gigabytes do not.
bool PictureEarnedByFile(std::uint64_t pictureBytes, std::uint64_t fileBytes);

// Reports "out of memory" when `bytes` cannot be had right now, before a
// library that cannot fail an allocation is given the job; true when they
// can.
bool EnsureMemoryFor(std::uint64_t bytes);

// "out of memory", as the loader says it when an allocation fails.
void ReportOutOfMemory();

// A library's message made fit for a reason: every control character (the
// line break some messages end with) becomes a space, and spaces at either
// end go.
std::string LibraryWords(const char* text);

}  // namespace pixmill
