// The Win32 window program: start-up, the main window and the message loop.
#include <windows.h>

#include "app/win32/main_window.h"
#include "app/win32/startup.h"

int main(int, char**) {
  pixmill::win32::InitialiseFramework();
  pixmill::win32::RegisterExitRoutine();
  pixmill::win32::MainWindow window;
  if (!window.Handle()) return 1;
  window.Show();
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  // However the loop ended, a job thread may still use the window and the
  // engine; leave the way the close button does.
  pixmill::win32::EndProcess();
}
