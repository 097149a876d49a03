// The window program: start-up, the main window and the message loop.
#include <QApplication>

#include "app/qt/main_window.h"
#include "app/qt/startup.h"
#include "app/version.h"
#include "engine/temp_registry.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
  pixmill::GuardTemporaryFiles();  // before any thread starts
  QApplication app(argc, argv);  // takes Qt's own options out of argv
  // Lets the desktop match the window to its menu entry and icon.
  QGuiApplication::setDesktopFileName(QStringLiteral(PIXMILL_APP_ID));
  pixmill::ApplyAppearance(app);
  pixmill::StartLanguage(app, pixmill::DefaultSettingsFile());
  pixmill::RegisterExitRoutine();
  pixmill::EndWhenTheDisplayIsLost();
  pixmill::MainWindow window;
  window.show();
  // Files and folders an "open with" passed, as bytes.
  window.AddStartPaths(std::vector<std::string>(argv + 1, argv + argc));
  app.exec();
  // However the loop ended, a job thread may still use the window and the
  // engine; leave the way the close button does rather than unwinding them.
  pixmill::EndProcess();
}
