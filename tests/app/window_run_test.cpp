// The window during and after a run: the busy panel's progress, the marks
// on the items, the end-of-run line, drops and command-line paths, the
// output folder in use, the group boxes, the dialogs' language and width,
// and the names shown for bytes that are not UTF-8.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTranslator>
#include <QUrl>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "app/file_selection.h"
#include "app/qt/display_name.h"
#include "app/qt/skin.h"
#include "app/qt/startup.h"
#include "app/qt/widgets.h"
#include "codecs/convert.h"
#include "engine/image.h"
#include "window_fixture.h"

namespace pixmill {
namespace {

using test::WindowTest;

QString Utf8(const char* text) { return QString::fromUtf8(text); }

// Delivers a drag-enter and then a drop straight to the target with sendEvent, which returns only
// after each is handled, so the mime data can live on the stack. The paths need not exist on disk.
// The ASSERT leaves only this helper: if the enter is refused, no drop is sent and the calling
// test goes on to its own checks.
void Drop(QWidget& target, const std::vector<std::string>& paths) {
  QMimeData data;
  QList<QUrl> urls;
  for (const std::string& path : paths) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path)));
  data.setUrls(urls);
  QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&target, &enter);
  ASSERT_TRUE(enter.isAccepted()) << "the window takes drops of local files";
  QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&target, &drop);
}

// Adds to the window fixture a gate that stops all conversions, so that a test can look at the
// window while its job is surely unfinished. The gate opens when `release` is set, by the test or
// at the latest by the fixture's TearDown.
class RunWindow : public WindowTest {
 protected:
  // Holds every conversion until `release`, counting those that started.
  void HoldEveryConversion() {
    // This takes the one `during` slot of the recorder, so it replaces HoldFirstConversion or any
    // other hook set before. It runs off the UI thread, which stays free to serve events while the
    // conversions wait.
    recorder.during = [this](int) {
      ++entered;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
  }
  // The name must be that of a QLabel in the window: Find gives null for anything else, and the
  // result is used unchecked.
  QString TextOf(const char* label) { return Find<QLabel>(label)->text(); }
  QListWidgetItem* Item(int row) { return Find<QListWidget>("文件列表")->item(row); }

  // Written by several workers at once, hence atomic. It is never reset, so it counts over all
  // held runs of a test. As a member of the derived class it is destroyed before the window, so a
  // job using it must have ended by then.
  std::atomic<int> entered{0};
};

TEST_F(RunWindow, BusyPanelCountsFilesNamesOneAndGrowsWhenFilesAreAdded) {
  HoldEveryConversion();
  // These files do not exist; the fixture's recorder takes the place of the real converter, so
  // only the names matter.
  for (int i = 0; i < 10; ++i) window.AppendItem("/pics/photo" + std::to_string(i) + ".bmp");
  Click("转换为PNG");
  Click("格式转换");
  // With ten files and four workers, all held, exactly four conversions can have started: the
  // count stops at 4 and cannot run past it before `release`.
  ASSERT_TRUE(QTest::qWaitFor([&] { return entered == kWorkers; }, 10000));
  auto* bar = Find<QProgressBar>("进度条");
  // The panel's text is brought up to date through the event loop, so it is waited for and not
  // read at once. No held conversion can finish, so the count stays at 0 of 10.
  EXPECT_TRUE(QTest::qWaitFor([&] { return TextOf("进度标签") == Utf8("已完成 0 / 10"); }, 2000));
  EXPECT_EQ(std::tuple(bar->value(), bar->maximum()), std::tuple(0, 10));
  // Four files are in progress at this point; the panel names the first of them.
  EXPECT_TRUE(QTest::qWaitFor([&] { return TextOf("当前文件") == Utf8("photo0.bmp"); }, 2000))
      << TextOf("当前文件").toStdString();
  EXPECT_TRUE(Find("进度条")->isVisibleTo(&window));
  const LayoutPlace notice = ControlOf(ControlId::BusyNotice).place;
  EXPECT_EQ(Find("透明标签1")->geometry(), QRect(notice.x, notice.y, notice.width, notice.height)) << "the notice keeps its place";

  // The fixture's file dialog answers with this path. Choosing it while the job is held adds it to
  // the running job, so the total goes from 10 to 11 with still none done.
  chosenFile = "/later/extra.png";
  Click("查找单个文件");
  EXPECT_TRUE(QTest::qWaitFor([&] { return TextOf("进度标签") == Utf8("已完成 0 / 11"); }, 2000));
  release = true;
  ASSERT_TRUE(WaitForJobEnd());
  // The browser launch that WaitForJobEnd waits for comes after the window has left its busy
  // state, so these checks need no waiting of their own. The hidden panel keeps its last text,
  // which is why the final count can still be read.
  EXPECT_TRUE(Find("外形框1")->isHidden());
  EXPECT_EQ(TextOf("进度标签"), Utf8("已完成 11 / 11"));
  EXPECT_EQ(recorder.Calls().size(), 11u);
  EXPECT_TRUE(TextOf("透明标签6").startsWith(Utf8("成功 11 个, 失败 0 个")));
  EXPECT_TRUE(Find("透明标签6")->toolTip().contains(QString::fromStdString(OutputFolder())));
}

TEST_F(RunWindow, EachFileIsMarkedWithItsResultAndTheRunWithItsCounts) {
  // A map is walked in key order, so the rows are arg, bad, full, gone, ok, and not the order
  // written here. `order` keeps that sequence so that each row can be matched to its path again.
  const std::map<std::string, int> outcome = {{"/p/ok.bmp", Converted},
                                              {"/p/gone.bmp", SourceNotFound},
                                              {"/p/bad.bmp", SourceUnreadable},
                                              {"/p/full.bmp", WriteFailed},
                                              {"/p/arg.bmp", BadArgument}};
  std::vector<std::string> order;
  for (const auto& [path, status] : outcome) {
    window.AppendItem(path);
    order.push_back(path);
  }
  auto* list = Find<QListWidget>("文件列表");
  Click("转换为BMP");
  // The window's job, started with a converter that gives each file its
  // result.
  const Converter record = recorder.Make();
  // The converter refers to `record` and `outcome` by reference from the worker threads, so both
  // must stay alive until the job has ended. The workers only read `outcome`.
  JobSetup setup{FixedOutputFolder(OutputFolder()),
                 [&](const ConversionRequest& request) {
                   // The recorder runs first, so the call is still logged and its hook still runs;
                   // only the status is then replaced by the one planned for this path.
                   ConversionResult result = record(request);
                   result.status = static_cast<ConvertStatus>(outcome.at(request.source));
                   return result;
                 },
                 launch.Launcher(), kWorkers};
  // Starting the job directly, and not through the button, is what lets this test bring its own
  // converter; the button uses the setup the window was built with.
  StartConversion(window, setup);
  // The marks, queued to the UI thread as each file ends, are in place
  // once the job gets past LeaveBusy, a blocking call queued after them.
  ASSERT_TRUE(WaitForJobEnd());
  for (int row = 0; row < list->count(); ++row) {
    const std::string path = order[static_cast<std::size_t>(row)];
    SCOPED_TRACE(path);
    const QListWidgetItem* item = list->item(row);
    const bool ok = outcome.at(path) == Converted;
    EXPECT_EQ(item->text(), QString::fromStdString(path)) << "the text stays the path";
    EXPECT_EQ(window.ItemText(row), path);
    EXPECT_FALSE(item->icon().isNull());
    EXPECT_EQ(item->toolTip(),
              Utf8(ok ? "转换成功" : FailureReasonText(static_cast<ConvertStatus>(outcome.at(path)))));
    // Compares two truths: the failure colour must be there for a failed file and must be absent
    // for the converted one.
    EXPECT_EQ(item->foreground().color() == skin::kFailed, !ok);
  }
  EXPECT_TRUE(TextOf("透明标签6").startsWith(Utf8("成功 1 个, 失败 4 个")));
  EXPECT_TRUE(messages.empty()) << "failures show no message";

  // The next run starts unmarked.
  HoldEveryConversion();
  release = false;
  // This run goes through the button and so through the fixture's own setup. The first run had no
  // gate installed, so `entered` is still 0 and any rise belongs to this run.
  Click("格式转换");
  ASSERT_TRUE(QTest::qWaitFor([&] { return entered > 0; }, 10000));
  // Row 1 is /p/bad.bmp, which the first run marked as failed, so an empty icon and tooltip show
  // that the old mark was cleared. The gate keeps the new run from marking it again before this is
  // read.
  EXPECT_TRUE(list->item(1)->icon().isNull());
  EXPECT_TRUE(list->item(1)->toolTip().isEmpty());
  // WaitForJobEnd would not do here, since the first run has already launched the browser once;
  // the end of the second run shows only in the launch count reaching 2.
  release = true;
  // Until the job's last step, the browser launch: it reports to the window
  // until then, so the window must outlive it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return launch.Launches() == 2; }, 10000));
}

// The tooltip of a failed item names what its conversion reported.
TEST_F(RunWindow, FailedItemTooltipNamesTheReportedCause) {
  window.AppendItem("/p/a.bmp");
  window.AppendItem("/p/b.bmp");
  window.AppendItem("/p/c.gif");
  window.AppendItem("/p/d.jpg");
  // The marks are set directly, with no job running, so each combination of status and cause can
  // be chosen freely.
  window.MarkItem(0, WriteFailed, {FailureCause::ReadOnlyTarget, {}, {}, {}, {}});
  window.MarkItem(1, SourceUnreadable, {FailureCause::Other, {}, {}, {}, {}});
  // The note carries the number of frames: the 5 here is the 5 in the expected tooltip. A note is
  // shown on a successful item too.
  window.MarkItem(2, Converted, {FailureCause::None, {}, {}, {{NoteKind::FrameOfFrames, 5}}, {}});
  window.MarkItem(3, SourceUnreadable, {FailureCause::UnsupportedKind, "PDF document: not supported", "PDF document", {}, {}});
  // The marks reach the items through the UI thread's queue in the order they were made, so once
  // the last item has its tooltip the three before it are marked as well.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !Item(3)->toolTip().isEmpty(); }, 2000));
  EXPECT_EQ(Item(0)->toolTip(), Utf8("转换失败: 无法写入目标文件（目标文件只读）"));
  EXPECT_EQ(Item(1)->toolTip(), Utf8("转换失败: 无法作为图片读取")) << "a cause without words of its own";
  EXPECT_EQ(Item(2)->toolTip(), Utf8("转换成功: 已转换第一帧 (共 5 帧)"));
  EXPECT_EQ(Item(3)->toolTip(), Utf8("转换失败: PDF 文档, 暂不支持"));
}

// Files converted from damaged sources: their own mark and colour, the
// note in the tooltip, and the count apart in the run's line.
TEST_F(RunWindow, DamagedSourcesHaveTheirOwnMarkTooltipAndCount) {
  // The note is reported from inside the conversion and names no file; it has to end up with the
  // file being converted at that moment.
  recorder.during = [](int) { ReportNoteOf(NoteKind::DamagedJpegData, 0); };
  window.AppendItems({"/pics/a.jpg", "/pics/b.jpg"});
  Click("转换为BMP");
  Click("格式转换");
  ASSERT_TRUE(WaitForJobEnd());
  // Icons have no comparison of their own, so both are rendered at 16 pixels and compared as
  // images.
  const QImage damaged = DamagedMark().pixmap(16).toImage();
  // Without this the checks below would prove little: if both marks looked the same, a damaged
  // file shown with the plain mark would pass.
  EXPECT_NE(damaged, ConvertedMark().pixmap(16).toImage());
  for (int row : {0, 1}) {
    EXPECT_EQ(Item(row)->toolTip(), Utf8("转换成功: 源文件有损坏, 部分画面为填充")) << row;
    EXPECT_EQ(Item(row)->icon().pixmap(16).toImage(), damaged) << row;
    EXPECT_EQ(Item(row)->foreground().color(), skin::kDamaged) << row;
  }
  // Damaged files count as successes: both are among the 2 converted, and the failures stay at 0.
  EXPECT_TRUE(TextOf("透明标签6").startsWith(Utf8("成功 2 个 (其中 2 个源文件有损坏), 失败 0 个")))
      << TextOf("透明标签6").toStdString();
}

TEST_F(RunWindow, DropsAppendFilesAndFoldersAndRefuseOnlyUnsupportedOnesOnce) {
  mkdir(dir.File("drop").c_str(), 0755);
  // One byte is enough as content, since the list chooses files by name and nothing is converted
  // here.
  for (const char* name : {"b.png", "a.jpg", "scan1.bmp", "readme.txt"})
    test::WriteFile(dir.File(std::string("drop/") + name), {1});
  window.AppendItem("/old/first.jpg");
  // x.tif and notes.txt are never created, so a dropped file is judged by its name alone.
  Drop(window, {dir.File("x.tif"), dir.File("notes.txt"), dir.File("drop")});
  // One old item, x.tif and two of the folder's four files make 4. scan1.bmp and readme.txt are
  // not taken from the folder, and the two that are come sorted by name, though b.png was written
  // first.
  EXPECT_EQ(window.ItemCount(), 4);
  EXPECT_EQ(window.ItemText(1), dir.File("x.tif"));
  EXPECT_EQ(window.ItemText(2), dir.File("drop/a.jpg"));
  EXPECT_EQ(window.ItemText(3), dir.File("drop/b.png"));
  // notes.txt was skipped without a word because the same drop also held something usable.
  EXPECT_TRUE(messages.empty());
  Drop(window, {dir.File("notes.txt"), dir.File("photo.psd")});
  EXPECT_EQ(window.ItemCount(), 4);
  // Two refused files in one drop give a single message. The fixture records it as text, " / " and
  // caption.
  EXPECT_EQ(messages, (std::vector<std::string>{"您选择的图片文件格式暂时不支持! / 提示"}));
}

TEST_F(RunWindow, FilesDroppedDuringARunAreConvertedInIt) {
  HoldEveryConversion();
  window.AppendItem("/pics/a.bmp");
  Click("转换为SGI");
  Click("格式转换");
  // The only file must be inside the converter before the drop, or the drop could come before the
  // run had begun.
  ASSERT_TRUE(QTest::qWaitFor([&] { return entered == 1; }, 10000));
  Drop(window, {"/dropped/late.jpg"});
  release = true;
  ASSERT_TRUE(WaitForJobEnd());
  const auto calls = recorder.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].source, "/dropped/late.jpg");
}

TEST_F(RunWindow, CommandLinePathsAreAddedLikeADrop) {
  mkdir(dir.File("given").c_str(), 0755);
  test::WriteFile(dir.File("given/c.gif"), {1});
  // The upper-case extension is accepted, one.PNG need not exist, and the folder is replaced by
  // the picture in it.
  window.AddStartPaths({dir.File("one.PNG"), dir.File("given")});
  EXPECT_EQ(window.ItemCount(), 2);
  EXPECT_EQ(window.ItemText(0), dir.File("one.PNG"));
  EXPECT_EQ(window.ItemText(1), dir.File("given/c.gif"));
}

TEST_F(RunWindow, GroupBoxFramesRunThroughTheirCaptionsAndCrossNoControl) {
  for (const char* name : {"批量转换", "格式选择", "质量选择"}) {
    SCOPED_TRACE(name);
    auto* group = Find<GroupBox>(name);
    ASSERT_NE(group, nullptr);
    const QRect frame = group->FrameRect();
    const QRect caption = group->CaptionRect();
    EXPECT_LT(frame.top(), caption.bottom()) << "the line runs through the caption";
    EXPECT_GT(frame.top(), caption.top());
    // Only direct children are taken because a widget's geometry is relative to its parent: for
    // deeper ones it could not be compared with the group's own rectangles.
    for (const QWidget* child : group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      const QRect place = child->geometry();
      EXPECT_GT(place.top(), frame.top()) << child->objectName().toStdString();
      EXPECT_GT(place.left(), frame.left()) << child->objectName().toStdString();
      EXPECT_LT(place.right(), frame.right()) << child->objectName().toStdString();
      // The layout gives 透明标签5 the box's last row, where the bottom line
      // is drawn; its text ends above it.
      EXPECT_LE(place.bottom(), frame.bottom() + 1) << child->objectName().toStdString();
      EXPECT_FALSE(place.intersects(caption)) << child->objectName().toStdString();
    }
    // The frame is drawn where FrameRect says: its top line in the middle
    // of the box, its left line half-way down.
    const QImage image = group->grab().toImage();
    // Both samples lie away from the corners, and the top one relies on the caption not reaching
    // the middle of the box.
    EXPECT_EQ(image.pixelColor(group->width() / 2, frame.top()), skin::kPanelBorder);
    EXPECT_EQ(image.pixelColor(frame.left(), group->height() / 2), skin::kPanelBorder);
  }
}

TEST_F(RunWindow, MessageBoxesLeaveRoomForTheirCaption) {
  const auto box = MakeMessageBox(UiText(TextId::NoFolder), UiText(TextId::NoFolderCaption), &window);
  box->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
  EXPECT_EQ(box->windowTitle(), Utf8("信息："));
  EXPECT_EQ(box->text(), Utf8("请选择图片目录"));
  // A message box is sized for its text and not for its title, so the width must cover the title,
  // measured in the box's own font, plus 160 pixels. The box is shown first so that its final
  // width is known.
  EXPECT_GE(box->width(), box->fontMetrics().horizontalAdvance(box->windowTitle()) + 160);
  box->close();
}

// The question before replacing sources: OK and Cancel, and Enter cancels.
TEST_F(RunWindow, AQuestionHasCancelAsItsDefault) {
  const auto box = MakeMessageBox(UiText(TextId::ReplaceSourcesQuestion), UiText(TextId::ReplaceSourcesCaption), &window, /*cancel=*/true);
  EXPECT_EQ(box->standardButtons(), QMessageBox::Ok | QMessageBox::Cancel);
  EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Cancel));
  EXPECT_EQ(box->windowTitle(), Utf8("替换源文件"));
}

TEST_F(RunWindow, ConvertButtonNamesTheFolderInUse) {
  EXPECT_EQ(Find("格式转换")->toolTip(), Utf8("保存到: ") + QString::fromStdString(OutputFolder()));
}

// A window whose program folder cannot be written: the fallback shows in
// the tooltip from the start and the run writes there.
TEST(WindowOutputFolder, FallsBackToThePicturesFolderAndSaysSo) {
  test::ScratchDir dir;
  // A plain file stands where the program folder should be, which forces the fallback to the
  // second candidate.
  test::WriteFile(dir.File("program"), {1});  // no folder can be made below a file, even by root
  mkdir(dir.File("图片").c_str(), 0755);
  // A real picture is needed here because this job keeps the real converter.
  test::WriteFile(dir.File("a.bmp"), test::MakeBmp(3, 2));
  test::LaunchProbe launch;
  WindowServices services = DefaultWindowServices();
  services.job = DefaultJobSetup({dir.File("program"), dir.File("图片"), dir.Path()});
  // Replaced before the window is built, as the window is given its services in the constructor.
  // The probe is declared before the window and so outlives it.
  services.job.openFolder = launch.Launcher();
  services.endProcess = [] {};
  MainWindow window(services);
  window.show();
  const std::string expected = dir.File("图片") + "/保存文件/";
  auto* convert = window.findChild<QWidget*>(Utf8("格式转换"));
  EXPECT_TRUE(convert->toolTip().endsWith(QString::fromStdString(expected)));
  EXPECT_FALSE(test::Exists(expected)) << "showing the folder creates nothing";
  window.AppendItem(dir.File("a.bmp"));
  QTest::mouseClick(window.findChild<QWidget*>(Utf8("转换为BMP")), Qt::LeftButton);
  QTest::mouseClick(convert, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return launch.Launched(); }, 20000));
  EXPECT_EQ(launch.Wait(), expected);
  // Converting BMP to BMP gives back the same bytes, under the extension "Bmp"; on a
  // case-sensitive file system the spelling matters.
  EXPECT_EQ(test::ReadFile(expected + "a.Bmp"), test::MakeBmp(3, 2));
  EXPECT_TRUE(window.findChild<QWidget*>(Utf8("透明标签6"))->toolTip().contains(
      QString::fromStdString(expected)));
}

TEST(QtTranslations, DialogsSpeakTheDesktopsLanguage) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  ASSERT_TRUE(LoadQtTranslations(*app, "zh_CN"));
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "OK"), Utf8("确定"));
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), Utf8("查找范围："));
  // Translators act on the whole process, so they are taken out again before later tests run. They
  // are found as children of the application object, and without them translate returns the source
  // text.
  for (QTranslator* t : app->findChildren<QTranslator*>()) {
    QCoreApplication::removeTranslator(t);
    delete t;
  }
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "OK"), Utf8("OK"));
  EXPECT_FALSE(LoadQtTranslations(*app, "xx_YY")) << "no file: the dialogs stay English";
}

// One file name as bytes, the settings it is read under and the text expected on screen. The label
// becomes part of the test's name, so it may hold only letters, digits and underscores.
struct NameCase {
  const char* label;
  platform::CodePage page;
  const char* locale;  // LANG
  std::string bytes;
  const char* shown;   // UTF-8
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NameCase; without it a failing case would be printed as raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

// Gives each case a clean locale environment and puts the old one back, since environment and code
// page override belong to the whole process.
class ShownNames : public ::testing::TestWithParam<NameCase> {
 protected:
  void SetUp() override {
    // LC_ALL and LC_CTYPE take precedence over LANG, so a value inherited from the shell could
    // override the LANG that a case sets.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* value = std::getenv(name);
      // The value is copied because the pointer from getenv may not survive the unsetenv below. An
      // unset variable is kept as nullopt, apart from one set to empty, so TearDown can restore
      // either state.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  void TearDown() override {
    platform::SetCodePageOverride(std::nullopt);
    for (const auto& [name, value] : saved_) value ? setenv(name, value->c_str(), 1) : unsetenv(name);
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_P(ShownNames, DecodedByTheLocalesCodePageWherePossible) {
  const NameCase& c = GetParam();
  platform::SetCodePageOverride(c.page);
  setenv("LANG", c.locale, 1);
  EXPECT_EQ(DisplayPath(c.bytes), Utf8(c.shown));
}

using platform::CodePage;
// The same four bytes read as 照片 both under a GBK page and under a UTF-8 page with a zh_CN locale,
// while zh_TW reads its bytes as Big5. Under en_US there is nothing to fall back on, so each of
// the two bad bytes becomes one U+FFFD. In new cases, mind that a hex escape swallows any hex
// digit after it; here a dot ends it.
INSTANTIATE_TEST_SUITE_P(
    Bytes, ShownNames,
    ::testing::Values(
        NameCase{"utf8_as_is", CodePage::Utf8, "zh_CN.UTF-8", "/相册/照片.jpg", "/相册/照片.jpg"},
        NameCase{"gbk_locale", CodePage::Gbk, "zh_CN.GBK", "/p/\xD5\xD5\xC6\xAC.jpg", "/p/照片.jpg"},
        NameCase{"gbk_bytes_under_a_chinese_utf8_locale", CodePage::Utf8, "zh_CN.UTF-8",
                 "/p/\xD5\xD5\xC6\xAC.jpg", "/p/照片.jpg"},
        NameCase{"big5_under_taiwan", CodePage::Utf8, "zh_TW.UTF-8", "/p/\xB7\xD3\xA4\xF9.jpg",
                 "/p/照片.jpg"},
        NameCase{"no_legacy_page_replacement", CodePage::Utf8, "en_US.UTF-8",
                 "/p/\xD5\xD5.jpg", "/p/\xEF\xBF\xBD\xEF\xBF\xBD.jpg"},
        NameCase{"undecodable_under_any_rule", CodePage::Gbk, "zh_CN.GBK", "/p/\xFF.jpg",
                 "/p/\xEF\xBF\xBD.jpg"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(RunWindow, ListShowsDecodedNamesAndKeepsTheBytes) {
  platform::SetCodePageOverride(platform::CodePage::Gbk);
  const std::string gbk = "/pics/\xD5\xD5\xC6\xAC.jpg";
  window.AppendItem(gbk);
  EXPECT_EQ(Item(0)->text(), Utf8("/pics/照片.jpg"));
  // The item must give back the original bytes, as the decoded text would not name the file on
  // disk.
  EXPECT_EQ(window.ItemText(0), gbk);
  // The override is process-wide and this fixture does not reset it, so the test does so itself.
  platform::SetCodePageOverride(std::nullopt);
}

}  // namespace
}  // namespace pixmill

namespace pixmill {
namespace {

// Counts the matching names directly in the folder, without descending. A folder that cannot be
// opened gives an empty range and so 0, the same as an empty one.
int CountNames(const std::string& folder, const std::function<bool(const std::string&)>& match) {
  int count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    count += match(entry.path().filename().string());
  return count;
}

// True when the name starts with the prefix: rfind from position 0 can match only at the very
// start.
bool IsStore(const std::string& name) { return name.rfind(TempFilePrefix, 0) == 0; }
bool IsHidden(const std::string& name) { return !name.empty() && name[0] == '.'; }

// The child of the death test: eight workers converting large pictures on
// the real engine, each with its pixel stores and work file live, when the
// close button is clicked.
[[noreturn]] void CloseDuringAnEightWorkerRun(const std::string& folder) {
  // Set before any conversion, so that the pixel stores are made in the folder the parent will
  // count.
  setenv("TMPDIR", (folder + "/tmp").c_str(), 1);
  std::atomic<int> inEngine{0};
  // endProcess is left as the default here, unlike in the fixture: the close button has to end
  // this process for real.
  WindowServices services = DefaultWindowServices();
  services.job.outputFolder = FixedOutputFolder(folder + "/out/");
  services.job.openFolder = [](const std::string&) {};
  services.job.workers = 8;
  // Sixteen files pass this point. The first eight wait for each other; later ones find the count
  // already at 8 or more and go straight on. The engine is kept inside the lambda, and the counter
  // it refers to lives as long as the process, since this function never returns.
  services.job.convert = [&, engine = EngineConverter()](const ConversionRequest& request) {
    // The first eight start together, so that all eight are converting at
    // once however loaded the machine is.
    ++inEngine;
    while (inEngine < 8) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return engine(request);
  };
  MainWindow window(services);
  window.show();
  for (int i = 0; i < 16; ++i) window.AppendItem(folder + "/src/p" + std::to_string(i) + ".bmp");
  QTest::mouseClick(window.findChild<QAbstractButton*>(Utf8("转换为PNG")), Qt::LeftButton);
  QTest::mouseClick(window.findChild<QAbstractButton*>(Utf8("格式转换")), Qt::LeftButton);
  // Being inside the converter is not enough, as a worker may not have made its store yet; the
  // click waits until at least eight stores are on disk too.
  const bool busy = QTest::qWaitFor(
      [&] { return inEngine >= 8 && CountNames(folder + "/tmp", IsStore) >= 8; }, 20000);
  // The exit codes tell the outcomes apart: 3 if the run never got busy enough, 5 if the click
  // came back, and 0 only if closing ended the process. _Exit runs no destructors, so the busy
  // workers are not waited for.
  if (!busy) std::_Exit(3);
  QTest::mouseClick(window.findChild<QAbstractButton*>(Utf8("控件_图形按钮_关闭")),
                    Qt::LeftButton);
  std::_Exit(5);  // close returned
}

TEST(WindowCloseDeathTest, EightWorkersMidRunLeaveNoStoreAndNoWorkFile) {
  // The child re-runs this test; both must use one folder.
  constexpr char kFolderVariable[] = "PIXMILL_CLOSE8_FOLDER";
  // The child inherits the variable and so keeps the parent's folder; building the path again
  // would give another one, as its process id differs.
  if (!std::getenv(kFolderVariable)) {
    const std::string path = std::filesystem::temp_directory_path().string() + "/pixmill-close8-" +
                             std::to_string(::getpid());
    setenv(kFolderVariable, path.c_str(), 1);
  }
  const std::string folder = std::getenv(kFolderVariable);
  // The empty entry comes first and makes the folder itself, which the others need. In the child
  // these calls fail because the folders exist, and that is ignored.
  for (const char* sub : {"", "/tmp", "/out", "/src"}) mkdir((folder + sub).c_str(), 0755);
  // p15.bmp is written last, so if it is there all sixteen are, and the child need not write them
  // again.
  if (!test::Exists(folder + "/src/p15.bmp")) {
    const test::Bytes picture = test::MakeBmp(2000, 1500);
    for (int i = 0; i < 16; ++i) test::WriteFile(folder + "/src/p" + std::to_string(i) + ".bmp", picture);
  }
  // The child never gets past this statement; the counts below are taken by the parent once the
  // child has ended, when nothing can still be creating or removing files.
  EXPECT_EXIT(CloseDuringAnEightWorkerRun(folder), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(CountNames(folder + "/tmp", IsStore), 0) << "pixel stores left behind";
  EXPECT_EQ(CountNames(folder + "/out", IsHidden), 0) << "work files left behind";
  std::filesystem::remove_all(folder);
  // Cleared so that a repeat of the test in this process starts as a parent again and sets the
  // variable anew.
  unsetenv(kFolderVariable);
}

}  // namespace
}  // namespace pixmill
