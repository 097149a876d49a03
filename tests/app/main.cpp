// Test driver: one QApplication for every window test.
#include <QApplication>

#include <gtest/gtest.h>

#include "app/qt/startup.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // A death test re-runs this binary; the window's close ends the process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  pixmill::ApplyAppearance(app);
  return RUN_ALL_TESTS();
}
