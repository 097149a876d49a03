#include "app/win32/startup.h"

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "app/file_selection.h"
#include "engine/temp_registry.h"

namespace pixmill::win32 {

bool InitialiseFramework() {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES | ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  const bool common = InitCommonControlsEx(&controls);
  // The folder browser's new dialog style needs an apartment thread.
  const bool com = SUCCEEDED(OleInitialize(nullptr));
  return common && com;
}

void RegisterExitRoutine() { std::atexit(RunExitRoutine); }

void RunExitRoutine() {
  static std::atomic<bool> ran{false};
  if (ran.exchange(true)) return;
  FreeBrowseFolderText();
}

void EndProcess() {
  RunExitRoutine();
  // A job may be writing right now; its work file and the hidden pixel
  // stores would otherwise stay behind.
  RemoveRegisteredTempFiles();
  std::fflush(nullptr);
  // Not exit(): static destructors would run under the feet of a job thread
  // that is still inside the engine or waiting on the UI thread.
  std::_Exit(0);
}

}  // namespace pixmill::win32
