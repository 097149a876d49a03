// Start-up and shutdown of the window program.
#pragma once

class QApplication;

namespace pixmill {

// The font with the Chinese glyphs and the style the skin is drawn for.
void ApplyAppearance(QApplication& app);

// Registers RunExitRoutine to run when the process exits normally.
void RegisterExitRoutine();

// Frees BrowseFolderText; runs once however often it is called.
void RunExitRoutine();

// Ends the process with exit code 0 at once, also while a job runs.
[[noreturn]] void EndProcess();

}  // namespace pixmill
