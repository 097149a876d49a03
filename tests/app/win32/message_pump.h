// Serving the UI thread from a test: the window's queued results and the
// dialogs' timers only run while someone dispatches messages.
#pragma once

#include <windows.h>

#include <chrono>
#include <thread>

namespace pixmill::win32 {

// Dispatches messages until `done` holds or the time is up.
template <class Predicate>
bool PumpUntil(Predicate done, int milliseconds = 30000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace pixmill::win32
