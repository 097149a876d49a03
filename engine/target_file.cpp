#include "engine/target_file.h"

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>

#include "engine/report.h"
#include "engine/temp_registry.h"

namespace pixmill {

namespace {

constexpr int kReserveAttempts = 100;
std::atomic<unsigned> workCounter{0};

// Work files reserved right now, by path: what OpenOutputStream hands out.
std::mutex reservedMutex;
std::map<std::string, platform::NativeFile> reserved;  // guarded by reservedMutex

void Remember(const std::string& path, platform::NativeFile file) {
  std::lock_guard lock(reservedMutex);
  reserved[path] = file;
}

void Forget(const std::string& path) {
  std::lock_guard lock(reservedMutex);
  reserved.erase(path);
}

// What killed runs left in an output folder goes before our first write
// there; once per folder and process keeps large folders cheap.
void SweepFolderOnce(const std::string& folder) {
  static std::mutex sweptMutex;
  static std::set<std::string> swept;
  std::lock_guard lock(sweptMutex);
  if (swept.insert(folder).second) SweepStaleWorkFiles(folder.empty() ? "." : folder);
}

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
  if (!work_.empty()) {
    Forget(work_);
    // Only our own file goes: a name that now holds something else is left.
    if (!committed_ && platform::IsSameFile(file_, work_)) platform::RemoveAndClose(file_, work_);
    UnregisterTempFile(work_);
  }
  platform::CloseFile(file_);
}

bool TargetFile::Reserve() {
  if (!work_.empty()) return true;
  std::string folder, name;
  SplitFolder(target_, folder, name);
  if (name.empty()) return false;
  SweepFolderOnce(folder);
  for (int attempt = 0; attempt < kReserveAttempts; ++attempt) {
    // Short whatever the target's name, which may use the whole of the
    // file system's limit.
    std::string candidate = folder + kWorkFilePrefix + std::to_string(platform::ProcessId()) + "-" +
                            std::to_string(workCounter.fetch_add(1)) + kWorkFileSuffix;
    platform::NativeFile file = platform::kNoFile;
    // Once the process is ending no new output is started (Failed).
    const auto result = CreateRegisteredFile(candidate, file, /*ownerOnly=*/false);
    if (result == platform::CreateResult::NameTaken) continue;
    if (result == platform::CreateResult::Failed) return false;
    // The file and its name are ours before anything that could throw (the
    // name is moved, not copied), so the destructor removes the file
    // whatever happens next.
    file_ = file;
    work_ = std::move(candidate);
    Remember(work_, file_);
    return true;
  }
  return false;
}

bool TargetFile::Commit() {
  if (work_.empty() || committed_) return committed_;
  // Removed by the writer, or replaced by something we did not write.
  if (!platform::IsSameFile(file_, work_)) return false;
  // A replaced target keeps who may read it; a new one has the rights any
  // new file gets (the work file was created under the umask).
  if (!platform::CopyAccessRights(file_, target_)) return false;
  committed_ = platform::ReplaceFile(work_, target_);
  return committed_;
}

Stream OpenOutputStream(const std::string& path) {
  if (path.empty()) return Stream();
  std::unique_lock lock(reservedMutex);
  const auto it = reserved.find(path);
  std::FILE* stream = nullptr;
  if (it != reserved.end()) {
    stream = platform::OpenWriteStreamOnFile(it->second);
  } else {
    lock.unlock();
    stream = platform::OpenWriteStream(path);
  }
  if (!stream) ReportSystemFailure(errno);  // a second descriptor of the work file
  return AdoptStream(stream, true);
}

}  // namespace pixmill
