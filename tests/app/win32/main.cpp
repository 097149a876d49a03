// Test driver of the Win32 window tests: the common controls and COM on this
// (the UI) thread, as the program's start-up sets them up.
#include <gtest/gtest.h>

#include "app/win32/startup.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!pixmill::win32::InitialiseFramework()) return 2;
  return RUN_ALL_TESTS();
}
