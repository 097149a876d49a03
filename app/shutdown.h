// How the window program ends, the same for both windows: one exit routine
// and an end that does not wait for a running job.
#pragma once

namespace pixmill {

// Registers RunExitRoutine to run when the process exits normally.
void RegisterExitRoutine();

// Frees BrowseFolderText; runs once however often it is called.
void RunExitRoutine();

// Ends the process with exit code 0 at once, also while a job runs: the
// job's work files and pixel stores are removed first.
[[noreturn]] void EndProcess();

}  // namespace pixmill
