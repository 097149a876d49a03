// Start-up and shutdown of the window program.
#pragma once

class QApplication;

namespace pixmill {

// The font with the Chinese glyphs and the style the skin is drawn for.
void ApplyAppearance(QApplication& app);

// Qt's own translations (dialog buttons and texts) for the user's locale,
// or for `locale` when given (a name such as "zh_CN"). False when none was
// found, and the dialogs stay English.
bool LoadQtTranslations(QApplication& app, const char* locale = nullptr);

// Registers RunExitRoutine to run when the process exits normally.
void RegisterExitRoutine();

// Frees BrowseFolderText; runs once however often it is called.
void RunExitRoutine();

// Ends the process with exit code 0 at once, also while a job runs.
[[noreturn]] void EndProcess();

}  // namespace pixmill
