#include "engine/target_file.h"

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "engine/report.h"
#include "engine/temp_registry.h"

namespace pixmill {

// One open handle on an output folder, shared by the hold that opened it and
// the target files working in it.
//
// The names published in it reach the disk when the last of them lets go:
// for a hold, once its run (or its sub-folder's last file) has ended, so a
// folder of thousands of outputs costs one folder sync, not one per file.
struct HeldFolder {
  platform::FolderRef ref;
  FailureCause cause = FailureCause::None;  // why it is not held
  std::string detail;
  std::atomic<bool> published{false};  // a work file was renamed to its name here

  HeldFolder() = default;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  ~HeldFolder() {
    // Nobody is left to tell of a failure: every output here is already
    // reported, and its data is on the disk.
    if (published.load()) platform::SyncFolder(ref);
    platform::CloseFile(ref.handle);
  }
};

namespace {

constexpr int kReserveAttempts = 100;
thread_local PublishLaterScope* publishLater = nullptr;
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

// The folders the live holds have open, by their path with its separator.
std::mutex holdsMutex;
std::map<std::string, std::shared_ptr<HeldFolder>> holds;  // guarded by holdsMutex

std::string FolderKey(const std::string& folder) {
  if (folder.empty() || platform::EndsWithSeparator(folder)) return folder;
  return folder + platform::kPathSeparator;
}

void NoteFolderError(HeldFolder& folder) {
  const int error = platform::LastErrorNumber();
  folder.cause = CauseOfError(error);
  folder.detail = platform::LastErrorText();
  // A link where none may be followed, or something else than a folder.
  if (error == ELOOP || error == ENOTDIR) {
    folder.cause = FailureCause::FolderReplaced;
    folder.detail = "the output folder is a link or no folder (links are not followed)";
  }
}

std::shared_ptr<HeldFolder> OpenHeld(const std::string& key, bool followLink) {
  auto held = std::make_shared<HeldFolder>();
  held->ref.path = key;
  held->ref.handle = platform::OpenFolder(key, followLink);
  if (held->ref.handle == platform::kNoFile) NoteFolderError(*held);
  return held;
}

void Publish(const std::shared_ptr<HeldFolder>& held) {
  std::lock_guard lock(holdsMutex);
  holds[held->ref.path] = held;
}

// The live hold on `key`, or a handle of the file's own.
std::shared_ptr<HeldFolder> FolderFor(const std::string& key) {
  {
    std::lock_guard lock(holdsMutex);
    const auto it = holds.find(key);
    if (it != holds.end()) return it->second;
  }
  return OpenHeld(key, /*followLink=*/true);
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
    if (platform::IsSeparator(path[start])) cut = start + 1;
  folder = path.substr(0, cut);
  name = path.substr(cut);
}

// The folder is still where its path leads, else the file fails.
bool FolderInPlace(const HeldFolder& folder) {
  if (folder.ref.handle == platform::kNoFile) {
    ReportFailure(folder.cause, folder.detail);
    return false;
  }
  if (platform::IsSameFolder(folder.ref)) return true;
  // A folder held by handles below a path too long for the check is not
  // known to be moved: the length is what fails it.
  ReportFailure(folder.ref.path.size() > platform::kLongestPath ? FailureCause::NameTooLong
                                                                 : FailureCause::FolderReplaced);
  return false;
}

}  // namespace

// ---- OutputFolderHold ----------------------------------------------------------

OutputFolderHold::OutputFolderHold(const std::string& folder, bool followLink)
    : held_(OpenHeld(FolderKey(folder), followLink)) {
  Publish(held_);
}

OutputFolderHold::OutputFolderHold(const OutputFolderHold& parent, const std::string& below) {
  held_ = std::make_shared<HeldFolder>();
  held_->ref.path = FolderKey(parent.held_->ref.path + below);
  if (!parent.Held()) {
    held_->cause = parent.held_->cause;
    held_->detail = parent.held_->detail;
    Publish(held_);
    return;
  }
  // Each level is opened inside the one before; only the last stays open.
  platform::FolderRef level{parent.held_->ref.handle, parent.held_->ref.path};
  bool ownLevel = false;  // the parent's handle is only borrowed
  std::size_t start = 0;
  std::vector<std::size_t> ends;
  for (std::size_t at : platform::CharacterStarts(below))
    if (platform::IsSeparator(below[at])) ends.push_back(at);
  ends.push_back(below.size());
  for (std::size_t end : ends) {
    const std::string name = below.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    platform::FolderRef next{platform::OpenSubfolder(level, name), level.path + name + platform::kPathSeparator};
    if (next.handle == platform::kNoFile) NoteFolderError(*held_);
    if (ownLevel) platform::CloseFile(level.handle);
    level = std::move(next);
    ownLevel = true;
    if (level.handle == platform::kNoFile) break;
  }
  held_->ref.handle = ownLevel ? level.handle : platform::kNoFile;
  if (!ownLevel) held_->cause = FailureCause::Other;
  Publish(held_);
}

OutputFolderHold::~OutputFolderHold() {
  std::lock_guard lock(holdsMutex);
  const auto it = holds.find(held_->ref.path);
  if (it != holds.end() && it->second == held_) holds.erase(it);
}

bool OutputFolderHold::Held() const { return held_->ref.handle != platform::kNoFile; }

// ---- TargetFile ----------------------------------------------------------------

std::string NumberedName(const std::string& name, int number) {
  std::size_t dot = 0;
  for (std::size_t start : platform::CharacterStarts(name))
    if (name[start] == '.') dot = start;
  if (dot == 0) dot = name.size();  // no extension, or a name like ".profile"
  return name.substr(0, dot) + "_" + std::to_string(number) + name.substr(dot);
}

bool SkipsExistingOutput(const char* target, ExistingOutput rule) {
  if (rule != ExistingOutput::Skip) return false;
  try {
    return platform::FindEntry(target).has_value();
  } catch (...) {
    return false;
  }
}

TargetFile::TargetFile(std::string target, ExistingOutput rule)
    : target_(std::move(target)), rule_(rule) {}

TargetFile::TargetFile(TargetFile&& other) noexcept
    : target_(std::move(other.target_)), rule_(other.rule_), name_(std::move(other.name_)),
      workName_(std::move(other.workName_)), work_(std::exchange(other.work_, {})),
      folder_(std::move(other.folder_)), file_(std::exchange(other.file_, platform::kNoFile)),
      committed_(other.committed_), synced_(other.synced_) {}

TargetFile::~TargetFile() {
  if (!work_.empty()) {
    Forget(work_);
    // Only our own file goes: a name that now holds something else is left.
    // By its name in the held folder, so a folder that was moved keeps
    // nothing of ours either.
    if (!committed_ && platform::IsSameFileIn(folder_->ref, workName_, file_))
      platform::RemoveAndCloseIn(folder_->ref, workName_, file_);
    UnregisterTempFile(work_);
  }
  platform::CloseFile(file_);
}

bool TargetFile::TargetReplaceable() {
  switch (platform::InspectTargetIn(folder_->ref, name_)) {
    case platform::TargetKind::Folder: ReportFailure(FailureCause::TargetIsFolder); return false;
    case platform::TargetKind::ReadOnlyFile: ReportFailure(FailureCause::ReadOnlyTarget); return false;
    case platform::TargetKind::Nothing:
    case platform::TargetKind::File: return true;
  }
  return true;
}

bool TargetFile::Reserve() {
  if (!work_.empty()) return true;
  std::string folder;
  SplitFolder(target_, folder, name_);
  if (name_.empty()) return false;
  folder_ = FolderFor(folder);
  if (!FolderInPlace(*folder_)) return false;
  if (rule_ == ExistingOutput::Replace && !TargetReplaceable()) return false;
  SweepFolderOnce(folder);
  for (int attempt = 0; attempt < kReserveAttempts; ++attempt) {
    // Short whatever the target's name, which may use the whole of the
    // file system's limit.
    std::string name = kWorkFilePrefix + std::to_string(platform::ProcessId()) + "-" +
                       std::to_string(workCounter.fetch_add(1)) + kWorkFileSuffix;
    std::string path = folder + name;
    platform::NativeFile file = platform::kNoFile;
    // Once the process is ending no new output is started (Failed).
    const auto result = CreateRegisteredFileIn(folder_->ref, name, file, /*ownerOnly=*/false);
    if (result == platform::CreateResult::NameTaken) continue;
    if (result == platform::CreateResult::Failed) {
      ReportLastSystemError();
      return false;
    }
    // The file and its name are ours before anything that could throw (the
    // names are moved, not copied), so the destructor removes the file
    // whatever happens next.
    file_ = file;
    workName_ = std::move(name);
    work_ = std::move(path);
    Remember(work_, file_);
    return true;
  }
  return false;
}

ConvertStatus TargetFile::Commit() {
  if (committed_) return Converted;
  if (publishLater && !work_.empty()) {
    // Allocated before anything moves: without memory the file stays ours.
    publishLater->handed_.reset(new TargetFile(std::move(*this)));
    return Converted;
  }
  if (work_.empty() || !FolderInPlace(*folder_)) return WriteFailed;
  // Removed by the writer, or replaced by something we did not write.
  if (!platform::IsSameFileIn(folder_->ref, workName_, file_)) {
    ReportFailure(FailureCause::Other, "the work file was removed or replaced");
    return WriteFailed;
  }
  if (rule_ != ExistingOutput::Replace) return CommitWithoutReplacing();
  if (!TargetReplaceable()) return WriteFailed;
  // A replaced target keeps who may read it; a new one has the rights any
  // new file gets (the work file was created under the umask).
  if (!platform::CopyAccessRightsIn(file_, folder_->ref, name_) || !SyncWorkFile() ||
      !platform::ReplaceFileIn(folder_->ref, workName_, name_)) {
    ReportLastSystemError();
    return WriteFailed;
  }
  Published();
  return Converted;
}

// On the worker that wrote the file, so the syncs of a run go in parallel.
bool TargetFile::SyncWorkFile() {
  if (synced_) return true;
  synced_ = platform::SyncFileData(file_);
  return synced_;
}

void TargetFile::Published() {
  committed_ = true;
  folder_->published.store(true);
}

void TargetFile::StartWriteback() {
  if (!synced_) platform::StartWriteback(file_);
}

void TargetFile::SyncData() { SyncWorkFile(); }

void PublishedFolders::Add(const TargetFile& output) {
  if (!output.committed_ || !output.folder_) return;
  for (const auto& folder : folders_)
    if (folder == output.folder_) return;
  try {
    folders_.push_back(output.folder_);
  } catch (...) {
    if (output.folder_->published.exchange(false)) platform::SyncFolder(output.folder_->ref);
  }
}

void PublishedFolders::Add(PublishedFolders&& other) {
  try {
    folders_.insert(folders_.end(), other.folders_.begin(), other.folders_.end());
    other.folders_.clear();
  } catch (...) {
    other.Sync();
  }
}

void PublishedFolders::Sync() {
  // Each path once: files without a hold of their folder each have a handle
  // of their own on it.
  for (std::size_t i = 0; i < folders_.size(); ++i) {
    if (!folders_[i]) continue;  // the same path as one before
    bool published = false;
    for (std::size_t j = i; j < folders_.size(); ++j)
      if (folders_[j] && folders_[j]->ref.path == folders_[i]->ref.path) {
        published = folders_[j]->published.exchange(false) || published;
        if (j != i) folders_[j].reset();
      }
    if (published) platform::SyncFolder(folders_[i]->ref);
  }
  folders_.clear();
}

// Each name is taken by a rename that fails when the name is in use, so
// whatever stands there, or comes there after the check of ours, stays. A
// work file that got no name is removed by the destructor.
ConvertStatus TargetFile::CommitWithoutReplacing() {
  const int lastNumber = rule_ == ExistingOutput::Rename ? kLastOutputNumber : 1;
  for (int number = 1; number <= lastNumber; ++number) {
    // The number counts from the name asked for; 1 is that name itself.
    const std::string name = number == 1 ? name_ : NumberedName(name_, number);
    // A name seen taken is passed without a rename that must fail (Wine
    // holds on to something of every failed move; a long run of them ends
    // in too many open files).
    if (platform::InspectTargetIn(folder_->ref, name) != platform::TargetKind::Nothing) continue;
    // Only once a name is free: an output skipped here waits for no disk.
    if (!SyncWorkFile()) {
      ReportLastSystemError();
      return WriteFailed;
    }
    switch (platform::MoveFileNoReplaceIn(folder_->ref, workName_, name)) {
      case platform::MoveResult::Moved:
        Published();
        if (number > 1) ReportWrittenAs(target_.substr(0, target_.size() - name_.size()) + name);
        return Converted;
      case platform::MoveResult::NameTaken: break;
      case platform::MoveResult::Failed: ReportLastSystemError(); return WriteFailed;
    }
  }
  if (rule_ == ExistingOutput::Skip) return Skipped;
  ReportFailure(FailureCause::Other, "every numbered name up to _" + std::to_string(kLastOutputNumber) +
                                         " is taken");
  return WriteFailed;
}

PublishLaterScope::PublishLaterScope() : previous_(publishLater) { publishLater = this; }

PublishLaterScope::~PublishLaterScope() { publishLater = previous_; }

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
