// The options dialog 选项 of the Qt window, used as a user would: opened
// from the title line or the list menu, set, closed with 确定; a run after
// it must write what pixmill-convert writes with the same flags.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "app/qt/main_window.h"
#include "app/qt/options_dialog.h"
#include "app/report_text.h"
#include "fake_host.h"
#include "support/test_support.h"

namespace pixmill {
namespace {

QString Utf8(const char* text) { return QString::fromUtf8(text); }

// What the user does in the open dialog.
using DialogSteps = std::function<void(QDialog& dialog)>;

// The lookup is by QAbstractButton, so one helper serves push buttons, radios and check boxes. A
// failed ASSERT returns from this helper alone: the calling steps go on, but the test is marked as
// failed.
void ClickIn(QDialog& dialog, const char* name) {
  auto* button = dialog.findChild<QAbstractButton*>(Utf8(name));
  ASSERT_NE(button, nullptr) << name;
  // A disabled button would swallow the click without a sign, so the order of steps matters. The
  // folder button, for example, is enabled once 输出到指定文件夹 is on.
  ASSERT_TRUE(button->isEnabled()) << name;
  // Near the left end: a radio or check box takes clicks on its mark and
  // caption only, not on the rest of its width.
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
}

// Replaces the whole text at once instead of sending keys, so what stood in the edit before does
// not matter.
void TypeIn(QDialog& dialog, const char* name, const char* text) {
  auto* edit = dialog.findChild<QLineEdit*>(Utf8(name));
  ASSERT_NE(edit, nullptr) << name;
  edit->setText(Utf8(text));
}

// Runs `steps` in the dialog `open` shows, then closes it with 确定 (or
// leaves it to the steps when they close it themselves).
bool InDialog(const std::function<void()>& open, const DialogSteps& steps) {
  // Stays false when `open` returns without the dialog having come up, which the callers report as
  // a failure.
  bool seen = false;
  // Looks until the dialog is up: a menu may stand before it.
  QTimer poll;
  poll.setInterval(5);
  // The callback runs inside the event loop that `open` keeps going while the dialog is up. That
  // is why the timer has to be started before `open` is called, and why the result can be read
  // right after it returns.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    // The object name tells the options dialog from other modal dialogs. The cast gives null while
    // there is no modal widget, and the next tick looks again.
    if (!dialog || dialog->objectName() != Utf8(option_names::kDialog)) return;
    // Stopped before the steps run: a step can open a message box with its own event loop, and a
    // further tick after that box closed would run the steps a second time.
    poll.stop();
    seen = true;
    steps(*dialog);
    // Steps that pressed Cancel have hidden the dialog by now, and pressing OK as well would be a
    // click on a closed dialog.
    if (dialog->isVisible()) ClickIn(*dialog, option_names::kOk);
  });
  poll.start();
  open();
  return seen;
}

// Returns the raw status of std::system, so callers compare it with 0 for success and read nothing
// else from it. `args` goes through a shell, hence the quoting of paths and of special characters.
// The tool's own output is dropped.
int RunCli(const std::string& args) {
  const std::string command = std::string(PIXMILL_CLI) + " " + args + " >/dev/null 2>&1";
  return std::system(command.c_str());
}

// Single quotes keep the shell from splitting or expanding the path. The path must not contain a
// single quote itself.
std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// Every regular file below `folder`, by path relative to it, with its bytes.
std::map<std::string, test::Bytes> Tree(const std::string& folder) {
  // A map sorts by relative path, so two trees compare equal whatever order the file system lists
  // them in, and a difference in a file's name counts as much as one in its bytes.
  std::map<std::string, test::Bytes> files;
  // A folder that was not made counts as empty. The iterator below would throw for it, and tests
  // use the empty result to show that nothing was written there.
  if (!std::filesystem::exists(folder)) return files;
  // This iterator does not descend into linked folders by default, so files behind a link are not
  // counted as part of this tree.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      files[std::filesystem::relative(entry.path(), folder).string()] = test::ReadFile(entry.path().string());
  return files;
}

class OptionsWindow : public test::ScratchTest {
 protected:
  OptionsWindow() {
    services.job.outputFolder = FixedOutputFolder(dir.File("保存文件") + "/");
    services.job.openFolder = launch.Launcher();
    // The callback reads `browseAnswer` when it is called, so a test can give one folder as the
    // output and then another as the scan root, with the same window.
    services.browseForFolder = [this](const std::string&, const std::string&) { return browseAnswer; };
    // The same colour as the CLI's #204060 in the "colour" case; the two have to change together.
    services.chooseColour = [](const BackgroundColor&) { return BackgroundColor{0x20, 0x40, 0x60}; };
    services.showMessage = [this](const std::string& text, const std::string&) { messages.push_back(text); };
    services.confirm = [this](const std::string& text, const std::string&) {
      questions.push_back(text);
      return confirmAnswer;
    };
    // Does nothing, so that a window asking for the end of the process leaves the test program
    // running.
    services.endProcess = [] {};
    // Windows opened one after the other in a test share this file, which is how a new start of
    // the program is imitated.
    services.settingsFile = dir.File("config/pixmill.ini");
  }

  // Sources whose outputs each option changes: transparent pixels of two
  // colours, and a picture larger than a small resize.
  void MakeSources(const std::string& folder) {
    ASSERT_TRUE(test::MakeDir(folder));
    QImage alpha(24, 16, QImage::Format_ARGB32);
    // The three alpha bands are eight columns each: x 0 to 7 is transparent, 8 to 15 half
    // transparent, 16 to 23 opaque. The largest colour values are 23 * 10 = 230 and 15 * 15 = 225,
    // so they fit in a byte.
    for (int y = 0; y < alpha.height(); ++y)
      for (int x = 0; x < alpha.width(); ++x)
        alpha.setPixel(x, y, qRgba(200, x * 10, y * 15, x < 8 ? 0 : x < 16 ? 128 : 255));
    ASSERT_TRUE(alpha.save(QString::fromStdString(folder + "/透明.png"), "PNG"));
    test::WriteFile(folder + "/大图.bmp", test::MakeBmp(40, 30));
  }

  // The caller owns the window. `services` is handed over here, so a test that changes it, for
  // example to record conversions, does so before this call.
  std::unique_ptr<MainWindow> OpenWindow() {
    auto window = std::make_unique<MainWindow>(services);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return window;
  }

  QWidget* Find(MainWindow& window, const char* name) {
    return window.findChild<QWidget*>(Utf8(name));
  }

  // Returns after the dialog has closed, so the window's options can be checked on the next line.
  void EditOptions(MainWindow& window, const DialogSteps& steps) {
    QWidget* button = Find(window, kOptionsButtonName);
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(InDialog([&] { QTest::mouseClick(button, Qt::LeftButton); }, steps));
  }

  // A window set to write into `picked` with 包含子文件夹, whose list holds
  // the scan of `sources`.
  std::unique_ptr<MainWindow> ScanIntoPickedFolder(const std::string& sources, const std::string& picked) {
    // The options come before the scan because 包含子文件夹 decides what the scan lists: set afterwards,
    // the files of the sub-folders would be absent from the list.
    std::unique_ptr<MainWindow> window = OpenWindow();
    browseAnswer = picked;
    EditOptions(*window, [](QDialog& d) {
      ClickIn(d, "输出到指定文件夹");
      ClickIn(d, option_names::kFolderButton);
      ClickIn(d, "包含子文件夹");
    });
    // From here the folder chooser answers with the scan root. The output folder was picked with
    // the previous value while the dialog was open.
    browseAnswer = sources;
    QTest::mouseClick(Find(*window, "查找文件"), Qt::LeftButton);
    return window;
  }

  // Converts the window's list to PNG and waits for the run to end.
  void Convert(MainWindow& window) {
    QTest::mouseClick(Find(window, "转换为PNG"), Qt::LeftButton);
    QTest::mouseClick(Find(window, "格式转换"), Qt::LeftButton);
    // The launch of the output folder is the sign that the run has ended. This suits a test's
    // first run; a test that starts a second one waits for Launches() == 2 instead.
    ASSERT_TRUE(QTest::qWaitFor([&] { return launch.Launched(); }, 30000));
  }

  WindowServices services = DefaultWindowServices();
  test::LaunchProbe launch;
  std::string browseAnswer;
  std::vector<std::string> messages;
  std::vector<std::string> questions;  // asked with OK and Cancel
  // False stands for Cancel, so a test has to agree to a question explicitly.
  bool confirmAnswer = false;
};

// One choice said twice, as clicks in the dialog and as flags for the CLI; both have to mean the
// same. `name` ends up in the test's name, so it must be unique and made of letters, digits or
// underscores.
struct OptionCase {
  const char* name;
  DialogSteps steps;
  const char* cliFlags;
};

// Found by gtest through the argument's namespace; without it a failing case would be printed as
// raw bytes.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class OptionEffect : public OptionsWindow, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(OptionEffect, OutputsEqualTheCliWithTheSameFlags) {
  const std::string sources = dir.File("图片");
  MakeSources(sources);
  std::unique_ptr<MainWindow> window = OpenWindow();
  EditOptions(*window, GetParam().steps);
  window->AddStartPaths({sources + "/透明.png", sources + "/大图.bmp"});
  ASSERT_EQ(window->ItemCount(), 2);
  Convert(*window);

  // The CLI writes to a folder of its own, and Tree uses relative paths, so the two results can be
  // compared directly.
  const std::string reference = dir.File("cli");
  ASSERT_EQ(RunCli(std::string("-f png ") + GetParam().cliFlags + " -o " + Quoted(reference) + " " +
                   Quoted(sources + "/透明.png") + " " + Quoted(sources + "/大图.bmp")),
            0);
  const auto written = Tree(dir.File("保存文件"));
  // Without the count, two empty trees would compare as equal and the test would pass with nothing
  // written.
  EXPECT_EQ(written.size(), 2u);
  EXPECT_TRUE(written == Tree(reference)) << "the window and the CLI wrote different files";

  // The option made a difference: without it the CLI writes other bytes.
  const std::string plain = dir.File("plain");
  ASSERT_EQ(RunCli("-f png -o " + Quoted(plain) + " " + Quoted(sources + "/透明.png") + " " +
                   Quoted(sources + "/大图.bmp")),
            0);
  EXPECT_FALSE(written == Tree(plain)) << "the option changed nothing";
}

INSTANTIATE_TEST_SUITE_P(
    EachOption, OptionEffect,
    ::testing::Values(
        OptionCase{"white", [](QDialog& d) { ClickIn(d, "合成到白色"); }, "--background white"},
        OptionCase{"colour",
                   [](QDialog& d) {
                     // The radio goes first, since the colour button is disabled until its choice
                     // is on. The flag is quoted because a shell takes a word that begins with #
                     // as a comment.
                     ClickIn(d, "合成到指定颜色");
                     ClickIn(d, option_names::kColourButton);
                   },
                   "--background '#204060'"},
        OptionCase{"longestSide",
                   [](QDialog& d) {
                     // Both sources are affected: their longest sides are 24 and 40, above the
                     // limit of 20.
                     ClickIn(d, "按最长边缩放");
                     TypeIn(d, option_names::kResizeEdit, "20");
                   },
                   "--resize 20"},
        OptionCase{"percentEnlarging",
                   [](QDialog& d) {
                     // At 150 percent the 40 x 30 picture would grow to 60 x 45, so this case
                     // needs 允许放大 as well; the CLI's form of that is the exclamation mark.
                     ClickIn(d, "按百分比缩放");
                     TypeIn(d, option_names::kResizeEdit, "150");
                     ClickIn(d, "允许放大");
                   },
                   "--resize '150%!'"}),
    [](const auto& info) { return std::string(info.param.name); });

// The TIFF compression row of the dialog reaches TIF outputs as the CLI's
// --tiff-compression does, and changes their bytes.
TEST_F(OptionsWindow, TiffCompressionChoiceWritesTheCompressedFiles) {
  const std::string sources = dir.File("图片");
  MakeSources(sources);
  const std::string source = sources + "/大图.bmp";
  std::unique_ptr<MainWindow> window = OpenWindow();
  EditOptions(*window, [](QDialog& d) { ClickIn(d, "TIFF LZW 压缩"); });
  window->AddStartPaths({source});
  // Convert is not used here because it would choose PNG, where a TIFF compression has no say.
  QTest::mouseClick(Find(*window, "转换为TIF"), Qt::LeftButton);
  QTest::mouseClick(Find(*window, "格式转换"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return launch.Launched(); }, 30000));

  const std::string lzw = dir.File("lzw"), plain = dir.File("plain");
  ASSERT_EQ(RunCli("-f tif --tiff-compression lzw -o " + Quoted(lzw) + " " + Quoted(source)), 0);
  ASSERT_EQ(RunCli("-f tif -o " + Quoted(plain) + " " + Quoted(source)), 0);
  const auto written = Tree(dir.File("保存文件"));
  EXPECT_EQ(written.size(), 1u);
  EXPECT_TRUE(written == Tree(lzw)) << "the window and the CLI wrote different files";
  // The comparison above would also hold if both sides ignored the compression; differing from the
  // plain TIF rules that out.
  EXPECT_FALSE(written == Tree(plain)) << "the choice changed nothing";
}

// Metadata and existing outputs leave these pictures' bytes alone, so they
// are checked as they reach the job: the recorder sees the options.
TEST_F(OptionsWindow, MetadataAndExistingOutputChoicesReachTheConversions) {
  test::EntryRecorder recorder;
  // Set before the window is opened. With the recorder in place of the real converter, /p/a.bmp
  // does not have to exist.
  services.job.convert = recorder.Make();
  std::unique_ptr<MainWindow> window = OpenWindow();
  EditOptions(*window, [](QDialog& d) {
    ClickIn(d, "去除位置信息");
    ClickIn(d, "跳过已有文件");
  });
  window->AppendItem("/p/a.bmp");
  Convert(*window);
  // The second visit starts from the first one's choices, so it also shows that 去除元数据 turns 去除位置信息
  // off: strip and stripGps are not to be set together.
  EditOptions(*window, [](QDialog& d) {
    ClickIn(d, "去除元数据");
    ClickIn(d, "添加编号");
  });
  // The format is still PNG from Convert, so this click alone starts the second run.
  QTest::mouseClick(Find(*window, "格式转换"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return launch.Launches() == 2; }, 30000));
  // One item in two runs makes two calls; index 0 below is the first run and index 1 the second.
  ASSERT_EQ(recorder.Calls().size(), 2u);
  const std::vector<FormatOptions> options = recorder.Options();
  EXPECT_TRUE(options[0].metadata.stripGps && !options[0].metadata.strip);
  EXPECT_EQ(options[0].ifExists, ExistingOutput::Skip);
  EXPECT_TRUE(options[1].metadata.strip && !options[1].metadata.stripGps);
  EXPECT_EQ(options[1].ifExists, ExistingOutput::Rename);
}

TEST_F(OptionsWindow, SubfoldersOfAScanAreMirroredInAPickedFolderLikeTheCliRecursive) {
  const std::string sources = dir.File("图片");
  MakeSources(sources);
  MakeSources(sources + "/2024");
  MakeSources(sources + "/2024/夏");
  std::unique_ptr<MainWindow> window = ScanIntoPickedFolder(sources, dir.File("选定"));
  // Two pictures in each of three folders.
  ASSERT_EQ(window->ItemCount(), 6);
  Convert(*window);
  // The launched folder is the picked root with a slash added, not one of the mirrored
  // sub-folders.
  EXPECT_EQ(launch.Wait().value_or(""), dir.File("选定") + "/");

  const std::string reference = dir.File("cli");
  ASSERT_EQ(RunCli("-f png -r -o " + Quoted(reference) + " " + Quoted(sources)), 0);
  const auto written = Tree(dir.File("选定"));
  EXPECT_EQ(written.size(), 6u);
  EXPECT_TRUE(written == Tree(reference));
  EXPECT_TRUE(written.count("2024/夏/透明.Png"));
  EXPECT_TRUE(Tree(dir.File("保存文件")).empty());
}

// As pixmill-convert -r refuses it: the files below the link fail with
// their mark, nothing reaches the linked folder.
TEST_F(OptionsWindow, ALinkedSubfolderBelowAPickedFolderIsRefused) {
  const std::string sources = dir.File("图片");
  MakeSources(sources);
  MakeSources(sources + "/sub");
  ASSERT_TRUE(test::MakeDir(dir.File("选定")));
  ASSERT_TRUE(test::MakeDir(dir.File("别处")));
  // The link stands exactly where the run would make its mirrored folder `sub`.
  ASSERT_TRUE(test::MakeFolderLink(dir.File("别处"), dir.File("选定/sub")));
  std::unique_ptr<MainWindow> window = ScanIntoPickedFolder(sources, dir.File("选定"));
  ASSERT_EQ(window->ItemCount(), 4);
  Convert(*window);

  auto* list = window->findChild<QListWidget*>(Utf8("文件列表"));
  // Convert waits for the launch and not for the list, so the tooltips are waited for separately,
  // by the last row.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !list->item(3)->toolTip().isEmpty(); }, 5000));
  const QString refused = QString::fromStdString(FailureTooltipText(WriteFailed, FailureCause::FolderReplaced));
  // The scan lists the outer folder's two files first, so rows 0 and 1 are written normally and
  // rows 2 and 3 are those below `sub`.
  for (int row : {0, 1}) EXPECT_EQ(list->item(row)->toolTip(), Utf8("转换成功")) << row;
  for (int row : {2, 3}) EXPECT_EQ(list->item(row)->toolTip(), refused) << row;
  EXPECT_TRUE(Tree(dir.File("别处")).empty());
  // The two files are the outer ones. Tree does not look behind the link, which is why the linked
  // folder is checked on its own above.
  EXPECT_EQ(Tree(dir.File("选定")).size(), 2u);
}

TEST_F(OptionsWindow, OptionsAreKeptAcrossStartsAndACorruptFileGivesTheDefaults) {
  {
    std::unique_ptr<MainWindow> window = OpenWindow();
    EditOptions(*window, [](QDialog& d) {
      ClickIn(d, "按百分比缩放");
      TypeIn(d, option_names::kResizeEdit, "50");
      ClickIn(d, "合成到白色");
      ClickIn(d, "跳过已有文件");
    });
    window->SaveSettingsFile();  // as at exit
  }
  // The first window is gone at this point, so the options can only have come from the settings
  // file.
  std::unique_ptr<MainWindow> again = OpenWindow();
  RunOptions expected;
  expected.resize = {ResizeRule::Kind::Percent, 50, false};
  expected.transparent = TransparentPixels::OverWhite;
  expected.ifExists = ExistingOutput::Skip;
  EXPECT_EQ(again->ChosenRunOptions(), expected);
  // The dialog opens showing them.
  EditOptions(*again, [](QDialog& d) {
    EXPECT_TRUE(d.findChild<QRadioButton*>(Utf8("按百分比缩放"))->isChecked());
    EXPECT_EQ(d.findChild<QLineEdit*>(Utf8(option_names::kResizeEdit))->text(), Utf8("50"));
    EXPECT_TRUE(d.findChild<QRadioButton*>(Utf8("跳过已有文件"))->isChecked());
  });

  // The section header is good, but the key after it is not well-formed UTF-8 and the resize value
  // is a percent sign without a number.
  test::WriteFile(services.settingsFile, {'[', 'P', 'i', 'x', 'm', 'i', 'l', 'l', ']', '\n', 0xC3, 0x28, '=',
                                          '\n', 'r', 'e', 's', 'i', 'z', 'e', '=', '%', '\n'});
  std::unique_ptr<MainWindow> corrupt = OpenWindow();
  EXPECT_EQ(corrupt->ChosenRunOptions(), RunOptions{});
}

// The window's 保存文件 is not beside the program here: the choice names it.
TEST_F(OptionsWindow, TheSaveFolderChoiceNamesTheFolderInUse) {
  std::unique_ptr<MainWindow> window = OpenWindow();
  // The output folder was given with a slash at its end; the caption shows it without one.
  const std::string expected = "保存到 " + dir.File("保存文件") + " (默认)";
  EditOptions(*window, [&expected](QDialog& d) {
    EXPECT_EQ(d.findChild<QRadioButton*>(Utf8(option_names::kSaveFolderRadio))->text(),
              Utf8(expected.c_str()));
    ClickIn(d, option_names::kCancel);
  });
}

TEST_F(OptionsWindow, CancelAndRefusedValuesLeaveTheOptionsAlone) {
  std::unique_ptr<MainWindow> window = OpenWindow();
  EditOptions(*window, [](QDialog& d) {
    ClickIn(d, "跳过已有文件");
    ClickIn(d, option_names::kCancel);
  });
  EXPECT_EQ(window->ChosenRunOptions(), RunOptions{});
  // A chosen folder without a folder is refused with a word, and the
  // dialog stays open until cancelled.
  EditOptions(*window, [](QDialog& d) {
    ClickIn(d, "输出到指定文件夹");
    // Queued before OK is pressed, because that click does not return while the message box is
    // open. The timer fires in the box's own event loop and closes it.
    QTimer::singleShot(0, [] {
      if (auto* box = QApplication::activeModalWidget(); box && box->objectName() == Utf8("选项提示"))
        qobject_cast<QDialog*>(box)->accept();
    });
    ClickIn(d, option_names::kOk);
    EXPECT_TRUE(d.isVisible());
    ClickIn(d, option_names::kCancel);
  });
  EXPECT_EQ(window->ChosenRunOptions(), RunOptions{});
}

TEST_F(OptionsWindow, TheListMenuOpensTheDialogToo) {
  std::unique_ptr<MainWindow> window = OpenWindow();
  auto* list = window->findChild<QListWidget*>(Utf8("文件列表"));
  // Queued before the menu is asked for, as the menu holds up its caller while it is open; the
  // callback then runs with the menu as the active popup.
  QTimer::singleShot(0, [] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    for (QAction* action : menu->actions()) {
      if (action->text() != Utf8(UiText(TextId::OptionsMenu))) continue;
      menu->setActiveAction(action);
      QTest::keyClick(menu, Qt::Key_Return);
      return;
    }
    ADD_FAILURE() << "no 选项 entry";
    // Closes the menu so that the test ends with a failure instead of waiting in it.
    menu->close();
  });
  // The menu is no modal dialog, so the poll in InDialog passes over it and acts once the options
  // dialog has followed.
  EXPECT_TRUE(InDialog([&] { emit list->customContextMenuRequested(QPoint(10, 10)); },
                       [](QDialog& d) { ClickIn(d, "添加编号"); }));
  EXPECT_EQ(window->ChosenRunOptions().ifExists, ExistingOutput::Rename);
}

TEST_F(OptionsWindow, TheTitleLineButtonSitsBesideMinimiseAndTheCaption) {
  std::unique_ptr<MainWindow> window = OpenWindow();
  const QRect options = Find(*window, kOptionsButtonName)->geometry();
  const QRect minimise = Find(*window, "控件_图形按钮_最小化")->geometry();
  const QRect title = Find(*window, "透明标签7")->geometry();
  // QRect::right() is the last column inside the rectangle, so a button at 10 with a width of 20
  // ends at 29 and its neighbour starts at 30: no gap and no overlap.
  EXPECT_EQ(options.right() + 1, minimise.left());
  EXPECT_EQ(options.top(), minimise.top());
  EXPECT_FALSE(options.intersects(title));
  EXPECT_EQ(Find(*window, kOptionsButtonName)->toolTip(), Utf8("选项"));
}

// The picked output folder is the photos' own: no original is replaced,
// an output with a source's name takes a numbered one and its item says
// so. Replacing them takes the dialog's choice and an OK before the run.
TEST_F(OptionsWindow, APickedFolderThatHoldsTheSourcesKeepsThemUnlessReplacingIsConfirmed) {
  const std::string photos = dir.File("照片");
  ASSERT_TRUE(test::MakeDir(photos));
  // The suffix is spelled as the program writes it, .Png, so that this source has the very name of
  // its own output. The output of b.bmp is b.Png, which no source has.
  ASSERT_TRUE(QImage(6, 4, QImage::Format_RGB32).save(QString::fromStdString(photos + "/a.Png"), "PNG"));
  test::WriteFile(photos + "/b.bmp", test::MakeBmp(3, 2));
  const test::Bytes original = test::ReadFile(photos + "/a.Png");
  std::unique_ptr<MainWindow> window = OpenWindow();
  browseAnswer = photos;
  EditOptions(*window, [](QDialog& d) {
    ClickIn(d, "输出到指定文件夹");
    ClickIn(d, option_names::kFolderButton);
  });
  window->AddStartPaths({photos + "/a.Png", photos + "/b.bmp"});
  Convert(*window);
  EXPECT_EQ(test::ReadFile(photos + "/a.Png"), original);
  EXPECT_EQ(QImage(QString::fromStdString(photos + "/a_2.Png")).size(), QSize(6, 4));
  EXPECT_EQ(QImage(QString::fromStdString(photos + "/b.Png")).size(), QSize(3, 2));
  auto* list = window->findChild<QListWidget*>(Utf8("文件列表"));
  EXPECT_EQ(list->item(0)->toolTip(), Utf8("同名源文件已保留, 输出另存为 a_2.Png"));
  EXPECT_EQ(list->item(1)->toolTip(), Utf8("转换成功"));
  // Keeping the sources needs no consent; the question belongs to replacing them.
  EXPECT_TRUE(questions.empty());

  EditOptions(*window, [](QDialog& d) { ClickIn(d, option_names::kReplaceSourcesCheck); });
  QTest::mouseClick(Find(*window, "格式转换"), Qt::LeftButton);
  EXPECT_EQ(questions, std::vector<std::string>{UiText(TextId::ReplaceSourcesQuestion)});
  // The earlier run launched once, so a count that is still 1 means that the refused run did not
  // start.
  EXPECT_EQ(launch.Launches(), 1) << "Cancel starts no run";
  EXPECT_EQ(test::ReadFile(photos + "/a.Png"), original);

  confirmAnswer = true;
  QTest::mouseClick(Find(*window, "格式转换"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return launch.Launches() == 2; }, 30000));
  // The picture keeps its size of 6 x 4, so the replacement is seen in the file's bytes.
  EXPECT_NE(test::ReadFile(photos + "/a.Png"), original) << "replaced, as confirmed";
  EXPECT_EQ(QImage(QString::fromStdString(photos + "/a.Png")).size(), QSize(6, 4));
  EXPECT_EQ(list->item(0)->toolTip(), Utf8("转换成功"));
}

TEST_F(OptionsWindow, ASkippedItemHasItsOwnMarkAndTooltip) {
  std::unique_ptr<MainWindow> window = OpenWindow();
  window->AppendItems({"/p/a.bmp", "/p/b.bmp"});
  ConversionReport renamed;
  renamed.writtenAs = "/out/合影_2.Bmp";
  window->MarkItem(0, Skipped, {});
  window->MarkItem(1, Converted, renamed);
  auto* list = window->findChild<QListWidget*>(Utf8("文件列表"));
  // Waits on the item marked last, since marks need not show in the list at once.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !list->item(1)->toolTip().isEmpty(); }, 5000));
  EXPECT_EQ(list->item(0)->toolTip(), Utf8("已跳过: 目标文件已存在"));
  EXPECT_EQ(list->item(1)->toolTip(), Utf8("已另存为 合影_2.Bmp"));
  EXPECT_NE(list->item(0)->foreground().color(), list->item(1)->foreground().color());
}

}  // namespace
}  // namespace pixmill
