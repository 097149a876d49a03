// Paths of the temporary files the engine has alive right now: pixel stores
// and conversion outputs not yet renamed into place, removed when the
// process ends in the middle of a run; and the sweep of those that ended
// processes left behind.
#pragma once

#include <string>

#include "platform/platform.h"

namespace pixmill {

// False (and the file already deleted) once the process is ending.
bool RegisterTempFile(const std::string& path);

// Creates `path` as a live file (CreateLiveFile), registered before it is
// made: a process that ends meanwhile either refuses to create it (Failed)
// or waits for the create and removes the file. A file made first and
// registered after could be left behind by an end that falls in between.
platform::CreateResult CreateRegisteredFile(const std::string& path, platform::NativeFile& file,
                                            bool ownerOnly);
// The same for `name` inside a held folder, registered as folder.path + name.
platform::CreateResult CreateRegisteredFileIn(const platform::FolderRef& folder, const std::string& name,
                                              platform::NativeFile& file, bool ownerOnly);

// False when the path was not registered (or the process is ending).
bool UnregisterTempFile(const std::string& path);

// Removes a registered file and its entry in one step, under the lock the
// end of the process takes: an end in between could otherwise find the
// entry gone and leave the file, or (once it has removed the file itself)
// let us delete a file someone else has made under the freed name since.
// False, and nothing removed, when the path is not registered.
bool RemoveRegisteredFile(const std::string& path);

// Deletes every registered file, for a process that is about to end: from
// then on a newly registered file is deleted at once, so a conversion still
// running on another thread leaves nothing behind either. Safe to call from
// any thread.
void RemoveRegisteredTempFiles();

// True once RemoveRegisteredTempFiles has run: the process is ending.
bool ProcessIsEnding();

// What killed runs (a SIGKILL, a power cut) left behind: every live store
// and work file is locked by its process (CreateLiveFile), so those nobody
// holds are leftovers. These remove the ones that belong to this user,
// never a file a live process holds, never through a link.
// Pixel stores (TempFilePrefix + number + ".tmp") in the temporary folder:
void SweepStaleStores();
// Work files (kWorkFilePrefix ... kWorkFileSuffix) in an output folder:
void SweepStaleWorkFiles(const std::string& folder);

// The first call of the CLI's and the window's main(), before any thread
// starts: keeps a closed standard stream from being taken over by a store
// or work file, sweeps the stale stores, and makes a request to end the process
// (Ctrl-C, a kill, a logout) remove the live files first, then end the
// process as the request would.
void GuardTemporaryFiles();

// Removes the live files and ends the process as a write to a broken pipe
// does.
[[noreturn]] void EndAfterBrokenPipe();

}  // namespace pixmill
