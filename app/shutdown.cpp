#include "app/shutdown.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "app/file_selection.h"
#include "engine/temp_registry.h"

namespace pixmill {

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

}  // namespace pixmill
