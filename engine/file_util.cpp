#include "engine/file_util.h"

#include <cerrno>
#include <mutex>

#include "engine/allocate.h"
#include "engine/report.h"
#include "platform/platform.h"

namespace pixmill {

namespace {
constexpr long long kLastTempNumber = 2'047'483'648LL;
}

namespace {

// Rows of a few KB each are gathered in a large buffer, so they reach the
// file in few large system calls (each costs far more than the copy).
constexpr std::size_t kWriteBuffer = 1 << 20;
constexpr std::size_t kReadBuffer = 256 * 1024;

}  // namespace

Stream OpenStream(const std::string& path, const char* mode) {
  if (path.empty()) return Stream();
  std::FILE* f = platform::OpenFileStream(path, mode);
  if (!f) ReportSystemFailure(errno);  // e.g. no descriptor left: worth another try
  return AdoptStream(f, mode[0] != 'r');
}

Stream OpenStream(const SourceFile& source) {
  std::shared_ptr<std::FILE> shared = source.SharedStream();
  std::FILE* f = shared.get();
  if (!f) return Stream();
  // As a stream of its own would be: at the start, with no end or error seen.
  std::clearerr(f);
  if (!SeekTo(f, 0)) {
    ReportLastSystemError();
    return Stream();
  }
  StreamCloser share;
  share.shared = std::move(shared);
  return Stream(f, std::move(share));
}

Stream AdoptStream(std::FILE* f, bool forWriting) {
  if (!f) return Stream();
  const std::size_t size = forWriting ? kWriteBuffer : kReadBuffer;
  // Without the large buffer the stream still works, with its default one.
  auto buffer = AllocateUninitialized<char>(size);
  if (buffer && std::setvbuf(f, buffer.get(), _IOFBF, size) != 0) buffer.reset();
  return Stream(f, StreamCloser{std::move(buffer), nullptr});
}

bool FinishStream(Stream& stream) {
  std::FILE* f = stream.release();
  bool ok = false;
  if (f) {
    const bool flushed = std::fflush(f) == 0;
    if (!flushed) ReportSystemFailure(errno);
    const bool closed = std::fclose(f) == 0;
    if (!closed) ReportSystemFailure(errno);
    ok = closed && flushed;
  }
  stream.get_deleter().buffer.reset();
  return ok;
}

int FileExists(const std::string& path) {
  return platform::FindEntry(path).has_value() ? 1 : 0;
}

int DeleteIfExists(const std::string& path) {
  if (FileExists(path) != 1) return 1;
  return platform::RemoveFile(path) ? 1 : 0;
}

bool SeekTo(std::FILE* stream, std::uint64_t offset) {
  return stream && platform::SeekStream(stream, offset);
}

int IsDirectory(const std::string& path) {
  const auto entry = platform::FindEntry(platform::WithoutTrailingSeparator(path));
  return entry && entry->directory ? 1 : 0;
}

std::uint64_t FileLength(std::FILE* stream) {
  if (!stream) return 0;
  // Asked of the file, so that the rewind below finds the start still
  // buffered: the readers of a chain that refuse a file read it once.
  auto end = platform::RegularFileSize(stream);
  if (!end) end = platform::StreamLength(stream);
  std::fseek(stream, 0, SEEK_SET);
  return end ? *end : 0;
}

std::optional<std::string> MakeTempFileName(const std::string& prefix) {
  std::string folder = platform::TempFolder();
  if (folder.empty() || IsDirectory(folder) != 1) return std::nullopt;
  folder = platform::WithTrailingSeparator(folder);
  static std::mutex searchMutex;
  static std::string lastFolder;
  static long long lastNumber = 0;
  std::lock_guard lock(searchMutex);
  if (folder != lastFolder) {
    lastFolder = folder;
    lastNumber = 0;
  }
  for (long long tried = 0, n = lastNumber; tried < kLastTempNumber;
       ++tried, n = n + 1 == kLastTempNumber ? 0 : n + 1) {
    std::string candidate = folder + prefix + std::to_string(n) + ".tmp";
    if (FileExists(candidate) == 0) {
      lastNumber = n;
      return candidate;
    }
  }
  return std::nullopt;
}

platform::CreateResult CreateLiveFile(const std::string& path, platform::NativeFile& file,
                                      bool ownerOnly) {
  const auto created = platform::CreateExclusiveFile(path, file, /*hidden=*/true, ownerOnly);
#ifndef _WIN32  // Windows says why through GetLastError, not errno
  if (created == platform::CreateResult::Failed) ReportSystemFailure(errno);
#endif
  if (created != platform::CreateResult::Created) return created;
  if (platform::TryLockFile(file) && platform::IsSameFile(file, path))
    return platform::CreateResult::Created;
  // A sweep opened it before we locked it and removes it; the name is not
  // ours to touch any more.
  platform::CloseFile(file);
  return platform::CreateResult::NameTaken;
}

platform::CreateResult CreateLiveFileIn(const platform::FolderRef& folder, const std::string& name,
                                        platform::NativeFile& file, bool ownerOnly) {
  const auto created = platform::CreateExclusiveFileIn(folder, name, file, /*hidden=*/true, ownerOnly);
  if (created != platform::CreateResult::Created) return created;
  if (platform::TryLockFile(file) && platform::IsSameFileIn(folder, name, file))
    return platform::CreateResult::Created;
  platform::CloseFile(file);
  return platform::CreateResult::NameTaken;
}

}  // namespace pixmill
