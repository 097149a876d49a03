#include "app/win32/startup.h"

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <string>

#include "app/output_folder.h"
#include "app/win32/controls.h"
#include "app/win32/main_window.h"
#include "platform/platform.h"

namespace pixmill::win32 {

bool InitialiseFramework() {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES | ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  const bool common = InitCommonControlsEx(&controls);
  // The folder browser's new dialog style needs an apartment thread.
  const bool com = SUCCEEDED(OleInitialize(nullptr));
  return common && com;
}

void WarnWhenRunFromTemporaryFolder(HWND owner) {
  if (RunningProgramPlace() != ProgramPlace::Temporary) return;
  const std::string folder = ChooseOutputFolder(WindowOutputBases(), FolderUse::Probe);
  const std::string text = kTemporaryPlaceTextBefore + platform::WithoutTrailingSeparator(folder) +
                           kTemporaryPlaceTextAfter;
  ShowMessageBox(owner, text, kTemporaryPlaceCaption, MB_OK | MB_ICONWARNING);
}

}  // namespace pixmill::win32
