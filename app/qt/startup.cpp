#include "app/qt/startup.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QTranslator>
#include <QtGlobal>

#include <cstdio>

#include "app/window_settings.h"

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

namespace {

// Fusion with the gap after a radio's or check box's mark that the
// window's narrow radios were laid out for (Fusion's own cut the last
// letter of 转换为PGM by a pixel).
class WindowStyle : public QProxyStyle {
 public:
  WindowStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    if (metric == PM_RadioButtonLabelSpacing || metric == PM_CheckBoxLabelSpacing) return 4;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

}  // namespace

void ApplyAppearance(QApplication& app) {
  app.setStyle(new WindowStyle);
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

Language StartLanguage(QApplication& app, const std::string& settingsFile) {
  const LanguageChoice choice =
      settingsFile.empty() ? LanguageChoice::System : LoadSettings(settingsFile).run.language;
  const Language language = ChosenLanguage(choice, QLocale::system().name().toStdString());
  SetLanguage(language);
  // The file dialog's dates and sizes in the window's language too.
  QLocale::setDefault(QLocale(QString::fromLatin1(LocaleOf(language))));
  // Qt's English is its own, without a translation file.
  if (language != Language::English) LoadQtTranslations(app, LocaleOf(language));
  return language;
}

}  // namespace pixmill
