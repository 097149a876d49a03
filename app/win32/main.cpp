// The Win32 window program: start-up, the main window and the message loop.
#include <windows.h>

#include <string>
#include <vector>

#include "app/win32/main_window.h"
#include "app/win32/startup.h"
#include "engine/temp_registry.h"

// The narrow argv: the run-time library parses the command line in the
// ANSI code page, so paths arrive as the file system's bytes.
int main(int argc, char** argv) {
  // Before any thread starts: the stores that killed runs left are swept,
  // as the Qt window and pixmill-convert do.
  pixmill::GuardTemporaryFiles();
  pixmill::win32::InitialiseFramework();
  pixmill::RegisterExitRoutine();
  pixmill::win32::MainWindow window;
  if (!window.Handle()) return 1;
  window.Show();
  pixmill::win32::WarnWhenRunFromTemporaryFolder(window.Handle());
  window.AddStartPaths(std::vector<std::string>(argv + 1, argv + argc));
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
