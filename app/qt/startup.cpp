#include "app/qt/startup.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QStyleFactory>
#include <QTranslator>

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

}  // namespace pixmill
