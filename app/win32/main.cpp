// The Win32 window program: start-up, the main window and the message loop.
#include <windows.h>

#include <string>
#include <vector>

#include "app/win32/main_window.h"
#include "app/win32/startup.h"
#include "engine/temp_registry.h"
#include "platform/win32_text.h"

// The arguments come from the UTF-16 command line, as UTF-8 like every
// text of ours: the run-time's narrow argv would lose what the ANSI code
// page cannot hold.
int main() {
  // Before any thread starts: the stores that killed runs left are swept,
  // as the Qt window and pixmill-convert do.
  pixmill::GuardTemporaryFiles();
  pixmill::win32::InitialiseFramework();
  pixmill::RegisterExitRoutine();
  pixmill::win32::StartLanguage(pixmill::win32::DefaultSettingsFile());
  pixmill::win32::MainWindow window;
  if (!window.Handle()) return 1;
  window.Show();
  pixmill::win32::WarnWhenRunFromTemporaryFolder(window.Handle());
  window.AddStartPaths(pixmill::platform::CommandLineArguments());
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (window.HandleDialogKeys(message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // However the loop ended, a job thread may still use the window and the
  // engine; leave the way the close button does.
  pixmill::EndProcess();
}
