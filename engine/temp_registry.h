// Paths of the temporary files the engine has alive right now: pixel stores
// and conversion outputs not yet renamed into place. The window removes them
// when it ends the process in the middle of a run.
#pragma once

#include <string>

namespace pixmill {

// False (and the file already deleted) once the process is ending.
bool RegisterTempFile(const std::string& path);
void UnregisterTempFile(const std::string& path);

// Deletes every registered file, for a process that is about to end: from
// then on a newly registered file is deleted at once, so a conversion still
// running on another thread leaves nothing behind either. Safe to call from
// any thread.
void RemoveRegisteredTempFiles();

}  // namespace pixmill
