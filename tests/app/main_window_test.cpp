/*
 * Drives a real main window through its controls' object names and checks what a user would see.
 * The fixture supplies the window and stands in for the outside world: chosenFile and chosenFolder
 * answer the dialogs, while messages, endRequests and recorder collect what the window did.
 * Conversions run on worker threads, so job tests pump the event loop with qWaitFor and use atomic
 * flags to hold a conversion at a known point. The last test needs the process itself to end, so
 * it runs a separate window in a death test child.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QTimer>
#include <QMouseEvent>
#include <QRadioButton>
#include <QSlider>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "app/file_selection.h"
#include "app/qt/skin.h"
#include "app/qt/startup.h"
#include "app/qt/widgets.h"
#include "engine/temp_registry.h"
#include "window_fixture.h"

namespace pixmill {

// GoogleTest finds this by argument-dependent lookup, so it stands outside the unnamed namespace.
// A failing Layout case is then reported with its control's name instead of the row's raw bytes.
void PrintTo(const ControlRow& row, std::ostream* os) { *os << row.name; }

namespace {

using test::WindowTest;

// The QAbstractButton cast covers push, image, radio and check buttons alike. Any other widget
// gives an empty string, so a caption expected on such a control fails the comparison.
QString TextOf(const QWidget* w) {
  if (auto* label = qobject_cast<const QLabel*>(w)) return label->text();
  if (auto* button = qobject_cast<const QAbstractButton*>(w)) return button->text();
  if (auto* group = qobject_cast<const QGroupBox*>(w)) return group->title();
  if (auto* edit = qobject_cast<const QLineEdit*>(w)) return edit->text();
  return {};
}

// The widget class each kind of the window's table is built as.
const char* QtClassOf(ControlKind kind) {
  // There is no default label, so compilers that check enum switches can point out a kind left out
  // here. The empty string after the switch matches no Qt class name, which makes such a kind fail
  // at run time too.
  switch (kind) {
    case ControlKind::TitleLabel: return "pixmill::TitleLabel";
    case ControlKind::TitleButton: return "pixmill::ImageButton";
    case ControlKind::Panel:
    case ControlKind::NoticePanel: return "pixmill::FramePanel";
    case ControlKind::ListBox: return "QListWidget";
    case ControlKind::Group: return "pixmill::GroupBox";
    case ControlKind::PushButton: return "pixmill::SkinButton";
    case ControlKind::Label:
    case ControlKind::NoticeLabel: return "QLabel";
    case ControlKind::LinesLabel:
    case ControlKind::NoticeLinesLabel: return "pixmill::LinesLabel";
    case ControlKind::Edit: return "QLineEdit";
    case ControlKind::Radio: return "QRadioButton";
    case ControlKind::Check: return "QCheckBox";
    case ControlKind::Slider: return "QSlider";
    case ControlKind::Progress: return "QProgressBar";
  }
  return "";
}

// Each row of the window's table becomes a test of its own with a fresh window, so one misplaced
// control does not hide the results of the others.
class Layout : public WindowTest, public ::testing::WithParamInterface<ControlRow> {};

TEST_P(Layout, ControlHasItsKindPlaceAndInitialText) {
  const ControlRow& c = GetParam();
  QWidget* w = Find(c.name);
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(w->metaObject()->className(), QtClassOf(c.kind));
  // A nested row is tied to its parent by object name. A row whose parent is Window must hang
  // directly on the window, with no container in between.
  if (c.parent != ControlId::Window) {
    ASSERT_NE(w->parentWidget(), nullptr);
    EXPECT_EQ(w->parentWidget()->objectName(), QString::fromUtf8(ControlOf(c.parent).name));
  } else {
    EXPECT_EQ(w->parentWidget(), &window);
  }
  // geometry() is relative to the parent widget, so a row's place is in its parent's coordinates,
  // not the window's.
  EXPECT_EQ(w->geometry(), QRect(c.place.x, c.place.y, c.place.width, c.place.height));
  if (const std::string caption = ControlCaption(c); !caption.empty()) {
    EXPECT_EQ(TextOf(w), DisplayText(caption.c_str()));
  }
  // isHidden() tells a widget's own state. isVisible() would also be false for a control that
  // merely sits in a hidden panel, and would contradict its row.
  EXPECT_EQ(!w->isHidden(), !c.hidden);
  EXPECT_TRUE(w->isEnabled());
}

// WindowControls() is called twice, so both calls must give iterators into one container. Tests
// are named by index because GoogleTest takes only ASCII letters, digits and underscores in these
// names, and the controls' names are mostly Chinese.
INSTANTIATE_TEST_SUITE_P(EveryControl, Layout, ::testing::ValuesIn(WindowControls().begin(), WindowControls().end()),
                         [](const auto& info) { return "control_" + std::to_string(info.index); });

// Where two siblings overlap, the earlier row lies over the later: the
// minimize button's right edge shows over the close button's left one.
TEST_F(WindowTest, EarlierSiblingLiesOverTheLater) {
  // The probe is the close button's first column, one pixel below its top. The minimize button has
  // to reach over that column for the test to mean anything, so moving either button in the table
  // can break it.
  const LayoutPlace close = ControlOf(ControlId::CloseButton).place;
  EXPECT_EQ(window.childAt(close.x, close.y + 1), Find(ControlOf(ControlId::MinimizeButton).name));
}

TEST_F(WindowTest, WindowHasItsCaptionSizeShapeAndIcon) {
  EXPECT_EQ(window.windowTitle(), QString::fromUtf8("Pixmill V 1.1.0"));
  EXPECT_EQ(window.size(), QSize(647, 391));
  EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
  // Opacity is compared in 255ths: 234 / 255 is about 0.918, and rounding absorbs the floating
  // point error of the way back.
  EXPECT_EQ(qRound(window.windowOpacity() * 255), 234);

  // The window is 647 by 391, so its last pixel is (646, 390). The corners are cut: (0, 0) and (1,
  // 1) are outside but (4, 4) is inside, and (645, 389) and (642, 386) mirror that at the opposite
  // corner. (8, -1) and (647, 195) lie one pixel beyond the edges.
  const QRegion mask = window.mask();
  for (const QPoint inside : {QPoint(323, 195), QPoint(0, 195), QPoint(323, 0), QPoint(646, 195),
                              QPoint(323, 390), QPoint(4, 4), QPoint(642, 386)})
    EXPECT_TRUE(mask.contains(inside)) << inside.x() << "," << inside.y();
  for (const QPoint corner : {QPoint(0, 0), QPoint(1, 1), QPoint(646, 0), QPoint(0, 390),
                              QPoint(645, 389), QPoint(8, -1), QPoint(647, 195)})
    EXPECT_FALSE(mask.contains(corner)) << corner.x() << "," << corner.y();

  const QList<QSize> sizes = window.windowIcon().availableSizes();
  for (const int edge : {16, 32, 48, 64}) EXPECT_TRUE(sizes.contains(QSize(edge, edge))) << edge;
}

TEST_F(WindowTest, OptionControlsStartAsLaidOut) {
  EXPECT_TRUE(Find<QRadioButton>("转换为JPG")->isChecked());
  // Counting the checked radios shows that JPG is the sole choice in its group; the check above
  // would pass with a second one checked.
  int checked = 0;
  for (QRadioButton* radio : Find("格式选择")->findChildren<QRadioButton*>()) checked += radio->isChecked();
  EXPECT_EQ(checked, 1);
  EXPECT_TRUE(Find<QCheckBox>("转换为彩色")->isChecked());
  EXPECT_TRUE(Find<QCheckBox>("优化编码")->isChecked());
  auto* quality = Find<QSlider>("品质条");
  auto* smoothing = Find<QSlider>("柔化条");
  EXPECT_EQ(std::tuple(quality->minimum(), quality->maximum(), quality->value()), std::tuple(1, 100, 75));
  EXPECT_EQ(std::tuple(smoothing->minimum(), smoothing->maximum(), smoothing->value()),
            std::tuple(0, 100, 0));
  EXPECT_EQ(Find<QListWidget>("文件列表")->count(), 0);

  // findChild searches the whole object tree, so finding the component says nothing about where it
  // hangs. The parent check below settles that.
  auto* dialog = window.findChild<OpenFileDialogComponent*>(QString::fromUtf8("通用对话框1"));
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->Filter(), QString::fromUtf8("图片文件(*.*)"));
  EXPECT_EQ(dialog->parent(), Find("批量转换"));
}

class OtherFormatRadio : public WindowTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(OtherFormatRadio, DisablesTheJpegOptionsUntilJpgIsClickedAgain) {
  auto* options = Find<QGroupBox>("质量选择");
  // Both values are moved away from their starting state (checked, 75). Had the options been reset
  // rather than just disabled and enabled again, the last checks would see the old defaults.
  Find<QCheckBox>("优化编码")->setChecked(false);
  Find<QSlider>("品质条")->setValue(33);

  Click(GetParam());
  EXPECT_FALSE(options->isEnabled());
  EXPECT_TRUE(Find<QRadioButton>(GetParam())->isChecked());
  EXPECT_FALSE(Find<QRadioButton>("转换为JPG")->isChecked());
  Click("转换为JPG");
  EXPECT_TRUE(options->isEnabled());

  EXPECT_TRUE(Find<QCheckBox>("转换为彩色")->isChecked());
  EXPECT_FALSE(Find<QCheckBox>("优化编码")->isChecked());
  EXPECT_EQ(Find<QSlider>("品质条")->value(), 33);
}

INSTANTIATE_TEST_SUITE_P(NineRadios, OtherFormatRadio,
                         ::testing::Values("转换为BMP", "转换为PBM", "转换为PCX", "转换为PGM",
                                           "转换为PIC", "转换为PNG", "转换为PPM", "转换为SGI",
                                           "转换为TIF"),
                         [](const auto& info) { return "radio_" + std::to_string(info.index); });

TEST_F(WindowTest, SliderLabelsFollowKeyboardAndPageSteps) {
  // Home comes first so that the steps start from a known value: 1, then one page step of 10 gives
  // 11. The smoothing slider goes to its end at 100 and one single step back to 99.
  auto* quality = Find<QSlider>("品质条");
  auto* smoothing = Find<QSlider>("柔化条");
  QTest::keyClick(quality, Qt::Key_Home);
  EXPECT_EQ(Find<QLabel>("质量标签")->text(), QString::fromUtf8("1 度"));
  QTest::keyClick(quality, Qt::Key_PageUp);
  EXPECT_EQ(Find<QLabel>("质量标签")->text(), QString::fromUtf8("11 度"));
  QTest::keyClick(smoothing, Qt::Key_End);
  EXPECT_EQ(Find<QLabel>("柔化标签")->text(), QString::fromUtf8("100 度"));
  QTest::keyClick(smoothing, Qt::Key_Left);
  EXPECT_EQ(Find<QLabel>("柔化标签")->text(), QString::fromUtf8("99 度"));
}

TEST_F(WindowTest, CloseAsksToEndAndMinimizeMinimizes) {
  Click("控件_图形按钮_最小化");
  EXPECT_TRUE(window.isMinimized());
  EXPECT_EQ(endRequests, 0);
  // The window is restored before the close button is clicked. It has to outlive that first
  // request, since the fixture just counts it and the test goes on to close the window a second
  // way.
  window.showNormal();
  Click("控件_图形按钮_关闭");
  EXPECT_EQ(endRequests, 1);
  window.close();  // the window manager's close ends the program too
  EXPECT_EQ(endRequests, 2);
}

TEST_F(WindowTest, DraggingTheTitleLineMovesTheWindow) {
  QWidget* title = Find("透明标签7");
  const QPoint start = window.pos();
  const QPoint grab(20, 8);
  // The global point is taken once, before anything moves. Later events add their offset to it, as
  // a real cursor would, so the window's own movement does not feed back into the drag.
  const QPoint global = title->mapToGlobal(grab);
  const QPoint delta(40, 25);
  // One event at a time: Qt 6 events of one device share their point state.
  const auto send = [&](QEvent::Type type, QPoint offset, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent event(type, grab + offset, global + offset, button, held, {});
    QApplication::sendEvent(title, &event);
  };
  // Qt's convention for the last two arguments: a press names its button and counts it as held, a
  // move names none but keeps it held, and a release names it with nothing held any more.
  send(QEvent::MouseButtonPress, {}, Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseMove, delta, Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, delta, Qt::LeftButton, Qt::NoButton);
  // The position is polled because a window move may take effect only once events have been
  // processed.
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.pos() == start + delta; }, 2000))
      << window.pos().x() << "," << window.pos().y();
}

// Samples one pixel at x = 4, halfway down: for the 27 by 18 minimize button that is (4, 9). The
// picture must be at least five pixels wide.
QRgb FillPixel(const QPixmap& pixmap) {
  const QImage image = pixmap.toImage();
  return image.pixel(4, image.height() / 2);  // clear of glyphs and captions
}

TEST_F(WindowTest, ImageButtonsHaveThreeDistinctStateImagesAndShowThePressedOne) {
  struct ButtonCase {
    const char* name;
    QSize size;
  };
  for (const ButtonCase& c : {ButtonCase{"控件_图形按钮_关闭", QSize(44, 18)},
                              ButtonCase{"控件_图形按钮_最小化", QSize(27, 18)},
                              ButtonCase{"格式转换", QSize(98, 25)},
                              ButtonCase{"查找单个文件", QSize(98, 25)},
                              ButtonCase{"查找文件", QSize(98, 25)}}) {
    SCOPED_TRACE(c.name);
    auto* button = Find<ImageButton>(c.name);
    ASSERT_NE(button, nullptr);
    const StateImages& images = button->Images();
    for (const QPixmap* image : {&images.normal, &images.hover, &images.pressed})
      EXPECT_EQ(image->size(), c.size);
    EXPECT_NE(FillPixel(images.normal), FillPixel(images.hover));
    EXPECT_NE(FillPixel(images.normal), FillPixel(images.pressed));
    EXPECT_NE(FillPixel(images.hover), FillPixel(images.pressed));

    // setDown changes how the button is drawn without emitting clicked, so no dialog opens and no
    // job starts while the pictures are compared.
    button->setDown(true);
    EXPECT_EQ(FillPixel(button->grab()), FillPixel(images.pressed));
    button->setDown(false);
    EXPECT_EQ(FillPixel(button->grab()), FillPixel(images.normal));
  }
}

TEST_F(WindowTest, BusyStateWhileAJobRunsAndItemsAddedMeanwhileAreConverted) {
  // The hold must be in place before the click; otherwise the conversion could finish before the
  // busy state is looked at.
  HoldFirstConversion();
  window.AppendItem("/pics/a.bmp");
  Click("转换为BMP");
  Click("格式转换");
  // Disabled by the click itself, before the job got to the UI thread.
  EXPECT_FALSE(Find("格式转换")->isEnabled());
  EXPECT_TRUE(Find("外形框1")->isHidden());

  // Two waits, because the conversion starts on a worker while the panel is shown by the UI
  // thread. qWaitFor runs the event loop, without which the panel would not appear.
  ASSERT_TRUE(QTest::qWaitFor([&] { return inJob.load(); }, 10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Find("外形框1")->isHidden(); }, 10000));
  EXPECT_FALSE(Find("查找文件")->isEnabled());
  EXPECT_FALSE(Find("格式转换")->isEnabled());
  EXPECT_TRUE(Find("查找单个文件")->isEnabled());
  // Added while the first file is still held, so the running job has to pick up a list that grew
  // after it started.
  chosenFile = "/later/b.PNG";
  Click("查找单个文件");
  release = true;

  ASSERT_TRUE(WaitForJobEnd());
  EXPECT_TRUE(Find("外形框1")->isHidden());
  EXPECT_TRUE(Find("查找文件")->isEnabled());
  EXPECT_TRUE(Find("格式转换")->isEnabled());
  EXPECT_TRUE(window.isEnabled());
  const auto calls = recorder.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].source, "/later/b.PNG");
  // The source's own extension is replaced whatever its case: b.PNG becomes b.Bmp.
  EXPECT_EQ(calls[1].target, OutputFolder() + "b.Bmp");
  EXPECT_TRUE(messages.empty());
}

TEST_F(WindowTest, ParallelJpegJobReadsTheSliderAtEachFilesStartAndTheBoxesOnce) {
  // Every conversion is held until released, so the first `workers` files
  // have started (and read the slider) before it moves, and all the others
  // start after it.
  std::atomic<int> entered{0};
  // Runs on the worker threads, hence the atomic counter. It counts before it waits, so `entered`
  // tells how many files are in progress at once.
  recorder.during = [&](int) {
    ++entered;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  // This must stay above kWorkers, or no file would be left to start after the slider moves.
  constexpr int kFiles = 12;
  for (int i = 0; i < kFiles; ++i) window.AppendItem("/pics/" + std::to_string(i) + ".bmp");
  Find<QCheckBox>("转换为彩色")->setChecked(false);
  Click("格式转换");
  ASSERT_TRUE(QTest::qWaitFor([&] { return entered == kWorkers; }, 10000));
  // A surplus worker would need a moment to show up, so the count is looked at again after a short
  // wait.
  QTest::qWait(50);
  EXPECT_EQ(entered, kWorkers) << "never more workers than asked for";
  QTest::keyClick(Find("品质条"), Qt::Key_End);
  Find<QCheckBox>("转换为彩色")->setChecked(true);  // read once, at the start
  release = true;
  ASSERT_TRUE(WaitForJobEnd());
  const auto calls = recorder.Calls();
  ASSERT_EQ(calls.size(), static_cast<std::size_t>(kFiles));
  // This relies on the calls being listed in the order they started. Those below kWorkers began
  // while the slider stood at 75, the rest after End took it to 100. The other fields stay equal
  // although the colour box was checked again in between.
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const int quality = i < static_cast<std::size_t>(kWorkers) ? 75 : 100;
    EXPECT_EQ(test::JpegFields(calls[i].options), (std::vector<int>{1, quality, 1, 0})) << calls[i].source;
  }
}

TEST_F(WindowTest, FileButtonsFillTheListThroughTheWindow) {
  // One byte is no valid JPEG, yet a.jpg is listed and notes.txt is not: files are picked by name,
  // not by content.
  test::WriteFile(dir.File("a.jpg"), {1});
  test::WriteFile(dir.File("notes.txt"), {1});
  chosenFolder = dir.Path();
  Click("查找文件");
  EXPECT_EQ(Find<QLineEdit>("目录")->text(), QString::fromStdString(dir.Path() + "/"));
  auto* list = Find<QListWidget>("文件列表");
  ASSERT_EQ(list->count(), 1);
  EXPECT_EQ(window.ItemText(0), dir.Path() + "/a.jpg");
  // Places past either end of the list give an empty string, so callers need no range check of
  // their own.
  EXPECT_EQ(window.ItemText(1), "");
  EXPECT_EQ(window.ItemText(-1), "");

  chosenFile = "/pics/notes.txt";
  Click("查找单个文件");
  EXPECT_EQ(messages, (std::vector<std::string>{"您选择的图片文件格式暂时不支持! / 提示"}));
  // An empty folder stands for a browser closed without a choice. The list keeps its item, but the
  // folder box is emptied and the user is told.
  chosenFolder = "";
  Click("查找文件");
  EXPECT_EQ(list->count(), 1);
  EXPECT_EQ(Find<QLineEdit>("目录")->text(), QString());
  EXPECT_EQ(messages.back(), "请选择图片目录 / 信息：");
}

// Tab reaches every control a user works with; Enter on a focused push
// button clicks it, and a focused button shows a ring.
TEST_F(WindowTest, KeyboardReachesEveryControlAndEnterClicksTheFocusedButton) {
  // QApplication::focusWidget() is null unless one of the program's windows is active, and the
  // loop below sends its keys to that widget.
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  Find("文件列表")->setFocus();
  std::set<QString> reached;
  // Tab wraps round at the end, so 30 presses may pass a control more than once; the set absorbs
  // repeats. Tab stops at the checked radio of an exclusive group, which is why JPG alone stands
  // for the formats below.
  for (int i = 0; i < 30; ++i) {
    if (QWidget* focused = QApplication::focusWidget()) reached.insert(focused->objectName());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  for (const char* name : {"文件列表", "目录", "查找单个文件", "查找文件", "转换为JPG", "转换为彩色",
                           "优化编码", "品质条", "柔化条", "格式转换"})
    EXPECT_TRUE(reached.count(QString::fromUtf8(name))) << name;

  auto* convert = Find<QAbstractButton>("格式转换");
  const QImage plain = convert->grab().toImage();
  convert->setFocus();
  const QImage focused = convert->grab().toImage();
  EXPECT_NE(plain, focused) << "no focus ring";

  window.AppendItem("/pics/a.bmp");
  QTest::keyClick(convert, Qt::Key_Return);
  ASSERT_TRUE(WaitForJobEnd());
  EXPECT_EQ(recorder.Calls().size(), 1u);
}

// Between runs the list is the user's to edit: Delete and the context menu
// remove the selected items, the menu clears the list or opens an item's
// folder; a path is listed once; the summary line counts what is listed.
TEST_F(WindowTest, ListItemsAreRemovedClearedAndListedOnce) {
  auto* list = Find<QListWidget>("文件列表");
  // The second a.bmp is dropped within one call and b.bmp across calls, leaving a, b, c, d. Rows 1
  // and 3 are therefore b and d, and a and c remain after Delete.
  window.AppendItems({"/pics/a.bmp", "/pics/b.bmp", "/pics/c.bmp", "/pics/a.bmp", "/pics/d.bmp"});
  window.AppendItem("/pics/b.bmp");
  ASSERT_EQ(list->count(), 4);
  EXPECT_EQ(TextOf(Find("透明标签6")), QString::fromUtf8("列表中共 4 个文件"));

  list->item(1)->setSelected(true);
  list->item(3)->setSelected(true);
  QTest::keyClick(list, Qt::Key_Delete);
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(window.ItemText(0), "/pics/a.bmp");
  EXPECT_EQ(window.ItemText(1), "/pics/c.bmp");
  EXPECT_EQ(window.ItemText(2), "");
  EXPECT_EQ(TextOf(Find("透明标签6")), QString::fromUtf8("列表中共 2 个文件"));
  window.AppendItem("/pics/b.bmp");  // removed, so it may come back
  EXPECT_EQ(window.ItemText(2), "/pics/b.bmp");

  // The menu's entries, chosen as a user would, on the item under the cursor.
  const auto choose = [&](const char* entry, int row) {
    // Set before the signal is emitted, because the menu keeps control in its own event loop until
    // an entry is chosen. The timer fires inside that loop; set afterwards, it would come too late
    // to close the menu.
    QTimer::singleShot(50, &window, [this, entry] {
      QMenu* menu = window.findChild<QMenu*>();
      ASSERT_NE(menu, nullptr);
      for (QAction* action : menu->actions())
        if (action->text() == QString::fromUtf8(entry)) {
          menu->setActiveAction(action);
          QTest::keyClick(menu, Qt::Key_Return);
        }
    });
    emit list->customContextMenuRequested(list->visualItemRect(list->item(row)).center());
  };
  choose("打开文件所在的文件夹", 1);
  EXPECT_EQ(launch.Wait(std::chrono::seconds(1)), std::optional<std::string>("/pics/"));
  choose("清空列表", 0);
  EXPECT_EQ(list->count(), 0);
  EXPECT_EQ(window.ItemCount(), 0);
  // An empty list brings back the opening line instead of a count of zero.
  EXPECT_EQ(TextOf(Find("透明标签6")), QString::fromUtf8("十三种格式, 一键批量转换"));
}

// A running job reads the list by place, so nothing is removed meanwhile;
// its counts stay on the summary line until the list changes.
TEST_F(WindowTest, TheListStaysWhileAJobRunsAndItsCountsUntilTheListChanges) {
  auto* list = Find<QListWidget>("文件列表");
  HoldFirstConversion();
  window.AppendItems({"/pics/a.bmp", "/pics/b.bmp"});
  Click("格式转换");
  ASSERT_TRUE(QTest::qWaitFor([&] { return inJob.load(); }, 10000));
  // The same selection and key that remove rows between runs must do nothing here. The first
  // conversion is still held, so the job is certain to be running.
  list->item(0)->setSelected(true);
  QTest::keyClick(list, Qt::Key_Delete);
  EXPECT_EQ(list->count(), 2);
  release = true;
  ASSERT_TRUE(WaitForJobEnd());
  // The totals may reach the line a little after the job has ended, so the text is waited for
  // rather than read once.
  ASSERT_TRUE(QTest::qWaitFor([&] { return TextOf(Find("透明标签6")).startsWith(QString::fromUtf8("成功 2 个")); }, 10000));
  window.AppendItem("/pics/c.bmp");
  EXPECT_EQ(TextOf(Find("透明标签6")), QString::fromUtf8("列表中共 3 个文件"));
  EXPECT_TRUE(Find("透明标签6")->toolTip().isEmpty());
}

// What the user chose comes back at the next start: the format, the JPEG
// options and where both dialogs were last; written when a run starts and
// when the window closes. A corrupt or missing file gives the defaults.
TEST_F(WindowTest, SettingsOutliveTheWindowAndACorruptFileGivesTheDefaults) {
  WindowServices services = Services();
  // The test makes no config/pixmill folder, so saving has to create the missing directories
  // itself.
  services.settingsFile = dir.File("config/pixmill/pixmill.ini");
  {
    MainWindow first(services);
    first.findChild<QAbstractButton*>(QString::fromUtf8("转换为TIF"))->click();
    // Choosing TIF has disabled these options, but setValue and setChecked still work on disabled
    // widgets. Their values must be saved although the chosen format has no use for them.
    first.findChild<QSlider*>(QString::fromUtf8("品质条"))->setValue(40);
    first.findChild<QSlider*>(QString::fromUtf8("柔化条"))->setValue(15);
    first.findChild<QCheckBox*>(QString::fromUtf8("转换为彩色"))->setChecked(false);
    chosenFolder = dir.Path();
    first.findChild<QAbstractButton*>(QString::fromUtf8("查找文件"))->click();
    chosenFile = "/pics/holiday/a.jpg";
    first.findChild<QAbstractButton*>(QString::fromUtf8("查找单个文件"))->click();
    first.findChild<QAbstractButton*>(QString::fromUtf8("控件_图形按钮_关闭"))->click();
  }
  EXPECT_EQ(endRequests, 1);

  // Built after the first window is gone, from the same services, so the settings file is what
  // carries the choices over.
  MainWindow second(services);
  EXPECT_TRUE(second.findChild<QRadioButton*>(QString::fromUtf8("转换为TIF"))->isChecked());
  EXPECT_FALSE(second.findChild<QGroupBox*>(QString::fromUtf8("质量选择"))->isEnabled());
  EXPECT_EQ(second.findChild<QSlider*>(QString::fromUtf8("品质条"))->value(), 40);
  EXPECT_EQ(second.findChild<QLabel*>(QString::fromUtf8("质量标签"))->text(), QString::fromUtf8("40 度"));
  EXPECT_EQ(second.findChild<QSlider*>(QString::fromUtf8("柔化条"))->value(), 15);
  EXPECT_FALSE(second.findChild<QCheckBox*>(QString::fromUtf8("转换为彩色"))->isChecked());
  EXPECT_TRUE(second.findChild<QCheckBox*>(QString::fromUtf8("优化编码"))->isChecked());
  // These clicks show where each dialog opens, not what it returns: the browser at the folder
  // chosen last, the file dialog at the folder of the last file, /pics/holiday/a.jpg giving
  // /pics/holiday/.
  chosenFolder = "";
  second.findChild<QAbstractButton*>(QString::fromUtf8("查找文件"))->click();
  EXPECT_EQ(browseFolder, dir.Path());
  second.findChild<QAbstractButton*>(QString::fromUtf8("查找单个文件"))->click();
  EXPECT_EQ(fileDialogFolder, "/pics/holiday/");

  // The first text is binary and holds zero bytes, so its length of 10 is given; a plain literal
  // would end at the first zero. The second has the right form but unusable values, such as a
  // quality of 400 where the slider ends at 100.
  for (const std::string& corrupt : {std::string("\x89PNG\r\n\x1a\n\0\0", 10),
                                     std::string("[Pixmill]\nformat=gif\nquality=400\ncolour=yes\n")}) {
    test::WriteFile(services.settingsFile, test::Bytes(corrupt.begin(), corrupt.end()));
    MainWindow third(services);
    EXPECT_EQ(third.CurrentSettings(), WindowSettings{}) << corrupt;
  }
}

// Three sources with one output name: the two whose outputs the last one
// replaced get their own mark and say by which file; the line counts them.
TEST_F(WindowTest, OutputsReplacedByALaterItemHaveTheirOwnMarkAndCount) {
  // As BMP the first three all become the same file name, so the .png in row 2 is the one that
  // remains. With other.png that makes two successes and two replaced outputs.
  window.AppendItems({"/pics/合影.JPG", "/pics/合影.jpg", "/pics/合影.png", "/pics/other.png"});
  Click("转换为BMP");
  Click("格式转换");
  ASSERT_TRUE(WaitForJobEnd());
  auto* list = Find<QListWidget>("文件列表");
  // QIcon has no equality operator, so icons are compared by the pixels they draw at size 16.
  const QImage replaced = ReplacedMark().pixmap(16).toImage();
  for (int row : {0, 1}) {
    EXPECT_EQ(list->item(row)->toolTip(), QString::fromUtf8("已被同名文件覆盖: 合影.png")) << row;
    EXPECT_EQ(list->item(row)->icon().pixmap(16).toImage(), replaced) << row;
  }
  for (int row : {2, 3}) {
    EXPECT_EQ(list->item(row)->toolTip(), QString::fromUtf8("转换成功")) << row;
    EXPECT_EQ(list->item(row)->icon().pixmap(16).toImage(), ConvertedMark().pixmap(16).toImage()) << row;
  }
  EXPECT_TRUE(TextOf(Find("透明标签6")).startsWith(QString::fromUtf8("成功 2 个, 被覆盖 2 个, 失败 0 个")));
}

TEST_F(WindowTest, PathBytesThatAreNotUtf8SurviveTheListAndTheFolderBox) {
  // Decoding these bytes as UTF-8 would put replacement characters in their place, and the path
  // would no longer name the file. The window must therefore hand back the original bytes, not the
  // text it displays.
  const std::string gbkPath = "/pics/\xD5\xD5\xC6\xAC.jpg";  // 照片 in GBK
  window.AppendItem(gbkPath);
  EXPECT_EQ(window.ItemText(0), gbkPath);
  window.SetFolderText("/\xB1\xA3\xB4\xE6/");
  EXPECT_EQ(window.FolderText(), "/\xB1\xA3\xB4\xE6/");
  // Text typed by the user has to win over the bytes set from code before; otherwise the earlier
  // folder would come back.
  Find<QLineEdit>("目录")->setText(QStringLiteral("/typed/"));
  EXPECT_EQ(window.FolderText(), "/typed/");
}

TEST(ExitRoutine, FreesTheBrowseFolderText) {
  // At 20 characters the text is longer than the 15 that libstdc++ stores inside the string, so it
  // sits on the heap there. clear() would keep that buffer; the capacity check wants it given
  // back.
  BrowseFolderText = "/some/initial/folder";
  RunExitRoutine();
  EXPECT_TRUE(BrowseFolderText.empty());
  EXPECT_EQ(BrowseFolderText.capacity(), std::string().capacity());
}

// The child of the death test: a window whose BMP job is stuck inside the
// engine with a registered work file when the close button is clicked.
[[noreturn]] void CloseDuringAJob(const std::string& workFile) {
  std::atomic<bool> inJob = false;
  WindowServices services = DefaultWindowServices();
  // Starts from the default services instead of the fixture's, whose end request merely counts.
  // Here the close button must really end the process.
  services.job.outputFolder =
      FixedOutputFolder(std::filesystem::path(workFile).parent_path().string() + "/");
  services.job.openFolder = [](const std::string&) {};
  services.job.convert = [&](const ConversionRequest&) -> ConversionResult {
    // The temporary stream is closed at the end of this statement, so the file is on disk before
    // it is registered. inJob is set last, which lets the waiting thread rely on both.
    std::ofstream(workFile) << "partial";
    RegisterTempFile(workFile);
    inJob = true;
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  };
  MainWindow window(services);
  window.show();
  window.AppendItem("/pics/a.bmp");
  QTest::mouseClick(window.findChild<QAbstractButton*>(QString::fromUtf8("转换为BMP")), Qt::LeftButton);
  QTest::mouseClick(window.findChild<QAbstractButton*>(QString::fromUtf8("格式转换")), Qt::LeftButton);
  // Each failure has its own exit code: 3 if the job did not start, 4 if the work file is missing,
  // 5 if the close click returned. _Exit runs no destructors, so the child does not hang on the
  // worker that loops forever.
  if (!QTest::qWaitFor([&] { return inJob.load(); }, 10000)) std::_Exit(3);
  if (!test::Exists(workFile)) std::_Exit(4);
  QTest::mouseClick(window.findChild<QAbstractButton*>(QString::fromUtf8("控件_图形按钮_关闭")),
                    Qt::LeftButton);
  std::_Exit(5);  // close returned
}

// GoogleTest runs suites whose names end in DeathTest before the others, so the child is started
// before other tests have created threads.
TEST(WindowCloseDeathTest, EndsTheProcessWithCodeZeroWhileAJobRunsAndRemovesItsWorkFile) {
  // The child re-runs this test; it must write where the parent looks.
  constexpr char kProbe[] = "PIXMILL_CLOSE_TEST_FILE";
  // The path contains the process id, which differs in the child. The parent therefore picks it
  // once and passes it on in the environment; the child finds the variable set and leaves it
  // alone.
  if (!std::getenv(kProbe)) {
    const std::string path = std::filesystem::temp_directory_path().string() +
                             "/pixmill-close-" + std::to_string(::getpid()) + ".tmp";
    setenv(kProbe, path.c_str(), 1);
  }
  const std::string workFile = std::getenv(kProbe);
  // The call runs in the child alone. The parent waits for its exit code and goes on to look for
  // the file.
  EXPECT_EXIT(CloseDuringAJob(workFile), ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(test::Exists(workFile));
  // Clears up if the check above failed; removing a file that is already gone is no error.
  // Unsetting the variable lets a repeated run in this process choose its path afresh.
  std::filesystem::remove(workFile);
  unsetenv(kProbe);
}

}  // namespace
}  // namespace pixmill
