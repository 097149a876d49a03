// Start-up of the Win32 window program; its end is app/shutdown.h's.
#pragma once

#include "app/shutdown.h"

namespace pixmill::win32 {

// Common controls (sliders, progress bar, tooltips) and COM for the folder
// browser, on the UI thread.
bool InitialiseFramework();

}  // namespace pixmill::win32
