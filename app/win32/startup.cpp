#include "app/win32/startup.h"

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

namespace pixmill::win32 {

bool InitialiseFramework() {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES | ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  const bool common = InitCommonControlsEx(&controls);
  // The folder browser's new dialog style needs an apartment thread.
  const bool com = SUCCEEDED(OleInitialize(nullptr));
  return common && com;
}

}  // namespace pixmill::win32
