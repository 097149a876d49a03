#include "engine/temp_registry.h"

#include <condition_variable>
#include <mutex>
#include <set>

#include "engine/file_util.h"
#include "engine/image.h"
#include "engine/target_file.h"
#include "platform/platform.h"

namespace pixmill {

namespace {
std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}
std::multiset<std::string>& Registry() {
  static std::multiset<std::string> paths;
  return paths;
}
bool ending = false;  // guarded by RegistryMutex()
// Files registered and being created now, outside the lock: a create may
// wait for the disk (behind a sync of its file system), and the workers'
// creates must not queue behind it. An end waits for them.
int creating = 0;  // guarded by RegistryMutex()
std::condition_variable& CreatesEnded() {
  static std::condition_variable ended;
  return ended;
}

// Registers `path`, then runs `create` without the lock; what it did not
// create leaves the registry again.
template <typename Create>
platform::CreateResult CreateRegistered(const std::string& path, Create create) {
  std::multiset<std::string>::iterator entry;
  {
    std::lock_guard lock(RegistryMutex());
    if (ending) return platform::CreateResult::Failed;
    // The name goes in first: its allocation may fail, and then nothing is
    // made yet.
    entry = Registry().insert(path);
    ++creating;
  }
  const auto created = create();
  std::lock_guard lock(RegistryMutex());
  // An end that came meanwhile waited for this create; the entry is still ours.
  if (created != platform::CreateResult::Created) Registry().erase(entry);
  if (--creating == 0) CreatesEnded().notify_all();
  return created;
}
}  // namespace

bool RegisterTempFile(const std::string& path) {
  std::lock_guard lock(RegistryMutex());
  if (ending) {
    // The final clean-up has already run and would miss this file, so it is removed here.
    platform::RemoveFile(path);
    return false;
  }
  Registry().insert(path);
  return true;
}

platform::CreateResult CreateRegisteredFile(const std::string& path, platform::NativeFile& file,
                                            bool ownerOnly) {
  return CreateRegistered(path, [&] { return CreateLiveFile(path, file, ownerOnly); });
}

platform::CreateResult CreateRegisteredFileIn(const platform::FolderRef& folder, const std::string& name,
                                              platform::NativeFile& file, bool ownerOnly) {
  return CreateRegistered(folder.path + name,
                          [&] { return CreateLiveFileIn(folder, name, file, ownerOnly); });
}

bool UnregisterTempFile(const std::string& path) {
  std::lock_guard lock(RegistryMutex());
  const auto it = Registry().find(path);
  if (it == Registry().end()) return false;
  Registry().erase(it);
  return true;
}

bool RemoveRegisteredFile(const std::string& path) {
  std::lock_guard lock(RegistryMutex());
  const auto it = Registry().find(path);
  // A path that is not registered is left untouched on disk.
  if (it == Registry().end()) return false;
  platform::RemoveFile(path);
  Registry().erase(it);
  return true;
}

void RemoveRegisteredTempFiles() {
  std::unique_lock lock(RegistryMutex());
  ending = true;
  CreatesEnded().wait(lock, [] { return creating == 0; });
  for (const auto& path : Registry()) platform::RemoveFile(path);
  Registry().clear();
}

bool ProcessIsEnding() {
  std::lock_guard lock(RegistryMutex());
  return ending;
}

namespace {

bool IsRegistered(const std::string& path) {
  // Takes the mutex itself, and that is not recursive: no sweep may run while it is held.
  std::lock_guard lock(RegistryMutex());
  return Registry().count(path) != 0;
}

// prefix, then groups of digits joined by `joiner` (as many as `groups`),
// then suffix: only names the engine itself makes.
bool IsNumberedName(const std::string& name, const std::string& prefix, int groups, char joiner,
                    const std::string& suffix) {
  // The `<=` leaves at least one character between prefix and suffix, so the two cannot overlap.
  if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  int seen = 1;
  bool digit = false;
  for (char c : middle) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == joiner && digit && seen < groups) {
      ++seen;
      digit = false;
    } else {
      return false;
    }
  }
  // With two groups "12-7" passes; "12-" ends without a digit, "12" has one group too few, and
  // "12-7-3" already failed at its second joiner.
  return digit && seen == groups;
}

void SweepFolder(const std::string& folder, const std::string& prefix, int groups,
                 const std::string& suffix) {
  const auto listing = platform::ListDirectory(folder);
  if (!listing) return;
  const std::string base = platform::WithTrailingSeparator(folder);
  for (const auto& entry : *listing) {
    if (!IsNumberedName(entry.name, prefix, groups, '-', suffix)) continue;
    const std::string path = base + entry.name;
    // Our own live files are locked too; this only spares the lock test on
    // file systems whose locks do not separate handles of one process.
    if (!IsRegistered(path)) platform::RemoveIfUnheld(path);
  }
}

}  // namespace

void SweepStaleStores() { SweepFolder(platform::TempFolder(), TempFilePrefix, 1, ".tmp"); }

void SweepStaleWorkFiles(const std::string& folder) {
  SweepFolder(folder, kWorkFilePrefix, 2, kWorkFileSuffix);
}

void GuardTemporaryFiles() {
  platform::KeepStandardStreamsOpen();
  SweepStaleStores();
  platform::WatchEndRequests(&RemoveRegisteredTempFiles);
}

void EndAfterBrokenPipe() {
  // Removal also sets `ending`, so other threads register no new file before the process goes.
  RemoveRegisteredTempFiles();
  platform::EndAsBrokenPipe();
}

}  // namespace pixmill
