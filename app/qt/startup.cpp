#include "app/qt/startup.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QStyleFactory>
#include <QTranslator>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "app/file_selection.h"
#include "engine/temp_registry.h"

namespace pixmill {

void ApplyAppearance(QApplication& app) {
  app.setStyle(QStyleFactory::create("Fusion"));
  QFont font("WenQuanYi Micro Hei");
  font.setPixelSize(12);
  app.setFont(font);
}

bool LoadQtTranslations(QApplication& app, const char* locale) {
  const QLocale wanted = locale ? QLocale(QString::fromLatin1(locale)) : QLocale::system();
  // Owned by the application, which keeps it installed until it ends.
  auto* translator = new QTranslator(&app);
  if (!translator->load(wanted, QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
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

}  // namespace pixmill
