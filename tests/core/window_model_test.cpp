// The window model without a toolkit: what both windows show and what
// their input does, through a view that records what it was told.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/window_model.h"
#include "fake_host.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace pixmill {
namespace {

using test::EntryRecorder;
using test::LaunchProbe;

// The UI thread is whoever holds the lock: the test, or a job's thread
// while it runs what it would have sent there.
class RecordingView : public WindowView {
 public:
  // The work runs in place on the calling thread, with the lock held until it returns, so a job's
  // thread and the test never touch the view or the model's UI side at the same moment through
  // this path.
  void RunOnUiThread(const std::function<void()>& work) override {
    std::lock_guard lock(ui);
    work();
  }
  // There is no event loop here, so posted work has already run when the call returns, unlike a
  // real queue that would run it later.
  void PostToUiThread(std::function<void()> work) override { RunOnUiThread(work); }
  void ItemsAppended(std::span<const std::string> added) override { shown += static_cast<int>(added.size()); }
  // Keeps each call's row list as one entry and leaves shown as it was. A test that removes rows
  // therefore compares this record and the model's own items.
  void ItemsRemoved(const std::vector<int>& rows) override { removed.push_back(rows); }
  void ItemsCleared() override { shown = 0; }
  void MarksChanged(const std::vector<int>& rows) override { markedRows.push_back(rows); }
  void ControlChanged(ControlId id) override { changed.push_back(id); }
  void BusyChanged() override { ++busyChanges; }

  // Recursive because work that already holds the lock may call RunOnUiThread again on the same
  // thread; a plain mutex would deadlock there.
  std::recursive_mutex ui;
  int shown = 0;  // rows the view holds
  std::vector<std::vector<int>> removed;
  std::vector<std::vector<int>> markedRows;  // each time the marks changed
  std::vector<ControlId> changed;
  int busyChanges = 0;
};

// Runs a real WindowModel against scripted services: dialogs answer from the fields below,
// messages are kept, and conversions go to the recorder, so the paths in the list need not exist.
class WindowModelTest : public test::ScratchTest {
 protected:
  // Services() is called while model is being initialized. That works because members are
  // initialized in the order of declaration, so settingsFile, recorder and launch already exist.
  WindowModelTest() : model(Services(), view) {}

  WindowServices Services() {
    WindowServices s;
    s.job = {FixedOutputFolder(test::Native("/out/")), recorder.Make(), launch.Launcher(), 2};
    // The answer is read at the time of the click, so a test can change chosenFolder between two
    // clicks. An empty string plays the cancelled dialog.
    s.browseForFolder = [this](const std::string&, const std::string& initial) {
      browsedFrom.push_back(initial);
      return chosenFolder;
    };
    // Same scheme as the folder dialog, but here nullopt is the cancelled answer.
    s.chooseFile = [this](const std::string& initial) {
      fileDialogFrom.push_back(initial);
      return chosenFile;
    };
    s.showMessage = [this](const std::string& text, const std::string&) { messages.push_back(text); };
    s.confirm = [](const std::string&, const std::string&) { return false; };
    // Only counts, so a test goes on after EndRequested and can look at what was saved.
    s.endProcess = [this] { ++ends; };
    s.settingsFile = settingsFile;
    return s;
  }

  // Runs the job as the convert button does and waits for its end.
  void ConvertAndWait() {
    // The click starts the job and the launcher given in Services() signals its end. A failed
    // ASSERT in this helper leaves only the helper, so the calling test still runs its remaining
    // checks.
    model.Click(ControlId::ConvertButton);
    ASSERT_TRUE(launch.Wait()) << "the job did not finish";
  }

  std::string settingsFile = dir.File("settings/pixmill.ini");
  EntryRecorder recorder;
  LaunchProbe launch;
  std::string chosenFolder;
  std::optional<std::string> chosenFile;
  std::vector<std::string> browsedFrom, fileDialogFrom, messages;
  int ends = 0;
  RecordingView view;
  WindowModel model;  // last: its services point at the members above
};

// One row of the mark table. An empty replacedBy sends the case through MarkItem with status and
// report; any other value sends it through MarkItemReplaced, and report is then unused.
struct MarkCase {
  const char* label;
  ConvertStatus status;
  ConversionReport report;
  std::string replacedBy;
  ItemMark mark;
  std::string tooltip;  // lead + file name + tail
};

// Found by GoogleTest through the argument's type; without it a failure would print the struct as
// raw bytes.
void PrintTo(const MarkCase& c, std::ostream* os) { *os << c.label; }

class ModelMarks : public WindowModelTest, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(ModelMarks, AResultGivesItsItemOneMarkAndTooltip) {
  const MarkCase& c = GetParam();
  model.AppendItems({test::Native("/p/a.bmp"), test::Native("/p/b.bmp")});
  if (c.replacedBy.empty()) {
    model.MarkItem(1, c.status, c.report);
  } else {
    // An item can be replaced only after it was written, so it is converted first. Its status
    // stays Converted while the mark moves on to Replaced.
    model.MarkItem(1, Converted, {});
    model.MarkItemReplaced(1, c.replacedBy);
  }
  const ListedItem& item = model.Items()[1];
  EXPECT_EQ(item.mark, c.mark);
  EXPECT_EQ(item.status, c.status);
  // The tooltip is held in three pieces, so they are joined before comparing. For the replaced
  // case the path /q/合影.png must show as 合影.png, without its folder.
  EXPECT_EQ(item.tooltip.lead + item.tooltip.fileName + item.tooltip.tail, c.tooltip);
  EXPECT_EQ(model.Items()[0].mark, ItemMark::None) << "the other item keeps no mark";
  // The replaced case reports twice, once for each call, so only the last report is compared.
  EXPECT_EQ(view.markedRows.back(), (std::vector<int>{1})) << "only the marked row is drawn again";
}

// The first two cases share the status Converted and differ only in the DamagedJpegData note,
// which alone turns the mark into Damaged. The failed case shows that a known cause is added to
// the text in brackets. Labels become test names, so they hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    EveryMark, ModelMarks,
    ::testing::Values(
        MarkCase{"converted", Converted, {}, "", ItemMark::Converted, "转换成功"},
        MarkCase{"damaged", Converted, {FailureCause::None, {}, {}, {{NoteKind::DamagedJpegData, 0}}, {}}, "",
                 ItemMark::Damaged, "转换成功: 源文件有损坏, 部分画面为填充"},
        MarkCase{"failed_with_cause", WriteFailed, {FailureCause::ReadOnlyTarget, {}, {}, {}, {}}, "",
                 ItemMark::Failed, "转换失败: 无法写入目标文件（目标文件只读）"},
        MarkCase{"skipped", Skipped, {}, "", ItemMark::Skipped, "已跳过: 目标文件已存在"},
        MarkCase{"replaced", Converted, {}, test::Native("/q/合影.png"), ItemMark::Replaced,
                 "已被同名文件覆盖: 合影.png"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(WindowModelTest, ARunTakesTheMarksOffAndSaysWhatItDidUntilTheListChanges) {
  model.Start();
  EXPECT_EQ(model.Summary().counts, ConvertLineText());
  // The third path repeats the first and is dropped, so three paths give a count of 2.
  model.AppendItems({test::Native("/p/a.bmp"), test::Native("/p/b.bmp"), test::Native("/p/a.bmp")});
  EXPECT_EQ(model.Summary().counts, "列表中共 2 个文件");
  EXPECT_EQ(view.shown, 2) << "a path is listed once";
  // Gives the run an old failure to take off; without it the check for Converted below would not
  // show that marks are renewed.
  model.MarkItem(0, WriteFailed, {});

  model.Click(FormatRadio(TargetFormat::Png));
  ConvertAndWait();
  EXPECT_EQ(model.Items()[0].mark, ItemMark::Converted) << "the earlier run's failure is gone";
  EXPECT_EQ(model.Summary().counts, "成功 2 个, 失败 0 个");
  EXPECT_EQ(model.Summary().folder, test::Native("/out/"));
  EXPECT_EQ(model.OutputFolder(), test::Native("/out/"));
  // One change as the run starts and one as it ends.
  EXPECT_EQ(view.busyChanges, 2);
  EXPECT_FALSE(model.IsBusy());
  const std::optional<ProgressSnapshot> progress = model.Progress();
  // Progress stays readable after the run. The ASSERT stops the test before an empty optional is
  // dereferenced.
  ASSERT_TRUE(progress);
  EXPECT_EQ(std::tuple(progress->done, progress->total), std::tuple(2, 2));

  model.AppendItems({test::Native("/p/c.bmp")});
  EXPECT_EQ(model.Summary().counts, "列表中共 3 个文件");
  EXPECT_EQ(model.Summary().folder, "");
  model.ClearList();
  EXPECT_EQ(model.Summary().counts, ConvertLineText());
  EXPECT_EQ(view.shown, 0);
}

TEST_F(WindowModelTest, BusyDisablesScanAndConvertAndTheListStaysPut) {
  model.AppendItems({test::Native("/p/a.bmp"), test::Native("/p/b.bmp")});
  // Busy is entered by hand, without a job, so the state holds still while the test looks at it.
  model.EnterBusy(std::make_shared<RunProgress>());
  EXPECT_FALSE(model.IsEnabled(ControlId::ScanFolderButton));
  EXPECT_FALSE(model.IsEnabled(ControlId::ConvertButton));
  EXPECT_TRUE(model.IsEnabled(ControlId::AddFileButton));
  model.RemoveItems({0});
  model.ClearList();
  EXPECT_EQ(model.ItemCount(), 2) << "a running job reads the list by place";
  // Adding is still allowed during a run, unlike removing and clearing, but the line keeps the 2
  // it had before the run.
  model.AppendItems({test::Native("/p/c.bmp")});
  EXPECT_EQ(model.Summary().counts, "列表中共 2 个文件") << "a running job's line is written when it ends";
  model.LeaveBusy();
  EXPECT_TRUE(model.IsEnabled(ControlId::ScanFolderButton));
  EXPECT_TRUE(model.IsEnabled(ControlId::ConvertButton));
}

// Input and expected menu of one right click; row is the item under the pointer, with -1 for none.
struct MenuCase {
  const char* label;
  int items;
  bool busy, selected;
  int row;
  ListMenu menu;
};

class ModelListMenu : public WindowModelTest, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(ModelListMenu, EntriesAreEnabledByTheListTheSelectionAndTheRun) {
  const MenuCase& c = GetParam();
  for (int i = 0; i < c.items; ++i) model.AppendItem(test::Native("/p/" + std::to_string(i) + ".bmp"));
  if (c.busy) model.EnterBusy(std::make_shared<RunProgress>());
  const ListMenu menu = model.ListMenuAt(c.row, c.selected);
  EXPECT_EQ(std::tuple(menu.removeSelected, menu.clearList, menu.openItemFolder),
            std::tuple(c.menu.removeSelected, c.menu.clearList, c.menu.openItemFolder));
}

// Remove follows the selection, clear needs a filled list, and open needs a row that exists: with
// two items the rows are 0 and 1, so row 2 turns it off although the selection keeps remove on. A
// run turns off the two entries that change the list and leaves open on.
INSTANTIATE_TEST_SUITE_P(
    Rules, ModelListMenu,
    ::testing::Values(MenuCase{"empty_list", 0, false, false, -1, {false, false, false}},
                      MenuCase{"over_a_selected_item", 2, false, true, 1, {true, true, true}},
                      MenuCase{"below_the_items", 2, false, false, -1, {false, true, false}},
                      MenuCase{"past_the_last_row", 2, false, true, 2, {true, true, false}},
                      MenuCase{"during_a_run", 2, true, true, 0, {false, false, true}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(WindowModelTest, MenuEntriesRemoveClearAndOpenTheItemsFolder) {
  model.AppendItems({test::Native("/p/a.bmp"), test::Native("/q/b.bmp"), test::Native("/p/c.bmp"),
                     test::Native("/p/d.bmp")});
  // Of {2, 0, 9, 2} the 9 lies past the four rows and the second 2 is a repeat, which leaves {2,
  // 0}. Going from the highest down keeps row 0 valid after row 2 is gone.
  model.ChooseListMenuEntry(ListMenuEntry::RemoveSelected, -1, {2, 0, 9, 2});
  EXPECT_EQ(view.removed, (std::vector<std::vector<int>>{{2, 0}})) << "highest first, unknown rows ignored";
  EXPECT_EQ(model.ItemText(0), test::Native("/q/b.bmp"));
  EXPECT_EQ(model.ItemText(1), test::Native("/p/d.bmp"));
  EXPECT_EQ(model.Summary().counts, "列表中共 2 个文件");

  model.ChooseListMenuEntry(ListMenuEntry::OpenItemFolder, 0, {});
  // A wait of zero seconds is enough because the launch happens within the menu call itself.
  EXPECT_EQ(launch.Wait(std::chrono::seconds(0)), test::Native("/q/"));

  // This index is a global outside the model, so it is set to a nonzero value first to show that
  // clearing the list resets it.
  CurrentItemIndex = 5;
  model.ChooseListMenuEntry(ListMenuEntry::ClearList, -1, {});
  EXPECT_EQ(model.ItemCount(), 0);
  EXPECT_EQ(CurrentItemIndex, 0);
}

// The quality slider serves the four lossy formats; colour, optimized
// coding and smoothing JPEG alone.
TEST_F(WindowModelTest, OneFormatAtATimeAndTheQualityGroupForTheLossyOnes) {
  // FormatRadio answers Window for a format that has no radio button in the window.
  const auto offered = [](const OutputFormat& row) { return FormatRadio(row.id) != ControlId::Window; };
  for (const OutputFormat& row : OutputFormats()) {
    if (!offered(row)) continue;  // pixmill-convert's alone
    model.Click(FormatRadio(row.id));
    // Checks every offered format after each click, so a radio left marked by the previous click
    // would be caught.
    for (const OutputFormat& other : OutputFormats()) {
      if (!offered(other)) continue;
      EXPECT_EQ(model.IsFormatChecked(other.id), other.id == row.id) << row.cliName;
    }
    const bool jpeg = row.id == TargetFormat::Jpg;
    const bool lossy = jpeg || row.id == TargetFormat::Webp || row.id == TargetFormat::Avif ||
                       row.id == TargetFormat::Jxl;
    EXPECT_EQ(model.IsEnabled(ControlId::QualityGroup), lossy) << row.cliName;
    if (!lossy) continue;
    EXPECT_TRUE(model.IsEnabled(ControlId::QualitySlider)) << row.cliName;
    for (const ControlId id : {ControlId::ColourBox, ControlId::OptimizeBox, ControlId::SmoothingSlider})
      EXPECT_EQ(model.IsEnabled(id), jpeg) << row.cliName;
  }
  model.Click(FormatRadio(TargetFormat::Png));
  model.SetChecked(FormatRadio(TargetFormat::Png), false);
  EXPECT_TRUE(model.IsFormatChecked(TargetFormat::Png)) << "a radio is unmarked only by another";
}

TEST_F(WindowModelTest, ControlsStartAsTheTableLaysThemOutAndSlidersMoveTheirLabels) {
  for (const ControlRow& row : WindowControls()) {
    if (row.kind == ControlKind::Check || row.kind == ControlKind::Radio) {
      EXPECT_EQ(model.IsChecked(row.id), row.initial.checked) << row.name;
    }
    // LabelText is empty for controls without a text of their own, which are passed over here.
    if (const std::optional<std::string> text = model.LabelText(row.id)) {
      EXPECT_EQ(*text, ControlCaption(row)) << row.name;
    }
  }
  // The sliders and their labels start at the declared defaults.
  EXPECT_EQ(model.Position(ControlId::QualitySlider), Declared(OptionId::Quality).defaults.number);
  EXPECT_EQ(model.Position(ControlId::SmoothingSlider), Declared(OptionId::Smoothing).defaults.number);
  EXPECT_EQ(model.LabelText(ControlId::QualityLabel), "75 度");
  EXPECT_EQ(model.LabelText(ControlId::SmoothingLabel), "0 度");
  model.SetPosition(ControlId::SmoothingSlider, 42);
  EXPECT_EQ(model.LabelText(ControlId::SmoothingLabel), "42 度");
  // One move gives two reports, the slider first and then the label that follows it.
  EXPECT_EQ(view.changed, (std::vector<ControlId>{ControlId::SmoothingSlider, ControlId::SmoothingLabel}));
  model.SetPosition(ControlId::SmoothingSlider, 42);
  EXPECT_EQ(view.changed.size(), 2u) << "an unchanged position tells the view nothing";
}

// What the JPEG run reads of the window: the boxes once as it starts, the
// sliders as each file starts.
struct JpegOptionCase {
  bool colour, optimize;
  int quality, smoothing;
  // The first number is the reverse of the colour box: colour off gives grayscale 1. So {false,
  // true, 1, 100} becomes {1, 1, 1, 100}.
  std::vector<int> arguments;  // grayscale, quality, optimize, smoothing
};

class ModelJpegOptions : public WindowModelTest, public ::testing::WithParamInterface<JpegOptionCase> {};

TEST_P(ModelJpegOptions, TurnTheCheckBoxesAndSlidersIntoTheJobsOptions) {
  const JpegOptionCase& c = GetParam();
  model.AppendItem(test::Native("/pics/a.png"));
  model.SetChecked(ControlId::ColourBox, c.colour);
  model.SetChecked(ControlId::OptimizeBox, c.optimize);
  model.SetPosition(ControlId::QualitySlider, c.quality);
  model.SetPosition(ControlId::SmoothingSlider, c.smoothing);
  ConvertAndWait();
  // An ASSERT, because the next line indexes the first call.
  ASSERT_EQ(recorder.Calls().size(), 1u);
  EXPECT_EQ(test::JpegFields(recorder.Calls()[0].options), c.arguments);
}

INSTANTIATE_TEST_SUITE_P(CheckBoxesAndSliders, ModelJpegOptions,
                         ::testing::Values(JpegOptionCase{true, true, 75, 0, {0, 75, 1, 0}},
                                           JpegOptionCase{false, true, 1, 100, {1, 1, 1, 100}},
                                           JpegOptionCase{true, false, 100, 30, {0, 100, 0, 30}},
                                           JpegOptionCase{false, false, 42, 7, {1, 42, 0, 7}}));

TEST_F(WindowModelTest, SettingsComeBackAtTheNextStartAndAreKeptByConvertAndClose) {
  WindowSettings saved;
  saved.format = TargetFormat::Png;
  saved.quality = 40;
  saved.smoothing = 15;
  saved.colour = false;
  saved.fileFolder = test::Native("/files/");
  saved.scanFolder = test::Native("/scans");
  saved.run.subfolders = true;
  // Saved before Start, which is where the model reads the file.
  ASSERT_TRUE(SaveSettings(settingsFile, saved));
  model.Start();
  EXPECT_EQ(model.CurrentSettings(), saved);
  EXPECT_TRUE(model.IsFormatChecked(TargetFormat::Png));
  EXPECT_FALSE(model.IsEnabled(ControlId::QualityGroup));
  EXPECT_EQ(model.LabelText(ControlId::QualityLabel), "40 度");
  EXPECT_EQ(model.ChosenRunOptions(), saved.run);

  model.SetPosition(ControlId::QualitySlider, 90);
  // Closing writes the settings before the next check loads them from disk, so the 90 must have
  // reached the file and not just the model.
  model.EndRequested();
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(LoadSettings(settingsFile).quality, 90);
  model.SetChecked(ControlId::OptimizeBox, false);
  ConvertAndWait();
  EXPECT_FALSE(LoadSettings(settingsFile).optimize) << "a run keeps the settings as it starts";
}

TEST_F(WindowModelTest, DialogsStartWhereTheUserLastWas) {
  chosenFile = test::Native("/photos/2024/a.jpg");
  model.Click(ControlId::AddFileButton);
  chosenFile = std::nullopt;  // cancelled: the folder stays
  model.Click(ControlId::AddFileButton);
  // The third click is needed to see what the cancelled second one left behind: each click records
  // only where its own dialog started.
  model.Click(ControlId::AddFileButton);
  EXPECT_EQ(fileDialogFrom, (std::vector<std::string>{"", test::Native("/photos/2024/"),
                                                      test::Native("/photos/2024/")}));
  EXPECT_EQ(model.ItemText(0), test::Native("/photos/2024/a.jpg"));

  chosenFolder = dir.Path();
  model.Click(ControlId::ScanFolderButton);
  // The box shows the folder with a trailing separator, while the remembered scan folder keeps the
  // form the dialog gave; the next dialog starts from that form.
  EXPECT_EQ(model.FolderText(), platform::WithTrailingSeparatorByte(dir.Path()));
  chosenFolder.clear();
  model.Click(ControlId::ScanFolderButton);
  EXPECT_EQ(browsedFrom, (std::vector<std::string>{"", dir.Path()}));
  EXPECT_EQ(model.CurrentSettings().fileFolder, test::Native("/photos/2024/"));
  EXPECT_EQ(model.CurrentSettings().scanFolder, dir.Path());
}

TEST_F(WindowModelTest, TheFolderBoxKeepsWhatWasTypedAndTellsTheViewWhatTheScanSet) {
  EXPECT_EQ(model.FolderText(), "*");
  model.FolderTyped(test::Native("/typed/"));
  EXPECT_EQ(model.FolderText(), test::Native("/typed/"));
  EXPECT_TRUE(view.changed.empty()) << "the box already shows what was typed";
  // These bytes are not valid UTF-8, and the model must hand them back unchanged.
  model.SetFolderText("/\xB1\xA3\xB4\xE6/");
  EXPECT_EQ(model.FolderText(), "/\xB1\xA3\xB4\xE6/");
  EXPECT_EQ(view.changed, (std::vector<ControlId>{ControlId::FolderEdit}));
}

TEST_F(WindowModelTest, NewOptionsMoveTheConvertButtonsFolderOnlyBetweenRuns) {
  RunOptions picked;
  picked.place = OutputPlace::ChosenFolder;
  picked.folder = test::Native("/picked/");
  model.SetRunOptions(picked);
  EXPECT_EQ(model.OutputFolder(), test::Native("/picked/"));
  EXPECT_EQ(model.ChosenRunOptions(), picked);
  model.EnterBusy(std::make_shared<RunProgress>());
  // Default options would move the folder away from /picked/ if the model were idle, so the
  // unchanged folder shows that the run holds it.
  model.SetRunOptions({});
  EXPECT_EQ(model.OutputFolder(), test::Native("/picked/")) << "the run's folder stays up";
  model.LeaveBusy();
}

}  // namespace
}  // namespace pixmill
