// Start-up and shutdown of the Win32 window program.
#pragma once

namespace pixmill::win32 {

// Common controls (sliders, progress bar, tooltips) and COM for the folder
// browser, on the UI thread.
bool InitialiseFramework();

// Registers RunExitRoutine to run when the process exits normally.
void RegisterExitRoutine();

// Frees BrowseFolderText; runs once however often it is called.
void RunExitRoutine();

// Ends the process with exit code 0 at once, also while a job runs.
[[noreturn]] void EndProcess();

}  // namespace pixmill::win32
