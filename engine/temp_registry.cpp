/*
 * Tracks the paths of this process's temporary files so they can be removed when it ends, and
 * sweeps folders for numbered files that earlier runs left. Creation, removal and the final
 * clean-up share one mutex and the `ending` flag; once that is set, nothing more is created or
 * registered here. A sweep passes over names the engine would not make and paths still registered,
 * and leaves the rest to the platform's held-file test.
 */
#include "engine/temp_registry.h"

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
// A multiset, so a path registered twice needs two removals before it is forgotten.
std::multiset<std::string>& Registry() {
  static std::multiset<std::string> paths;
  return paths;
}
bool ending = false;  // guarded by RegistryMutex()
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
  std::lock_guard lock(RegistryMutex());
  if (ending) return platform::CreateResult::Failed;
  // The name goes in first: its allocation may fail, and then nothing is
  // made yet.
  const auto entry = Registry().insert(path);
  // Created under the lock, so the clean-up cannot run between the registration and the file's
  // creation.
  const auto created = CreateLiveFile(path, file, ownerOnly);
  if (created != platform::CreateResult::Created) Registry().erase(entry);
  return created;
}

platform::CreateResult CreateRegisteredFileIn(const platform::FolderRef& folder, const std::string& name,
                                              platform::NativeFile& file, bool ownerOnly) {
  std::lock_guard lock(RegistryMutex());
  if (ending) return platform::CreateResult::Failed;
  const auto entry = Registry().insert(folder.path + name);
  const auto created = CreateLiveFileIn(folder, name, file, ownerOnly);
  // Erasing by iterator drops this call's entry alone, even if the same path was registered
  // before.
  if (created != platform::CreateResult::Created) Registry().erase(entry);
  return created;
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
  std::lock_guard lock(RegistryMutex());
  ending = true;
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
