// The window's own job, through the real MainWindow as its host, timed from
// the click on 格式转换 to the end of the run (the moment the folder would be
// opened). Runs offscreen.
//   window_job_bench FORMAT OUTPUT_DIR PATH...
// FORMAT is a -f name of pixmill-convert (png, jpg, ...), or "list" to
// only list the paths. Each PATH, file
// or folder, is added as a drop adds it, timed as "list=<seconds>". Prints
// "list=<seconds> items=<n> wall=<seconds> <the summary line's tooltip>".
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/qt/main_window.h"
#include "app/qt/startup.h"

namespace {

using namespace pixmill;

const OutputFormat* RowNamed(const std::string& name) {
  for (const OutputFormat& row : OutputFormats())
    if (name == row.cliName) return &row;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: window_job_bench FORMAT OUTPUT_DIR FILE...\n");
    return 2;
  }
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ApplyAppearance(app);
  const bool listOnly = std::string(argv[1]) == "list";
  const OutputFormat* row = listOnly ? &OutputFormats()[0] : RowNamed(argv[1]);
  if (!row) return 2;

  QElapsedTimer clock;
  double seconds = 0;
  WindowServices services = DefaultWindowServices();
  services.job.outputFolder = FixedOutputFolder(std::string(argv[2]) + "/");
  services.job.openFolder = [&](const std::string&) {
    seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    // exit(), not quit(): quit() asks the window, whose close would end the process.
    QMetaObject::invokeMethod(&app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  };
  services.endProcess = [] {};
  MainWindow window(services);
  window.show();
  QElapsedTimer listing;
  listing.start();
  window.AddStartPaths(std::vector<std::string>(argv + 3, argv + argc));
  QCoreApplication::processEvents();  // the list's own layout and painting
  const double listSeconds = static_cast<double>(listing.nsecsElapsed()) / 1e9;
  if (listOnly) {
    std::printf("list=%.4f items=%d\n", listSeconds, window.ItemCount());
    return 0;
  }
  window.findChild<QAbstractButton*>(QString::fromUtf8(row->radioCaption))->click();
  clock.start();
  window.findChild<QAbstractButton*>(QString::fromUtf8("格式转换"))->click();
  app.exec();
  const QString summary = window.findChild<QWidget*>(QString::fromUtf8("透明标签6"))->toolTip();
  std::printf("list=%.4f items=%d wall=%.4f %s\n", listSeconds, window.ItemCount(), seconds,
              summary.toUtf8().constData());
  // The job thread may still be returning from its last call.
  EndProcess();
}
