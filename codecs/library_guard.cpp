/*
 * Reads a source whole into memory the codec owns, weighs a picture's size against its file's,
 * asks for memory ahead of a library's job and words failures. The functions keep no shared state.
 * A null copy or a refused memory request reaches the caller with its cause already reported,
 * whereas PictureEarnedByFile only answers and leaves the report to its caller.
 */
#include "codecs/library_guard.h"

#include <cerrno>
#include <limits>
#include <new>

#include "engine/checked_size.h"
#include "engine/file_util.h"
#include "engine/report.h"
#include "platform/platform.h"

namespace pixmill {

namespace {

constexpr std::uint64_t kPictureAllowance = std::uint64_t{256} << 20;
constexpr std::uint64_t kPictureBytesPerFileByte = 4096;

}  // namespace

std::unique_ptr<SourceCopy> CopySource(std::FILE* stream, std::uint64_t length) {
  const auto bytes = FitIn32(length);
  // A length of zero is refused here too, under the same message.
  if (!bytes || *bytes == 0) {
    ReportFailure(FailureCause::Other, "file too large to read");
    return nullptr;
  }
  std::unique_ptr<SourceCopy> copy(new (std::nothrow) SourceCopy);
  if (!copy) return ReportOutOfMemory(), nullptr;
  if (!copy->store_.Create(*bytes)) return nullptr;  // the store said why
  if (SeekTo(stream, 0) && std::fread(copy->store_.Data(), 1, *bytes, stream) == *bytes) return copy;
  if (std::ferror(stream)) {
    // The fallback to EIO keeps a failed read from being reported with error code 0.
    ReportSystemFailure(errno != 0 ? errno : EIO);
  } else {
    ReportFailure(FailureCause::SourceTruncated, "the file became shorter while it was read");
  }
  return nullptr;
}

bool PictureEarnedByFile(std::uint64_t pictureBytes, std::uint64_t fileBytes) {
  // A 100-byte file earns 409,600 bytes plus the 256 MiB allowance. Subtracting only after the
  // comparison cannot wrap, and a product too large to hold lets the picture pass.
  const auto earned = CheckedProduct64(fileBytes, kPictureBytesPerFileByte);
  return !earned || pictureBytes <= *earned || pictureBytes - *earned <= kPictureAllowance;
}

bool EnsureMemoryFor(std::uint64_t bytes) {
  // The limit is compared first, so the cast cannot cut the number short where size_t has 32 bits.
  if (bytes <= std::numeric_limits<std::size_t>::max() &&
      platform::MemoryObtainable(static_cast<std::size_t>(bytes)))
    return true;
  ReportOutOfMemory();
  return false;
}

void ReportOutOfMemory() { ReportFailure(FailureCause::Other, "out of memory"); }

std::string LibraryWords(const char* text) {
  std::string words = text ? text : "";
  // Without the unsigned cast, UTF-8 bytes above 0x7F would count as negative where char is signed
  // and turn into spaces.
  for (char& c : words)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  const auto first = words.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return words.substr(first, words.find_last_not_of(' ') - first + 1);
}

}  // namespace pixmill
