// How the window program ends, the same for both windows: one exit routine
// and an end that does not wait for a running job.
#pragma once

namespace pixmill {

// Makes exit(), by whoever calls it, run RunExitRoutine and remove every
// live work file and pixel store (RemoveRegisteredTempFiles), then end with
// exit's status.
void RegisterExitRoutine();

// Frees BrowseFolderText; runs once however often it is called.
void RunExitRoutine();

// Ends the process with exit code 0 at once, also while a job runs: the
// job's work files and pixel stores are removed first.
[[noreturn]] void EndProcess();
// The same with another exit code.
[[noreturn]] void EndProcessWithStatus(int status);

}  // namespace pixmill
