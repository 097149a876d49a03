#include "app/shutdown.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "app/file_selection.h"
#include "engine/temp_registry.h"

namespace pixmill {

namespace {

// exit() called while the window runs (the toolkit calls it when the
// display connection is lost, say), perhaps in the middle of a job: the
// live files go before anything else. Where exit's status is known the
// process then ends with it at once, so that static destructors never run
// under the feet of a job thread still inside the engine.
#ifdef __GLIBC__
void EndOnExit(int status, void*) { EndProcessWithStatus(status); }
#else
void EndAtExit() {
  RunExitRoutine();
  RemoveRegisteredTempFiles();
}
#endif

}  // namespace

void RegisterExitRoutine() {
#ifdef __GLIBC__
  on_exit(EndOnExit, nullptr);
#else
  std::atexit(EndAtExit);
#endif
}

void RunExitRoutine() {
  static std::atomic<bool> ran{false};
  if (ran.exchange(true)) return;
  FreeBrowseFolderText();
}

void EndProcess() { EndProcessWithStatus(0); }

void EndProcessWithStatus(int status) {
  RunExitRoutine();
  // A job may be writing right now; its work file and the hidden pixel
  // stores would otherwise stay behind.
  RemoveRegisteredTempFiles();
  std::fflush(nullptr);
  // Not exit(): static destructors would run under the feet of a job thread
  // that is still inside the engine or waiting on the UI thread.
  std::_Exit(status);
}

}  // namespace pixmill
