// Start-up of the Win32 window program; its end is app/shutdown.h's.
#pragma once

#include <windows.h>

#include "app/shutdown.h"

namespace pixmill::win32 {

// Common controls (sliders, progress bar, tooltips) and COM for the folder
// browser, on the UI thread.
bool InitialiseFramework();

// Run from a temporary folder (a program opened inside a zip in Explorer,
// whose copy is deleted later), says so over `owner` and where 保存文件
// goes instead; nothing otherwise.
void WarnWhenRunFromTemporaryFolder(HWND owner);

}  // namespace pixmill::win32
