// The Qt window and its options dialog in each language: every caption is
// the catalogue's and fits its control, and the language chosen in the
// options dialog is the one the next start speaks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include "app/qt/options_dialog.h"
#include "app/qt/startup.h"
#include "app/qt/widgets.h"
#include "app/window_settings.h"
#include "window_fixture.h"

namespace pixmill {
namespace {

QString Utf8(const std::string& text) { return QString::fromStdString(text); }

const char* NameOf(Language language) { return language == Language::Chinese ? "Chinese" : "English"; }

// Speaks the test's language before the window is made, the reference after.
class LanguageFirst {
 public:
  explicit LanguageFirst(Language language) { SetLanguage(language); }
  ~LanguageFirst() { SetLanguage(Language::Chinese); }
};

// The width a widget's text needs beside its mark, frame or margins; 0 for
// one that shows none.
int NeededWidth(const QWidget* w) {
  const QFontMetrics metrics = w->fontMetrics();
  const auto widest = [&](const QString& text) {
    int width = 0;
    // Where the last glyph's ink ends: the blank after it may be cut.
    for (const QString& line : text.split(QLatin1Char('\n')))
      if (!line.isEmpty()) width = std::max(width, metrics.tightBoundingRect(line).right() + 1);
    return width;
  };
  // A mark's caption is drawn from the style's contents rectangle to the right edge.
  const auto besideMark = [&](const QAbstractButton* button, QStyle::SubElement contents) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const QRect room = button->style()->subElementRect(contents, &option, button);
    return room.left() + widest(button->text());
  };
  if (auto* radio = qobject_cast<const QRadioButton*>(w)) return besideMark(radio, QStyle::SE_RadioButtonContents);
  if (auto* check = qobject_cast<const QCheckBox*>(w)) return besideMark(check, QStyle::SE_CheckBoxContents);
  if (auto* group = qobject_cast<const GroupBox*>(w)) return group->CaptionRect().right() + 1;
  // Fusion indents a group's title and pads a push button's text.
  if (auto* group = qobject_cast<const QGroupBox*>(w)) return widest(group->title()) + 16;
  if (auto* button = qobject_cast<const QPushButton*>(w)) return widest(button->text()) + 12;
  if (auto* skin = qobject_cast<const SkinButton*>(w)) return widest(skin->text()) + 8;
  if (auto* label = qobject_cast<const QLabel*>(w)) return widest(label->text());
  return 0;
}

QString TextOf(const QWidget* w) {
  if (auto* label = qobject_cast<const QLabel*>(w)) return label->text();
  if (auto* button = qobject_cast<const QAbstractButton*>(w)) return button->text();
  if (auto* group = qobject_cast<const QGroupBox*>(w)) return group->title();
  return {};
}

class WindowInLanguage : public ::testing::WithParamInterface<Language>, public LanguageFirst, public test::WindowTest {
 protected:
  WindowInLanguage() : LanguageFirst(GetParam()) {}
};

TEST_P(WindowInLanguage, EveryCaptionIsTheCataloguesAndFitsItsControl) {
  for (const ControlRow& row : WindowControls()) {
    const QWidget* w = Find(row.name);
    ASSERT_NE(w, nullptr) << row.name;
    const std::string caption = ControlCaption(row);
    if (row.kind == ControlKind::Edit || caption.empty()) continue;
    EXPECT_EQ(TextOf(w), DisplayText(caption.c_str())) << row.name;
    EXPECT_LE(NeededWidth(w), w->width()) << row.name << ": " << caption;
  }
  EXPECT_EQ(Find("控件_图形按钮_选项")->toolTip(), Utf8(UiText(TextId::OptionsCaption)));
}

TEST_P(WindowInLanguage, TheSummaryLineFitsAfterAdding) {
  // The longest texts the line shows before a run.
  auto* line = Find<QLabel>("透明标签6");
  for (const std::string& text : {ConvertLineText(), ListedCountText(99999)})
    EXPECT_LE(line->fontMetrics().tightBoundingRect(Utf8(text)).right() + 1, line->width()) << text;
  window.AppendItem(dir.File("a.bmp"));
  EXPECT_EQ(line->text(), Utf8(ListedCountText(1)));
}

TEST_P(WindowInLanguage, MessagesAndTooltipsSpeakIt) {
  Click("查找文件");  // no folder chosen in the browser
  EXPECT_EQ(messages, std::vector<std::string>{std::string(UiText(TextId::NoFolder)) + " / " +
                                               UiText(TextId::NoFolderCaption)});
  EXPECT_TRUE(Find("格式转换")->toolTip().startsWith(Utf8(UiText(TextId::SaveTo))));
}

TEST_P(WindowInLanguage, OptionsDialogCaptionsAreTheCataloguesAndFit) {
  OptionsDialog dialog(RunOptions{}, Services(), &window);
  EXPECT_EQ(dialog.windowTitle(), Utf8(UiText(TextId::OptionsCaption)));
  for (const OptionControl& c : OptionsDialogControls()) {
    const QWidget* w = dialog.findChild<QWidget*>(QString::fromUtf8(c.name));
    ASSERT_NE(w, nullptr) << c.name;
    if (c.caption == TextId::None) continue;
    // The 保存文件 choice names the folder really used when not beside the program.
    if (c.name != std::string(option_names::kSaveFolderRadio)) {
      EXPECT_EQ(TextOf(w), Utf8(UiText(c.caption))) << c.name;
    }
    EXPECT_LE(NeededWidth(w), w->width()) << c.name << ": " << TextOf(w).toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, WindowInLanguage, ::testing::ValuesIn(kLanguages),
                         [](const auto& info) { return std::string(NameOf(info.param)); });

// Chooses 英文界面 in the options dialog as a user would, then closes the
// window: the next start speaks English, Qt's own dialogs with it; a
// Chinese choice brings both back.
class LanguageChoiceTest : public test::WindowTest {};

TEST_F(LanguageChoiceTest, TheChosenLanguageIsKeptAcrossStarts) {
  const std::string settings = dir.File("config/pixmill.ini");
  WindowServices services = Services();
  services.settingsFile = settings;
  std::vector<std::string> said;
  services.showMessage = [&](const std::string& text, const std::string&) { said.push_back(text); };
  auto first = std::make_unique<MainWindow>(services);
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    auto* english = dialog->findChild<QRadioButton*>(QStringLiteral("英文界面"));
    ASSERT_NE(english, nullptr);
    QTest::mouseClick(english, Qt::LeftButton, {}, QPoint(8, english->height() / 2));
    QTest::mouseClick(dialog->findChild<QAbstractButton*>(QString::fromUtf8(option_names::kOk)), Qt::LeftButton);
  });
  first->EditOptions();
  EXPECT_EQ(said, std::vector<std::string>{UiText(TextId::LanguageAtNextStart)}) << "said in the old language";
  first->EndRequested();
  first.reset();
  EXPECT_EQ(LoadSettings(settings).run.language, LanguageChoice::English);

  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  const QLocale before;  // StartLanguage sets the default locale too
  EXPECT_EQ(StartLanguage(*app, settings), Language::English);
  EXPECT_EQ(QLocale().language(), QLocale::English);
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
  {
    MainWindow second(Services());
    EXPECT_EQ(second.findChild<QAbstractButton*>(QStringLiteral("格式转换"))->text(), QStringLiteral("Convert"));
  }
  WindowSettings chinese;
  chinese.run.language = LanguageChoice::Chinese;
  ASSERT_TRUE(SaveSettings(settings, chinese));
  EXPECT_EQ(StartLanguage(*app, settings), Language::Chinese);
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消")) << "Qt's own words too";
  for (QTranslator* t : app->findChildren<QTranslator*>()) {
    QCoreApplication::removeTranslator(t);
    delete t;
  }
  QLocale::setDefault(before);
  SetLanguage(Language::Chinese);
}

}  // namespace
}  // namespace pixmill
