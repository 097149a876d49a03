/*
 * Sets up a Qt program's look, Qt's own translations and its end when the X display is lost. The
 * first two need a constructed QApplication; the last hooks Qt's message log and keeps the earlier
 * handler in a static pointer, so that messages still reach it.
 */
#include "app/qt/startup.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QStyleFactory>
#include <QTranslator>
#include <QtGlobal>

#include <cstdio>

namespace pixmill {

namespace {

QtMessageHandler previousHandler = nullptr;

void WatchForLostDisplay(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // Passed on first, since the process may end below and the message would be lost.
  if (previousHandler) {
    previousHandler(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
  }
  // Qt's words just before its exit(1) on a broken X connection.
  if (type == QtWarningMsg && message.startsWith(QLatin1String("The X11 connection broke")))
    EndProcessWithStatus(1);
}

}  // namespace

// Call it once: a second call would store this handler as its own predecessor, and it would call
// itself without end.
void EndWhenTheDisplayIsLost() { previousHandler = qInstallMessageHandler(WatchForLostDisplay); }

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

}  // namespace pixmill
