// Start-up of the Win32 window program; its end is app/shutdown.h's.
#pragma once

#include <windows.h>

#include <string>

#include "app/shutdown.h"
#include "app/texts.h"

namespace pixmill::win32 {

// Common controls (sliders, progress bar, tooltips) and COM for the folder
// browser, on the UI thread.
bool InitialiseFramework();

// Sets the language the window speaks, the one the settings in
// `settingsFile` chose or else the user's UI language's, and the UI thread's
// language to it, which the common dialogs and message box buttons follow.
Language StartLanguage(const std::string& settingsFile);

// Run from a temporary folder (a program opened inside a zip in Explorer,
// whose copy is deleted later), says so over `owner` and where 保存文件
// goes instead; nothing otherwise.
void WarnWhenRunFromTemporaryFolder(HWND owner);

}  // namespace pixmill::win32
