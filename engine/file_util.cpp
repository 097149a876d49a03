#include "engine/file_util.h"

#include <cstring>

#include "platform/platform.h"

namespace pixmill {

namespace {
constexpr long long kLastTempNumber = 2'047'483'648LL;
}

namespace {

// Whole rows move through the stream; a larger buffer than stdio's default
// saves a system call or two per row.
constexpr std::size_t kStreamBuffer = 256 * 1024;

}  // namespace

Stream OpenStream(const std::string& path, const char* mode) {
  if (path.empty()) return Stream();
  std::FILE* f = std::strcmp(mode, "wb") == 0 ? platform::OpenWriteStream(path)
                                              : std::fopen(path.c_str(), mode);
  if (f) std::setvbuf(f, nullptr, _IOFBF, kStreamBuffer);
  return Stream(f);
}

int FileExists(const std::string& path) {
  return platform::FindEntry(path).has_value() ? 1 : 0;
}

int DeleteIfExists(const std::string& path) {
  if (FileExists(path) != 1) return 1;
  return platform::RemoveFile(path) ? 1 : 0;
}

int IsDirectory(const std::string& path) {
  std::string p = path;
  if (p.size() > 1 && platform::EndsWithSeparator(p)) p.pop_back();
  const auto entry = platform::FindEntry(p);
  return entry && entry->directory ? 1 : 0;
}

std::uint64_t FileLength(std::FILE* stream) {
  if (!stream) return 0;
  if (std::fseek(stream, 0, SEEK_END) != 0) return 0;
  const long end = std::ftell(stream);
  std::fseek(stream, 0, SEEK_SET);
  return end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

std::optional<std::string> MakeTempFileName(const std::string& prefix) {
  std::string folder = platform::TempFolder();
  if (folder.empty() || IsDirectory(folder) != 1) return std::nullopt;
  if (!platform::EndsWithSeparator(folder)) folder += platform::kPathSeparator;
  for (long long n = 0; n < kLastTempNumber; ++n) {
    std::string candidate = folder + prefix + std::to_string(n) + ".tmp";
    if (FileExists(candidate) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace pixmill
