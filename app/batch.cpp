#include "app/batch.h"

#include <utility>

#include "app/folder_listing.h"
#include "app/output_naming.h"
#include "platform/platform.h"

namespace pixmill {

namespace {

// A folder handle of the walk or of the sub-folder making, closed with it.
class OpenedFolder {
 public:
  // `path`: the folder's path as given (the handle's reference keeps it
  // with its separator).
  OpenedFolder(platform::NativeFile handle, const std::string& path)
      : ref_{handle, path.empty() ? path : platform::WithTrailingSeparator(path)} {}
  ~OpenedFolder() { platform::CloseFile(ref_.handle); }
  OpenedFolder(OpenedFolder&& other) noexcept : ref_(std::exchange(other.ref_, {})) {}
  OpenedFolder& operator=(OpenedFolder&& other) noexcept {
    std::swap(ref_, other.ref_);
    return *this;
  }

  bool Open() const { return ref_.handle != platform::kNoFile; }
  const platform::FolderRef& Ref() const { return ref_; }

 private:
  platform::FolderRef ref_;
};

std::string CannotRead(const std::string& folder) {
  return "cannot read folder '" + folder + "': " + platform::LastErrorText();
}

// The listed files of the folder `folder` holds (`path` as the sources name
// it), then (recursive) each sub-folder's in turn, each opened inside its
// parent's handle, never through a link. Images whose paths no file call
// takes are reported, once for their folder.
void AddFolder(const platform::FolderRef& folder, const std::string& path,
               const std::string& subfolder, bool recursive, std::vector<Source>& files,
               std::vector<std::string>& errors) {
  const auto listing = ListInNameOrder(folder);
  if (!listing) {
    errors.push_back(CannotRead(path));
    return;
  }
  std::vector<std::string> subfolders;
  std::size_t unreachable = 0;
  for (const auto& e : *listing) {
    if (!e.attributes.directory) {
      if (HasSupportedExtension(e.name) != 1) continue;
      std::string file = platform::JoinPath(path, e.name);
      if (file.size() > platform::kLongestPath)
        ++unreachable;
      else
        files.push_back({std::move(file), subfolder});
    } else if (recursive && !e.attributes.link) {
      subfolders.push_back(e.name);
    }
  }
  if (unreachable != 0)
    errors.push_back("cannot convert " + std::to_string(unreachable) + " image(s) in folder '" + path +
                     "': their paths are longer than the " + std::to_string(platform::kLongestPath) +
                     " bytes the system takes");
  for (const auto& name : subfolders) {
    const std::string below = platform::JoinPath(path, name);
    const OpenedFolder sub(platform::OpenSubfolder(folder, name), below);
    if (!sub.Open()) {
      errors.push_back(CannotRead(below));
      continue;
    }
    AddFolder(sub.Ref(), below, subfolder.empty() ? name : platform::JoinPath(subfolder, name),
              recursive, files, errors);
  }
}

}  // namespace

std::vector<Source> ExpandInputs(const std::vector<std::string>& inputs, bool recursive,
                                 std::vector<std::string>& errors) {
  std::vector<Source> files;
  for (const auto& input : inputs) {
    const auto entry = platform::FindEntry(input);
    if (!entry || !entry->directory) {
      files.push_back({input, ""});
      continue;
    }
    const OpenedFolder folder(platform::OpenFolder(input, /*followLink=*/true), input);
    if (folder.Open())
      AddFolder(folder.Ref(), input, "", recursive, files, errors);
    else
      errors.push_back(CannotRead(input));
  }
  return files;
}

std::string OutputFolderFor(const std::string& outputDir, const std::string& subfolder) {
  return subfolder.empty() ? outputDir : platform::JoinPath(outputDir, subfolder);
}

bool MakeOutputSubfolder(const std::string& outputDir, const std::string& subfolder) {
  OpenedFolder level(platform::OpenFolder(outputDir, /*followLink=*/true), outputDir);
  // Each level ends at a separator character (not a trail byte that looks
  // like one) or at the end.
  std::vector<std::size_t> ends = platform::SeparatorOffsets(subfolder);
  ends.push_back(subfolder.size());
  std::size_t start = 0;
  for (std::size_t end : ends) {
    const std::string name = subfolder.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    if (!level.Open() || platform::MakeSubfolderIn(level.Ref(), name) == platform::CreateResult::Failed)
      return false;
    level = OpenedFolder(platform::OpenSubfolder(level.Ref(), name), level.Ref().path + name);
  }
  return level.Open();
}

FolderHolds::FolderHolds(const std::string& outputDir) : root_(outputDir, /*followLink=*/true) {}

FolderHolds::FolderHolds(const std::string& outputDir, const std::vector<std::string>& subfolderOf)
    : FolderHolds(outputDir) {
  for (std::size_t item = 0; item < subfolderOf.size(); ++item)
    Expect(static_cast<int>(item), subfolderOf[item]);
}

void FolderHolds::Expect(int item, const std::string& subfolder) {
  std::lock_guard lock(mutex_);
  const auto [it, first] = subfolderOf_.try_emplace(item, subfolder);
  if (!first) {
    if (it->second == subfolder) return;
    if (!it->second.empty()) --held_.at(it->second).left;
    it->second = subfolder;
  }
  if (!subfolder.empty()) ++held_[subfolder].left;
}

FolderHolds::Held* FolderHolds::HeldFor(int item) {
  const auto it = subfolderOf_.find(item);
  if (it == subfolderOf_.end() || it->second.empty()) return nullptr;
  return &held_.at(it->second);
}

void FolderHolds::Starting(int item) {
  std::lock_guard lock(mutex_);
  Held* held = HeldFor(item);
  if (held && !held->hold) held->hold = std::make_unique<OutputFolderHold>(root_, subfolderOf_.at(item));
}

void FolderHolds::Ended(int item) {
  std::unique_ptr<OutputFolderHold> released;
  {
    std::lock_guard lock(mutex_);
    Held* held = HeldFor(item);
    if (!held) return;
    subfolderOf_.erase(item);
    if (--held->left == 0) released = std::move(held->hold);
  }
  // Let go outside the lock: the last hold on a folder waits for its
  // entries to reach the disk, and the other workers need not wait too.
  released.reset();
}

std::string MirroredSubfolder(const std::string& source, const std::string& scanRoot) {
  const std::string folder = FolderOfPath(source);
  if (scanRoot.empty() || folder.size() <= scanRoot.size() ||
      folder.compare(0, scanRoot.size(), scanRoot) != 0)
    return "";
  const std::string below = folder.substr(scanRoot.size());
  return below.substr(0, below.size() - 1);  // FolderOfPath ends in its separator
}

}  // namespace pixmill
