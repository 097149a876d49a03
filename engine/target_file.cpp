#include "engine/target_file.h"

#include <atomic>

#include "engine/file_util.h"
#include "engine/temp_registry.h"
#include "platform/platform.h"

namespace pixmill {

namespace {

constexpr int kReserveAttempts = 100;
std::atomic<unsigned> workCounter{0};

// Splits "dir/name" into "dir/" and "name" ("" and the text without a folder).
void SplitFolder(const std::string& path, std::string& folder, std::string& name) {
  std::size_t cut = 0;
  for (std::size_t start : platform::CharacterStarts(path))
    if (path[start] == platform::kPathSeparator) cut = start + 1;
  folder = path.substr(0, cut);
  name = path.substr(cut);
}

}  // namespace

TargetFile::TargetFile(std::string target) : target_(std::move(target)) {}

TargetFile::~TargetFile() {
  if (!work_.empty() && !committed_) DeleteIfExists(work_);
  if (!work_.empty()) UnregisterTempFile(work_);
}

bool TargetFile::Reserve() {
  if (!work_.empty()) return true;
  std::string folder, name;
  SplitFolder(target_, folder, name);
  if (name.empty()) return false;
  for (int attempt = 0; attempt < kReserveAttempts; ++attempt) {
    const std::string candidate = folder + "." + name + "." + std::to_string(platform::ProcessId()) + "-" +
                                  std::to_string(workCounter.fetch_add(1)) + ".part";
    platform::NativeFile file = platform::kNoFile;
    const auto result = platform::CreateExclusiveFile(candidate, file, /*hidden=*/true,
                                                      /*ownerOnly=*/false);
    platform::CloseFile(file);
    if (result == platform::CreateResult::NameTaken) continue;
    if (result == platform::CreateResult::Failed) return false;
    // Once the process is ending no new output is started: a writer that
    // opened the name later would leave a file nobody removes.
    if (!RegisterTempFile(candidate)) return false;
    work_ = candidate;
    return true;
  }
  return false;
}

bool TargetFile::Commit() {
  if (work_.empty() || committed_) return committed_;
  if (FileExists(work_) != 1) return false;  // the writer removed its own file
  committed_ = platform::ReplaceFile(work_, target_);
  return committed_;
}

}  // namespace pixmill
