// The options dialog 选项 of the Win32 window, driven through its window
// handles from a timer while it runs modally: its controls, what it keeps,
// and a run after it, whose outputs must be what pixmill-convert's options
// write for the same flags.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "app/win32/controls.h"
#include "app/win32/main_window.h"
#include "app/report_text.h"
#include "app/win32/options_dialog.h"
#include "app/win32/skin.h"
#include "cli/cli.h"
#include "codecs/convert.h"
#include "codecs/loader.h"
#include "fake_host.h"
#include "message_pump.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace pixmill::win32 {
namespace {

using DialogSteps = std::function<void(HWND dialog)>;

// Handed from InDialog to OnDialogTimer through a global, because a timer callback gets no
// argument of the caller's own.
DialogSteps pendingSteps;
bool dialogSeen = false;

// Reports a missing control but still returns the null handle: an ASSERT cannot be used in a
// function that returns a value.
HWND Item(HWND dialog, const char* name) {
  const HWND control = OptionsDialogControl(dialog, name);
  EXPECT_NE(control, nullptr) << name;
  return control;
}

// Checks that the control is enabled, since a user could not click it otherwise. The click is
// sent, not posted, so the dialog has reacted to it by the time this returns and the next step can
// look at the result.
void ClickIn(HWND dialog, const char* name) {
  const HWND control = Item(dialog, name);
  EXPECT_TRUE(IsWindowEnabled(control)) << name;
  SendMessageA(control, BM_CLICK, 0, 0);
}

void TypeIn(HWND dialog, const char* name, const char* text) { SetWindowTextA(Item(dialog, name), text); }

bool IsOn(HWND dialog, const char* name) {
  return SendMessageA(Item(dialog, name), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// Fires inside the dialog's own message loop once it is up.
void CALLBACK OnDialogTimer(HWND, UINT, UINT_PTR timer, DWORD) {
  // Until the dialog is up the timer is left running, so the next tick looks again.
  const HWND dialog = OpenOptionsDialog();
  if (!dialog) return;
  // Stopped before the steps run: a step that serves messages could otherwise let the timer fire
  // again and enter this function a second time.
  KillTimer(nullptr, timer);
  dialogSeen = true;
  const DialogSteps steps = std::move(pendingSteps);
  steps(dialog);
  // Asked again because the steps may have closed the dialog themselves, as a click on Cancel
  // does; there is then no OK button to press.
  if (OpenOptionsDialog()) SendMessageA(Item(dialog, option_names::kOk), BM_CLICK, 0, 0);
}

// Runs `steps` in the dialog that `open` shows, then 确定 unless the steps
// closed it; false when no dialog came up.
bool InDialog(const std::function<void()>& open, DialogSteps steps) {
  pendingSteps = std::move(steps);
  dialogSeen = false;
  // A timer without a window belongs to the thread, so whichever message loop runs there calls it,
  // the modal dialog's included. It has to be set before open(), which does not return until the
  // dialog is closed.
  SetTimer(nullptr, 0, 10, OnDialogTimer);
  open();
  return dialogSeen;
}


// Every file below `folder` (ending in "\\"), by relative path, with its bytes.
void CollectTree(const std::string& folder, const std::string& below, std::map<std::string, test::Bytes>& out) {
  // A folder that cannot be listed adds nothing, so its tree compares as empty.
  const auto entries = platform::ListDirectory(folder + below);
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (entry.attributes.directory) {
      // The relative path keeps its trailing backslash on the way down: "" becomes "sub\\", and a
      // file there gets the key "sub\\big.Png".
      CollectTree(folder, below + entry.name + "\\", out);
    } else {
      out[below + entry.name] = test::ReadFile(folder + below + entry.name);
    }
  }
}

// Keys are relative to `folder`, so the trees of two different output folders are equal when names
// and bytes agree.
std::map<std::string, test::Bytes> Tree(const std::string& folder) {
  std::map<std::string, test::Bytes> files;
  CollectTree(folder, "", files);
  return files;
}

// What pixmill-convert writes for `args` (its options and naming), file by file.
void ConvertLikeTheCli(const std::vector<std::string>& args, const std::vector<Source>& sources) {
  // The arguments pass through the real parser, but the folder named in them is not scanned here:
  // the caller lists the sources, each with the subfolder its output belongs in. A failed ASSERT
  // leaves this helper, not the test that called it.
  const cli::ParseResult parsed = cli::ParseArguments(args);
  ASSERT_TRUE(parsed.options) << parsed.error;
  const cli::Options& o = *parsed.options;
  for (const Source& source : sources) {
    const std::string folder = OutputFolderFor(o.outputDir, source.subfolder);
    ASSERT_TRUE(MakeOutputSubfolder(o.outputDir, source.subfolder));
    const WorkItem item{0, source.path, cli::DestinationFor(source.path, folder, o.format)};
    EXPECT_EQ(cli::ConvertOne(o, item).status, Converted) << source.path;
  }
}

class Win32Options : public test::ScratchTest {
 protected:
  // Replaces what would otherwise wait for a person: the folder, colour and confirmation questions
  // get prepared answers, and an unexpected message fails the test. The folder and confirmation
  // answers are read from the members at each call, so a test can change them while its window
  // exists. Changes to `services` itself are made before the window is constructed.
  Win32Options() {
    services.job.outputFolder = FixedOutputFolder(dir.File("save") + "\\");
    services.job.openFolder = launch.Launcher();
    services.browseForFolder = [this](const std::string&, const std::string&) { return browseAnswer; };
    // The same colour as #204060 in the command line of the resize test.
    services.chooseColour = [](const BackgroundColor&) { return BackgroundColor{0x20, 0x40, 0x60}; };
    services.showMessage = [](const std::string& text, const std::string&) { ADD_FAILURE() << text; };
    services.confirm = [this](const std::string& text, const std::string&) {
      questions.push_back(text);
      return confirmAnswer;
    };
    services.endProcess = [] {};
    services.settingsFile.clear();  // never the account's own file
  }

  // The click opens the dialog modally and returns after it has closed, so the choices are settled
  // when this returns.
  void EditOptions(MainWindow& window, DialogSteps steps) {
    EXPECT_TRUE(InDialog([&] { SendMessageA(window.Control(ControlId::OptionsButton), BM_CLICK, 0, 0); },
                         std::move(steps)));
  }

  // Takes the launch of the output folder as the sign that the run has got through, serving
  // messages meanwhile because the window's results are queued to this thread. Chooses PNG, so a
  // test that needs another format clicks for itself.
  void Convert(MainWindow& window) {
    SendMessageA(window.Control(FormatRadio(TargetFormat::Png)), BM_CLICK, 0, 0);
    SendMessageA(window.Control(ControlId::ConvertButton), BM_CLICK, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return launch.Launched(); }));
  }

  // The sizes lie on both sides of the longest edge of 16 used below: 40 x 30 has to shrink, to 16
  // x 12, while 12 x 5 is already under it.
  void MakeSources(const std::string& folder) {
    test::MakeDir(folder);
    test::WriteFile(folder + "\\big.bmp", test::MakeBmp(40, 30));
    test::WriteFile(folder + "\\small.bmp", test::MakeBmp(12, 5));
  }

  WindowServices services = DefaultWindowServices();
  test::LaunchProbe launch;
  std::string browseAnswer;
  std::vector<std::string> questions;  // asked with OK and Cancel
  bool confirmAnswer = false;
};

TEST_F(Win32Options, ControlsAreTheTablesStandardControlsAndFollowTheChoices) {
  MainWindow window(services);
  EditOptions(window, [this](HWND dialog) {
    EXPECT_EQ(WindowTextOf(dialog), UiText(TextId::OptionsCaption));
    RECT client;
    GetClientRect(dialog, &client);
    EXPECT_EQ(std::pair(client.right, client.bottom), std::pair(long{kOptionsDialogWidth}, long{OptionsDialogHeight()}));
    // The 保存文件 choice names the folder the run would use, here not the
    // program's.
    const std::string saveFolder =
        std::string("保存到 ") + dir.File("save") + std::string(" (默认)");
    for (const OptionControl& c : OptionsDialogControls()) {
      const HWND control = Item(dialog, c.name);
      // Compared as a std::string so that the characters count, not the pointers.
      const bool save = c.name == std::string(option_names::kSaveFolderRadio);
      // An edit shows the default options' text (the effort's 5), a
      // control with a caption its caption.
      const bool edit = c.kind == OptionControlKind::Edit && c.field != OptionField::Folder;
      // The folder's edit is left out of `edit` above and so falls to the last case, its caption's
      // text.
      const std::string expected = save   ? saveFolder
                                   : edit ? FormOf(RunOptions{}).texts[c.name]
                                          : std::string(UiText(c.caption));
      EXPECT_EQ(WindowTextOf(control), expected) << c.name;
    }
    EXPECT_TRUE(IsOn(dialog, "输出到保存文件"));
    EXPECT_TRUE(IsOn(dialog, "替换已有文件"));
    // Both controls depend on a choice that is not the default: the button on the picked folder,
    // the edit on a kind of resizing.
    EXPECT_FALSE(IsWindowEnabled(Item(dialog, option_names::kFolderButton)));
    EXPECT_FALSE(IsWindowEnabled(Item(dialog, option_names::kResizeEdit)));
    ClickIn(dialog, "按百分比缩放");
    EXPECT_TRUE(IsWindowEnabled(Item(dialog, option_names::kResizeEdit)));
    ClickIn(dialog, "跳过已有文件");
    EXPECT_FALSE(IsOn(dialog, "替换已有文件")) << "a group's radios exclude each other";
    EXPECT_TRUE(IsOn(dialog, "保留元数据")) << "but not another group's";
    // Closes the dialog from within the steps, so the timer callback finds none open and presses
    // no OK; the choices clicked above must then be dropped.
    SendMessageA(Item(dialog, option_names::kCancel), BM_CLICK, 0, 0);
  });
  EXPECT_EQ(window.ChosenRunOptions(), RunOptions{}) << "cancelled";
}

TEST_F(Win32Options, ResizeAndPickedFolderRunLikeTheCli) {
  const std::string sources = dir.File("src");
  MakeSources(sources);
  MainWindow window(services);
  browseAnswer = dir.File("picked");
  EditOptions(window, [](HWND dialog) {
    // The radio comes before the folder button, which is disabled while the default folder is
    // chosen and would fail ClickIn's check.
    ClickIn(dialog, "输出到指定文件夹");
    ClickIn(dialog, option_names::kFolderButton);
    ClickIn(dialog, "按百分比缩放");
    TypeIn(dialog, option_names::kResizeEdit, "150");
    ClickIn(dialog, "允许放大");
    ClickIn(dialog, "合成到指定颜色");
    ClickIn(dialog, option_names::kColourButton);
  });
  window.AddStartPaths({sources + "\\big.bmp", sources + "\\small.bmp"});
  Convert(window);
  EXPECT_EQ(launch.Wait(), dir.File("picked") + "\\");

  const std::string reference = dir.File("cli");
  test::MakeDir(reference);
  // Each flag mirrors a step above: 150% is the percentage typed, the exclamation mark stands for
  // the permission to enlarge, and the colour is chooseColour's answer. At 150% the 40 x 30
  // picture becomes 60 x 45.
  ConvertLikeTheCli({"-f", "png", "--resize", "150%!", "--background", "#204060", "-o", reference, sources},
                    {{sources + "\\big.bmp", ""}, {sources + "\\small.bmp", ""}});
  const auto written = Tree(dir.File("picked") + "\\");
  // Counted first, because two empty trees would also be equal.
  EXPECT_EQ(written.size(), 2u);
  EXPECT_TRUE(written == Tree(reference + "\\"));
  EXPECT_TRUE(Tree(dir.File("save") + "\\").empty());
}

TEST_F(Win32Options, SubfoldersAreScannedAndMirroredLikeTheCliRecursive) {
  const std::string sources = dir.File("src");
  MakeSources(sources);
  MakeSources(sources + "\\sub");
  MainWindow window(services);
  EditOptions(window, [](HWND dialog) {
    ClickIn(dialog, "包含子文件夹");
    ClickIn(dialog, "按最长边缩放");
    TypeIn(dialog, option_names::kResizeEdit, "16");
  });
  // The same callback answers the scan button, which now has to get the sources' folder.
  browseAnswer = sources;
  SendMessageA(window.Control(ControlId::ScanFolderButton), BM_CLICK, 0, 0);
  // Two pictures in the folder and two in its subfolder; without the subfolder choice the lower
  // two would be missing.
  ASSERT_EQ(window.ItemCount(), 4);
  Convert(window);

  const std::string reference = dir.File("cli");
  test::MakeDir(reference);
  ConvertLikeTheCli({"-f", "png", "-r", "--resize", "16", "-o", reference, sources},
                    {{sources + "\\big.bmp", ""}, {sources + "\\small.bmp", ""},
                     {sources + "\\sub\\big.bmp", "sub"}, {sources + "\\sub\\small.bmp", "sub"}});
  const auto written = Tree(dir.File("save") + "\\");
  EXPECT_EQ(written.size(), 4u);
  // The map's keys are case-sensitive, so this also pins the spelling of the extension.
  EXPECT_TRUE(written.count("sub\\big.Png"));
  EXPECT_TRUE(written == Tree(reference + "\\"));
}

// As pixmill-convert -r refuses it: the files below the link fail with
// their mark, nothing reaches the linked folder.
TEST_F(Win32Options, ALinkedSubfolderBelowAPickedFolderIsRefused) {
  const std::string sources = dir.File("src");
  MakeSources(sources);
  MakeSources(sources + "\\sub");
  ASSERT_TRUE(test::MakeDir(dir.File("picked")));
  ASSERT_TRUE(test::MakeDir(dir.File("elsewhere")));
  // The link stands exactly where the run would make its output subfolder. Not every system or
  // account can create one, hence the skip.
  if (!test::MakeFolderLink(dir.File("elsewhere"), dir.File("picked\\sub"))) GTEST_SKIP() << "no folder links here";
  MainWindow window(services);
  // Used twice with different answers: first the output folder for the dialog, then, after it has
  // closed, the sources' folder for the scan.
  browseAnswer = dir.File("picked");
  EditOptions(window, [](HWND dialog) {
    ClickIn(dialog, "输出到指定文件夹");
    ClickIn(dialog, option_names::kFolderButton);
    ClickIn(dialog, "包含子文件夹");
  });
  browseAnswer = sources;
  SendMessageA(window.Control(ControlId::ScanFolderButton), BM_CLICK, 0, 0);
  ASSERT_EQ(window.ItemCount(), 4);
  Convert(window);

  // The launch may be seen before the last marks have been served, so messages are pumped again
  // until the last row has one.
  ASSERT_TRUE(PumpUntil([&] { return window.ItemMark(3).has_value(); }, 5000));
  const std::string refused = FailureTooltipText(WriteFailed, FailureCause::FolderReplaced);
  // Rows 0 and 1 come from the folder itself and are written; rows 2 and 3 come from its subfolder
  // and would pass through the link. One refused subfolder must not stop the others.
  for (int row : {0, 1}) EXPECT_EQ(window.ItemMark(row), Converted) << row;
  for (int row : {2, 3}) {
    EXPECT_EQ(window.ItemMark(row), WriteFailed) << row;
    EXPECT_EQ(window.ItemTooltip(row), refused) << row;
  }
  EXPECT_TRUE(Tree(dir.File("elsewhere") + "\\").empty());
  EXPECT_TRUE(Tree(dir.File("save") + "\\").empty());
}

TEST_F(Win32Options, MetadataAndExistingOutputChoicesReachTheConversions) {
  test::EntryRecorder recorder;
  // The recorder takes the converter's place and keeps the options of each call, so the path added
  // below needs no file behind it.
  services.job.convert = recorder.Make();
  MainWindow window(services);
  EditOptions(window, [](HWND dialog) {
    ClickIn(dialog, "去除位置信息");
    ClickIn(dialog, "添加编号");
    ClickIn(dialog, "合成到白色");
  });
  window.AppendItem("C:\\p\\a.bmp");
  Convert(window);
  ASSERT_EQ(recorder.Options().size(), 1u);
  const FormatOptions got = recorder.Options()[0];  // a copy: Options() is a new vector
  // Removing the position must not turn into removing all metadata, so both flags are checked.
  EXPECT_TRUE(got.metadata.stripGps && !got.metadata.strip);
  EXPECT_EQ(got.ifExists, ExistingOutput::Rename);
  EXPECT_EQ(got.metadata.background, (BackgroundColor{255, 255, 255}));
}

TEST_F(Win32Options, KeptAcrossStartsAndACorruptFileGivesTheDefaults) {
  services.settingsFile = dir.File("AppData\\Pixmill\\pixmill.ini");
  {
    MainWindow first(services);
    EditOptions(first, [](HWND dialog) {
      ClickIn(dialog, "去除元数据");
      ClickIn(dialog, "跳过已有文件");
    });
    // Saved explicitly, and the first window is gone before the second reads the file, so the
    // choices can reach it through the file alone.
    first.SaveSettingsFile();
  }
  MainWindow second(services);
  RunOptions expected;
  expected.metadata = MetadataChoice::Strip;
  expected.ifExists = ExistingOutput::Skip;
  EXPECT_EQ(second.ChosenRunOptions(), expected);
  EditOptions(second, [](HWND dialog) {
    EXPECT_TRUE(IsOn(dialog, "去除元数据"));
    EXPECT_TRUE(IsOn(dialog, "跳过已有文件"));
  });

  // The section header is intact, but the lines below hold a key of byte 0xFF and a metadata value
  // of byte 0x01. Neither may keep the window from starting or change a default.
  test::WriteFile(services.settingsFile, {'[', 'P', 'i', 'x', 'm', 'i', 'l', 'l', ']', '\n', 0xFF, '=', '\n',
                                          'm', 'e', 't', 'a', 'd', 'a', 't', 'a', '=', 0x01, '\n'});
  MainWindow corrupt(services);
  EXPECT_EQ(corrupt.ChosenRunOptions(), RunOptions{});
}

TEST_F(Win32Options, TheTitleLineButtonSitsBesideMinimise) {
  MainWindow window(services);
  RECT options, minimise;
  GetWindowRect(window.Control(ControlId::OptionsButton), &options);
  GetWindowRect(window.Control(ControlId::MinimizeButton), &minimise);
  // The two rectangles share an edge without a gap: a RECT's right is exclusive, so it equals the
  // neighbour's left.
  EXPECT_EQ(options.right, minimise.left);
  EXPECT_EQ(options.top, minimise.top);
  EXPECT_EQ(options.right - options.left, 27);
}

// The folder picked for the outputs is the photos' own, and IMG.jpg and
// IMG.Jpg are one file there: the original stays byte for byte, the output
// takes IMG_2.Jpg and the item says so. Replacing it takes the dialog's
// choice and an OK before the run.
TEST_F(Win32Options, APickedFolderThatHoldsTheSourcesKeepsThemUnlessReplacingIsConfirmed) {
  const std::string photos = dir.File("photos");
  test::MakeDir(photos);
  test::WriteFile(dir.File("made.bmp"), test::MakeBmp(8, 6));
  ASSERT_EQ(ConvertToJpeg(dir.File("made.bmp").c_str(), (photos + "\\IMG.jpg").c_str(), 0, 90, 1, 0), Converted);
  // Kept in memory as the reference for both runs: equal after the first, different after the
  // confirmed one.
  const test::Bytes original = test::ReadFile(photos + "\\IMG.jpg");
  MainWindow window(services);
  browseAnswer = photos;
  EditOptions(window, [](HWND dialog) {
    ClickIn(dialog, "输出到指定文件夹");
    ClickIn(dialog, option_names::kFolderButton);
  });
  window.AddStartPaths({photos + "\\IMG.jpg"});
  // Clicked here and not through Convert(), which would choose PNG; the clash of names needs a
  // JPEG output.
  SendMessageA(window.Control(FormatRadio(TargetFormat::Jpg)), BM_CLICK, 0, 0);
  SendMessageA(window.Control(ControlId::ConvertButton), BM_CLICK, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return launch.Launched(); }));
  EXPECT_EQ(test::ReadFile(photos + "\\IMG.jpg"), original);
  Image written;
  EXPECT_EQ(LoadImageFile((photos + "\\IMG_2.Jpg").c_str(), written), Converted);
  EXPECT_EQ(std::pair(written.Width(), written.Height()), std::pair(8, 6));
  ASSERT_TRUE(PumpUntil([&] { return window.ItemMark(0).has_value(); }, 5000));
  EXPECT_EQ(window.ItemTooltip(0), std::string("同名源文件已保留, 输出另存为 IMG_2.Jpg"));
  // Replacing the sources was not chosen yet, so this run must not have asked anything.
  EXPECT_TRUE(questions.empty());

  EditOptions(window, [](HWND dialog) {
    EXPECT_TRUE(IsWindowEnabled(Item(dialog, option_names::kReplaceSourcesCheck)));
    // Goes away from replacing and back, to show the check box following the radio, and only then
    // ticks it.
    ClickIn(dialog, "跳过已有文件");
    EXPECT_FALSE(IsWindowEnabled(Item(dialog, option_names::kReplaceSourcesCheck))) << "with 替换 only";
    ClickIn(dialog, "替换已有文件");
    ClickIn(dialog, option_names::kReplaceSourcesCheck);
  });
  SendMessageA(window.Control(ControlId::ConvertButton), BM_CLICK, 0, 0);
  EXPECT_EQ(questions, std::vector<std::string>{UiText(TextId::ReplaceSourcesQuestion)});
  // Still the first run's launch: confirmAnswer is false until the next line, so the question was
  // answered with Cancel.
  EXPECT_EQ(launch.Launches(), 1) << "Cancel starts no run";
  confirmAnswer = true;
  SendMessageA(window.Control(ControlId::ConvertButton), BM_CLICK, 0, 0);
  // Waits for the count to reach two, as the first run has already launched the folder once.
  ASSERT_TRUE(PumpUntil([&] { return launch.Launches() == 2; }));
  EXPECT_NE(test::ReadFile(photos + "\\IMG.jpg"), original) << "replaced, as confirmed";
}

TEST_F(Win32Options, SkippedAndRenamedItemsSayWhatHappened) {
  MainWindow window(services);
  window.AppendItems({"C:\\p\\a.bmp", "C:\\p\\b.bmp"});
  ConversionReport renamed;
  // A full path goes in, while the tooltip below shows the file name alone.
  renamed.writtenAs = "C:\\out\\合影_2.Bmp";
  window.MarkItem(0, Skipped, {});
  window.MarkItem(1, Converted, renamed);
  // Waits for the later of the two marks, which are served through the message queue.
  ASSERT_TRUE(PumpUntil([&] { return window.ItemMark(1).has_value(); }, 5000));
  EXPECT_EQ(window.ItemMark(0), Skipped);
  EXPECT_EQ(window.ItemTooltip(0), std::string("已跳过: 目标文件已存在"));
  EXPECT_EQ(window.ItemTooltip(1), std::string("已另存为 合影_2.Bmp"));
}

// The colours painted in the mark cells of list row `row`: the list paints
// itself into a bitmap of ours, through the window's own item drawing.
std::set<COLORREF> MarkColours(const MainWindow& window, int row) {
  const HWND list = window.Control(ControlId::FileList);
  RECT client{}, item{};
  GetClientRect(list, &client);
  SendMessageA(list, LB_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  const HDC screen = GetDC(list);
  const HDC dc = CreateCompatibleDC(screen);
  // Made compatible with the list's DC, not the memory one: a new memory DC holds a monochrome
  // bitmap and would yield no colours. At the client area's size, the row's rectangle can be used
  // on it unchanged.
  const HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
  const HGDIOBJ old = SelectObject(dc, bitmap);
  SendMessageA(list, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT | PRF_ERASEBKGND);
  std::set<COLORREF> colours;
  for (int y = item.top; y < item.bottom; ++y)
    for (int x = item.left; x < item.left + 16; ++x) colours.insert(GetPixel(dc, x, y));
  // The bitmap has to be out of the DC before it is deleted, since GDI does not delete a selected
  // one.
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(list, screen);
  return colours;
}

TEST_F(Win32Options, ADamagedSourceHasItsOwnMarkTooltipAndCount) {
  MainWindow window(services);
  window.AppendItems({"C:\\p\\a.jpg", "C:\\p\\b.jpg"});
  ConversionReport damaged;
  damaged.notes.push_back({NoteKind::DamagedJpegData, 0});
  window.MarkItem(0, Converted, damaged);
  window.MarkItem(1, Converted, {});
  ASSERT_TRUE(PumpUntil([&] { return window.ItemMark(1).has_value(); }, 5000));
  EXPECT_EQ(window.ItemMark(0), Converted) << "a success with a note";
  EXPECT_EQ(window.ItemTooltip(0), std::string("转换成功: 源文件有损坏, 部分画面为填充"));
  EXPECT_EQ(window.ItemTooltip(1), std::string("转换成功"));
  // Each row is checked for its own colour and for the absence of the other's, so a mark drawn in
  // both would fail.
  EXPECT_TRUE(MarkColours(window, 0).count(skin::kDamaged));
  EXPECT_FALSE(MarkColours(window, 0).count(skin::kConverted));
  EXPECT_TRUE(MarkColours(window, 1).count(skin::kConverted));
  EXPECT_FALSE(MarkColours(window, 1).count(skin::kDamaged));

  // Two conversions succeeded and one of those is damaged: the damaged one is counted within the
  // successes, not beside them or as a failure.
  RunSummary summary{2, 0, "C:\\out\\"};
  summary.damaged = 1;
  window.ShowRunSummary(summary);
  const std::string line = WindowTextOf(window.Control(ControlId::SummaryLine));
  // rfind from position 0 can match only at the start, so this tests the beginning of the line and
  // leaves what follows open.
  EXPECT_EQ(line.rfind(std::string("成功 2 个 (其中 1 个源文件有损坏), 失败 0 个"), 0), 0u) << line;
}

}  // namespace
}  // namespace pixmill::win32
