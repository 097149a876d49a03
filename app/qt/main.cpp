// The window program: start-up, the main window and the message loop.
#include <QApplication>

#include "app/qt/main_window.h"
#include "app/qt/startup.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  pixmill::ApplyAppearance(app);
  pixmill::RegisterExitRoutine();
  pixmill::MainWindow window;
  window.show();
  app.exec();
  // However the loop ended, a job thread may still use the window and the
  // engine; leave the way the close button does rather than unwinding them.
  pixmill::EndProcess();
}
