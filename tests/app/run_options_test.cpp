// The run options of the dialog 选项: what each one does to a conversion's
// options and to where a run writes, how they are kept in the settings,
// how the dialog's form reads back, and the job's side of skipped and
// renamed outputs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "app/file_selection.h"
#include "app/folder_listing.h"
#include "app/report_text.h"
#include "app/run_options.h"
#include "app/window_settings.h"
#include "fake_host.h"
#include "support/test_support.h"

namespace pixmill {
namespace {

using test::FakeHost;
using test::LaunchProbe;

// Sets each field to something other than its default, except `replaceSources`: the settings do
// not keep that one, and setting it here would break the round trips that compare whole settings.
// The folder holds a backslash and a line break, which a text format with one value per line has
// to escape.
RunOptions Everything() {
  RunOptions o;
  o.place = OutputPlace::ChosenFolder;
  o.folder = "/照片/out\\odd\nname/";
  o.subfolders = true;
  o.ifExists = ExistingOutput::Rename;
  o.transparent = TransparentPixels::OverColour;
  o.colour = {0x12, 0xab, 0xef};
  o.metadata = MetadataChoice::StripLocation;
  o.resize = {ResizeRule::Kind::Percent, 50, true};
  return o;
}

// ---- Into the conversion's options ----

struct Effect {
  // `expected` is what a conversion's options become when they start from their defaults.
  const char* name;
  RunOptions options;
  FormatOptions expected;
};

void PrintTo(const Effect& e, std::ostream* os) { *os << e.name; }

// Both sides start from defaults, so a case names what it changes, and a field that `expect`
// leaves alone is thereby expected to stay at its default. The lambdas passed in must capture
// nothing, as they become plain function pointers.
Effect MakeEffect(const char* name, void (*set)(RunOptions&), void (*expect)(FormatOptions&)) {
  Effect e{name, {}, {}};
  set(e.options);
  expect(e.expected);
  return e;
}

class RunOptionEffect : public ::testing::TestWithParam<Effect> {};

TEST_P(RunOptionEffect, SetsExactlyItsShareOfTheFormatOptions) {
  FormatOptions format;
  format.quality = 33;  // not an option's: must stay
  format.metadata.autoOrient = false;
  // The two values that belong to no run option are put on the expected side too. The whole
  // `metadata` is compared, so an option that reset autoOrient on its way would be noticed.
  FormatOptions expected = GetParam().expected;
  expected.quality = 33;
  expected.metadata.autoOrient = false;
  ApplyRunOptions(GetParam().options, format);
  EXPECT_EQ(format.metadata, expected.metadata);
  EXPECT_EQ(format.resize, expected.resize);
  EXPECT_EQ(format.ifExists, expected.ifExists);
  EXPECT_EQ(format.quality, 33);
}

INSTANTIATE_TEST_SUITE_P(
    EachOption, RunOptionEffect,
    ::testing::Values(
        MakeEffect("defaults", [](RunOptions&) {}, [](FormatOptions&) {}),
        MakeEffect("skip", [](RunOptions& o) { o.ifExists = ExistingOutput::Skip; },
                   [](FormatOptions& f) { f.ifExists = ExistingOutput::Skip; }),
        MakeEffect("rename", [](RunOptions& o) { o.ifExists = ExistingOutput::Rename; },
                   [](FormatOptions& f) { f.ifExists = ExistingOutput::Rename; }),
        MakeEffect("white", [](RunOptions& o) {
                     // A colour picked earlier is set as well, to show that white wins: the
                     // background is 255, 255, 255 and not 1, 2, 3.
                     o.transparent = TransparentPixels::OverWhite;
                     o.colour = {1, 2, 3};  // kept for later, not used
                   },
                   [](FormatOptions& f) { f.metadata.background = BackgroundColor{255, 255, 255}; }),
        MakeEffect("colour", [](RunOptions& o) {
                     o.transparent = TransparentPixels::OverColour;
                     o.colour = {1, 2, 3};
                   },
                   [](FormatOptions& f) { f.metadata.background = BackgroundColor{1, 2, 3}; }),
        MakeEffect("keepColourIgnoresTheColour", [](RunOptions& o) { o.colour = {1, 2, 3}; },
                   [](FormatOptions&) {}),
        MakeEffect("strip", [](RunOptions& o) { o.metadata = MetadataChoice::Strip; },
                   [](FormatOptions& f) { f.metadata.strip = true; }),
        MakeEffect("stripGps", [](RunOptions& o) { o.metadata = MetadataChoice::StripLocation; },
                   [](FormatOptions& f) { f.metadata.stripGps = true; }),
        MakeEffect("resize", [](RunOptions& o) { o.resize = {ResizeRule::Kind::LongestSide, 800, false}; },
                   [](FormatOptions& f) { f.resize = {ResizeRule::Kind::LongestSide, 800, false}; })),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Where a run writes ----

TEST(RunOptionsFolder, APickedFolderReplacesTheSaveFolderOnlyWhenChosen) {
  // Gives a different folder for each use, so the result tells whether the caller's FolderUse was
  // passed on.
  const auto saveFolder = [](FolderUse use) {
    return std::string(use == FolderUse::Create ? "/app/保存文件/" : "/probe/");
  };
  RunOptions o;
  o.folder = "/picked";
  EXPECT_EQ(RunOutputFolder(o, saveFolder, FolderUse::Create), "/app/保存文件/") << "not chosen";
  o.place = OutputPlace::ChosenFolder;
  // The folder was picked without a slash at its end and comes back with one, ready for a file
  // name to be added.
  EXPECT_EQ(RunOutputFolder(o, saveFolder, FolderUse::Create), "/picked/");
  EXPECT_EQ(RunOutputFolder(o, saveFolder, FolderUse::Probe), "/picked/");
  // The choice without a folder falls back to the save folder, as if it had not been made.
  o.folder.clear();
  EXPECT_EQ(RunOutputFolder(o, saveFolder, FolderUse::Probe), "/probe/") << "chosen, none picked";
}

TEST(RunOptionsFolder, MirrorsTheSourcesPathBelowTheScannedRoot) {
  // For the second case the root /pics/ is taken off the source, leaving 2024/夏/a.jpg; its folder
  // part, 2024/夏/, is added to /out/. A source without a root, or outside its root, goes straight
  // into the output folder. The root's final slash belongs to the match, which is what keeps
  // /picsx apart from /pics.
  const struct {
    const char* source;
    const char* root;
    const char* folder;
  } cases[] = {
      {"/pics/a.jpg", "/pics/", "/out/"},
      {"/pics/2024/夏/a.jpg", "/pics/", "/out/2024/夏/"},
      {"/pics/2024/a.jpg", "", "/out/"},
      {"/other/2024/a.jpg", "/pics/", "/out/"},
      {"/picsx/a.jpg", "/pics/", "/out/"},  // a name that only starts like the root
  };
  for (const auto& c : cases)
    EXPECT_EQ(MirroredOutputFolder(c.source, c.root, "/out/"), c.folder) << c.source;
}

// ---- Kept in the settings ----

TEST(RunOptionsSettings, EveryOptionSurvivesTheSettingsText) {
  WindowSettings settings;
  settings.run = Everything();
  EXPECT_EQ(ParseSettings(SettingsText(settings)), settings);
  // Everything() covers a percentage with enlarging; these two add the longest side and no
  // resizing.
  for (ResizeRule rule : {ResizeRule{ResizeRule::Kind::LongestSide, 1600, false}, ResizeRule{}}) {
    settings.run.resize = rule;
    EXPECT_EQ(ParseSettings(SettingsText(settings)).run.resize, rule);
  }
}

// Replacing sources is chosen in the session that does it.
TEST(RunOptionsSettings, ReplacingSourcesIsNotKept) {
  WindowSettings settings;
  settings.run.replaceSources = true;
  EXPECT_FALSE(ParseSettings(SettingsText(settings)).run.replaceSources);
}

TEST(RunOptionsSettings, ValuesNotUnderstoodKeepTheirDefaults) {
  // Near misses on purpose: a value in capitals, a colour one digit short, a doubled percent sign,
  // a key without an equals sign, a valid word with something after it. A value has to match as a
  // whole, or the option stays at its default.
  const char* lines[] = {
      "output-place=elsewhere", "subfolders=yes",   "if-exists=overwrite", "transparent=",
      "background=#12345",      "metadata=STRIP",   "resize=0",            "resize=50%%",
      "resize=-5",              "output-place",     "if-exists=skip x",
  };
  for (const char* line : lines) {
    // The section header is valid, so it is the line itself that gets refused.
    const WindowSettings parsed = ParseSettings(std::string("[Pixmill]\n") + line + "\n");
    EXPECT_EQ(parsed.run, RunOptions{}) << line;
  }
  // A good line among bad ones is still read.
  const WindowSettings mixed =
      ParseSettings("[Pixmill]\nif-exists=bogus\nmetadata=strip\nresize=12%!\n\x01\x02garbage\n");
  // The bogus if-exists leaves its default and the garbage line is passed over. From 12%! come the
  // kind Percent, the value 12 and, through the exclamation mark, enlarging allowed.
  RunOptions expected;
  expected.metadata = MetadataChoice::Strip;
  expected.resize = {ResizeRule::Kind::Percent, 12, true};
  EXPECT_EQ(mixed.run, expected);
}

class RunOptionsFile : public test::ScratchTest {};

TEST_F(RunOptionsFile, WrittenAndReadBackAndACorruptFileGivesTheDefaults) {
  // Two folder levels that this test does not make, so saving has to create them.
  const std::string path = dir.File("config/pixmill/pixmill.ini");
  WindowSettings settings;
  settings.format = TargetFormat::Png;
  settings.run = Everything();
  ASSERT_TRUE(SaveSettings(path, settings));
  EXPECT_EQ(LoadSettings(path), settings);

  // A large block of bytes without a line break or an equals sign: nothing in it can be read as a
  // setting, and loading has to end with defaults instead of failing.
  test::WriteFile(path, test::Bytes(70000, 0xFF));  // not ours
  EXPECT_EQ(LoadSettings(path), WindowSettings{});
  // Broken off in the middle: the section name is not closed, a zero byte follows, and resize has
  // no value.
  test::WriteFile(path, {'[', 'P', 'i', 'x', 0, 0x9C, '\n', 'r', 'e', 's', 'i', 'z', 'e', '='});
  EXPECT_EQ(LoadSettings(path), WindowSettings{});
  // A missing file is the state at a first start and gives the same result as an unreadable one.
  EXPECT_EQ(LoadSettings(dir.File("missing.ini")), WindowSettings{});
}

TEST_F(RunOptionsFile, TheFileSaysItIsUtf8AndAFileWithoutTheMarkIsStillRead) {
  WindowSettings settings;
  settings.scanFolder = "/照片/사진";
  // The mark is part of the text that SettingsText writes, and the parser has to accept it in
  // front of the settings.
  EXPECT_TRUE(IsUtf8Settings(SettingsText(settings)));
  EXPECT_EQ(ParseSettings(SettingsText(settings)), settings);
  // An older version's file: here in the locale's own bytes, read as it is
  // and left as it was.
  const std::string path = dir.File("old.ini");
  const std::string old = "[Pixmill]\nscan-folder=/照片/사진\n";
  test::WriteFile(path, test::Bytes(old.begin(), old.end()));
  EXPECT_FALSE(IsUtf8Settings(old));
  EXPECT_EQ(LoadSettings(path).scanFolder, "/照片/사진");
  // Loading must not rewrite the file, not even to add the mark.
  EXPECT_EQ(test::ReadFile(path), test::Bytes(old.begin(), old.end()));
}

// ---- The dialog's form ----

TEST(OptionsForm, HoldsEveryOptionAndReadsItBack) {
  // Kept apart from Everything(), where outputs are renamed: here the outputs replace, which is
  // the state in which this option counts.
  RunOptions replacing;
  replacing.replaceSources = true;
  for (const RunOptions& o : {RunOptions{}, Everything(), replacing}) {
    const FormResult back = OptionsOf(FormOf(o));
    // A FormResult holds either options or a problem; the dereference below needs the first, so
    // the test stops here otherwise.
    ASSERT_TRUE(back.options) << back.problem;
    EXPECT_EQ(*back.options, o);
  }
}

TEST(OptionsForm, EveryControlHasAUniqueNameAndStaysInsideTheDialog) {
  std::vector<std::string> names;
  // Controls are found by name, in the form's SetOn and texts as in the dialog's widgets, so two
  // with one name could not be told apart.
  for (const OptionControl& c : OptionsDialogControls()) {
    names.push_back(c.name);
    EXPECT_GE(c.x, 0) << c.name;
    EXPECT_LE(c.x + c.width, kOptionsDialogWidth) << c.name;
    EXPECT_LE(c.y + c.height, OptionsDialogHeight()) << c.name;
  }
  // adjacent_find compares neighbours only, so duplicates have to be brought together first.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

TEST(OptionsForm, ARadioTurnsTheOthersOfItsGroupOffOnly) {
  OptionsForm form = FormOf({});
  // The default form has 替换已有文件 on. Turning on another radio of its group must turn it off, or two
  // choices would be on at once.
  form.SetOn("跳过已有文件", true);
  EXPECT_FALSE(form.IsOn("替换已有文件"));
  EXPECT_TRUE(form.IsOn("保留元数据")) << "another group's choice stays";
  EXPECT_EQ(OptionsOf(form).options->ifExists, ExistingOutput::Skip);
}

// Replacing sources means something only while outputs replace what has
// their name.
TEST(OptionsForm, ReplacingSourcesGoesWithReplacingOnly) {
  // Replacing existing outputs is the default, so the check box is enabled from the start.
  OptionsForm form = FormOf({});
  EXPECT_TRUE(IsControlEnabled(form, option_names::kReplaceSourcesCheck));
  form.SetOn(option_names::kReplaceSourcesCheck, true);
  EXPECT_TRUE(MayReplaceSources(*OptionsOf(form).options));
  // The form is carried from one round to the next, so the second round goes from skipping to
  // numbering. The tick itself survives in both; MayReplaceSources is what combines it with the
  // choice for existing files.
  for (const char* other : {"跳过已有文件", "添加编号"}) {
    form.SetOn(other, true);
    EXPECT_FALSE(IsControlEnabled(form, option_names::kReplaceSourcesCheck)) << other;
    const RunOptions o = *OptionsOf(form).options;
    EXPECT_TRUE(o.replaceSources) << "kept for when 替换 comes back";
    EXPECT_FALSE(MayReplaceSources(o)) << other;
  }
}

TEST(OptionsForm, AResizeNumberOutOfRangeOrNotANumberIsRefused) {
  // The longest side is accepted up to 65535, and 0 and 65536 are refused. The unit comes from the
  // radio and enlarging from its own check box, so 50% and 12! are refused here although the
  // settings text uses such signs. With 不缩放 the number is not looked at, hence the accepted junk.
  const struct {
    const char* radio;
    const char* number;
    bool accepted;
  } cases[] = {
      {"按最长边缩放", "1600", true}, {"按最长边缩放", "65535", true}, {"按最长边缩放", "65536", false},
      {"按最长边缩放", "0", false},   {"按最长边缩放", "", false},      {"按最长边缩放", "-5", false},
      {"按最长边缩放", "none", false}, {"按最长边缩放", "12!", false},  {"按最长边缩放", "1e3", false},
      {"按百分比缩放", "150", true},  {"按百分比缩放", "50%", false},  {"不缩放", "junk", true},
  };
  for (const auto& c : cases) {
    OptionsForm form = FormOf({});
    form.SetOn(c.radio, true);
    form.texts[option_names::kResizeEdit] = c.number;
    const FormResult result = OptionsOf(form);
    EXPECT_EQ(result.options.has_value(), c.accepted) << c.radio << " " << c.number;
    // A refusal comes with a text for the user, and an accepted form with none.
    EXPECT_EQ(result.problem.empty(), c.accepted) << c.radio << " " << c.number;
  }
}

TEST(OptionsForm, AChosenFolderMustBePickedAndItsControlsFollowTheChoice) {
  OptionsForm form = FormOf({});
  EXPECT_FALSE(IsControlEnabled(form, option_names::kFolderButton));
  EXPECT_FALSE(IsControlEnabled(form, option_names::kColourButton));
  EXPECT_FALSE(IsControlEnabled(form, option_names::kResizeEdit));
  form.SetOn("输出到指定文件夹", true);
  form.SetOn("合成到指定颜色", true);
  form.SetOn("按百分比缩放", true);
  // A valid number, so that the missing folder is the one thing left to complain about below.
  form.texts[option_names::kResizeEdit] = "50";
  EXPECT_TRUE(IsControlEnabled(form, option_names::kFolderButton));
  EXPECT_TRUE(IsControlEnabled(form, option_names::kColourSwatch));
  EXPECT_TRUE(IsControlEnabled(form, option_names::kResizeEdit));
  EXPECT_EQ(OptionsOf(form).problem, "请选择输出文件夹");
  form.folder = "/picked";
  EXPECT_TRUE(OptionsOf(form).options);
}

// ---- The job: options carried, skipped and renamed outputs ----

class JobOptions : public test::ScratchTest {
 protected:
  // Runs the checked format on `host` with `convert`; the launched folder.
  std::string Run(FakeHost& host, Converter convert, std::string saveFolder = "/save/") {
    // The probe lives as long as this call, so the wait for the launch must happen here. After it
    // the job is over, and what the recorder and the host hold is complete. If no launch came, the
    // test fails and an empty string is returned.
    LaunchProbe launch;
    JobSetup setup{FixedOutputFolder(std::move(saveFolder)), std::move(convert), launch.Launcher()};
    StartConversion(host, setup);
    const auto folder = launch.Wait();
    EXPECT_TRUE(folder) << "the job did not finish";
    return folder.value_or("");
  }
};

TEST_F(JobOptions, EveryFileGetsTheOptionsAndThePickedFolder) {
  FakeHost host({"/p/a.bmp", "/p/b.bmp"});
  host.Check(TargetFormat::Jpg);
  host.SetQuality(40);
  RunOptions o = Everything();
  // The folder in Everything() is an odd path outside the scratch folder; this run creates its
  // folder, so it needs one that can be made.
  o.folder = dir.File("picked");
  host.SetRunOptions(o);
  test::EntryRecorder recorder;
  EXPECT_EQ(Run(host, recorder.Make()), dir.File("picked") + "/");
  EXPECT_TRUE(test::Exists(dir.File("picked"))) << "made for the run";
  FormatOptions expected;
  // The expectation uses the same function as the job, since its mapping is tested further up;
  // what counts here is that the result reaches each file.
  ApplyRunOptions(o, expected);
  ASSERT_EQ(recorder.Options().size(), 2u);
  for (const FormatOptions& got : recorder.Options()) {
    EXPECT_EQ(got.metadata, expected.metadata);
    EXPECT_EQ(got.resize, expected.resize);
    EXPECT_EQ(got.ifExists, ExistingOutput::Rename);
    EXPECT_EQ(got.quality, 40) << "the window's own options stay";
  }
  EXPECT_EQ(host.ShownFolder(), dir.File("picked") + "/");
}

TEST_F(JobOptions, SkippedAndRenamedOutputsAreMarkedAndCountedApart) {
  // b and c share an output name: a numbered name for c replaces nothing.
  FakeHost host({"/p/a.bmp", "/p/b.png", "/p/b.bmp", "/p/bad.bmp"});
  host.Check(TargetFormat::Png);
  // Plays the four outcomes by source path: a is skipped, bad fails, b.png is converted under its
  // planned name, and b.bmp is converted under a numbered one.
  const Converter convert = [](const ConversionRequest& r) {
    const std::string source = r.source, destination = r.destination;
    if (source == "/p/a.bmp") return test::FakeResult(Skipped);
    if (source == "/p/bad.bmp") return test::FakeResult(SourceUnreadable);
    if (source == "/p/b.bmp") {
      // Takes off the four characters of .Png, so a destination ending in b.Png is reported as
      // ending in b_2.Png.
      ReportWrittenAs(destination.substr(0, destination.size() - 4) + "_2.Png");
    }
    return test::FakeResult(Converted);
  };
  Run(host, convert);
  const std::optional<RunSummary> summary = host.Summary();
  ASSERT_TRUE(summary);
  // Both b files count as converted, a as skipped and bad as failed. The renamed output adds
  // nothing to `replaced`, although both sources were headed for b.Png.
  EXPECT_EQ(std::tuple(summary->converted, summary->skipped, summary->failed, summary->replaced),
            std::tuple(2, 1, 1, 0));
  EXPECT_EQ(RunSummaryCountText(*summary), "成功 2 个, 跳过 1 个, 失败 1 个");
  EXPECT_TRUE(host.ReplacedBy().empty());
  const auto marks = host.Marks();
  EXPECT_EQ(marks.at(0), Skipped);
  const auto reports = host.Reports();
  EXPECT_EQ(ItemTooltipText(marks.at(0), reports.at(0)), "已跳过: 目标文件已存在");
  EXPECT_EQ(ItemTooltipText(marks.at(2), reports.at(2)), "已另存为 b_2.Png");
  EXPECT_EQ(ItemTooltipText(marks.at(1), reports.at(1)), "转换成功");
}

// The output folder is the sources' folder: an output with a source's name
// goes under a numbered name, unless replacing sources was chosen, which
// the run asks about before it starts (and does not start on Cancel).
TEST_F(JobOptions, ReplacingSourcesIsAskedBeforeTheRunAndOtherwiseTheSourcesStay) {
  // With JPG as the format and the sources' folder as the output folder, x.Jpg would be written
  // over itself, while y.bmp becomes y.Jpg, a name that no source has.
  test::WriteFile(dir.File("x.Jpg"), test::MakeBmp(2, 2));
  test::WriteFile(dir.File("y.bmp"), test::MakeBmp(2, 2));
  FakeHost host({dir.File("x.Jpg"), dir.File("y.bmp")});
  host.Check(TargetFormat::Jpg);
  RunOptions o;
  o.place = OutputPlace::ChosenFolder;
  o.folder = dir.Path();
  host.SetRunOptions(o);
  test::EntryRecorder kept;
  Run(host, kept.Make());
  ASSERT_EQ(kept.Options().size(), 2u);
  // The options ask for Replace, so Rename here was set by the job for this one file; the next
  // file keeps Replace.
  EXPECT_EQ(kept.Options()[0].ifExists, ExistingOutput::Rename) << "x.Jpg keeps its source";
  EXPECT_EQ(kept.Options()[1].ifExists, ExistingOutput::Replace) << "y.Jpg is no source";
  EXPECT_TRUE(host.Events().size() == 3 && host.Events()[0] == "DisableConvert") << "nothing asked";

  o.replaceSources = true;
  host.SetRunOptions(o);
  test::EntryRecorder none;
  // Called directly and not through Run, which would wait for a launch: the host has not been told
  // to agree, so the question is answered with Cancel and the run ends there. That also allows the
  // empty launcher.
  StartConversion(host, {FixedOutputFolder("/save/"), none.Make(), {}});
  EXPECT_EQ(host.Events().back(),
            std::string("Confirm ") + UiText(TextId::ReplaceSourcesQuestion) + " / " + UiText(TextId::ReplaceSourcesCaption));
  EXPECT_TRUE(none.Calls().empty()) << "Cancel starts nothing";

  host.WillConfirm(true);
  test::EntryRecorder replacing;
  Run(host, replacing.Make());
  ASSERT_EQ(replacing.Options().size(), 2u);
  EXPECT_EQ(replacing.Options()[0].ifExists, ExistingOutput::Replace);

  // The replaceSources tick is still on, and the host would answer Cancel. Two conversions can
  // therefore only mean that the question was not asked.
  o.ifExists = ExistingOutput::Skip;  // nothing is replaced: nothing to ask
  host.SetRunOptions(o);
  host.WillConfirm(false);
  test::EntryRecorder skipping;
  Run(host, skipping.Make());
  EXPECT_EQ(skipping.Calls().size(), 2u);
}

// What the user sees of a kept source: the item's tooltip names the
// numbered output and says why.
TEST(KeptSourceText, TheTooltipSaysTheSourceStayedBeforeTheNotes) {
  ConversionReport report;
  report.writtenAs = "/out/合影_2.Bmp";
  WorkItem item{0, "/out/合影.Bmp", "/out/合影.Bmp"};
  // A note from the conversion itself is already there, to show where the new one goes.
  report.notes.push_back({NoteKind::FrameOfFrames, 3});
  NoteKeptSource(item, report);
  EXPECT_EQ(ItemTooltipText(Converted, report), "已另存为 合影_2.Bmp: 已转换第一帧 (共 3 帧)")
      << "no note for an item that keeps no source";
  // The numbered name alone is not enough: the item must also have been marked as keeping a
  // source, as the unchanged text above shows.
  item.keepsSource = true;
  NoteKeptSource(item, report);
  EXPECT_EQ(ItemTooltipText(Converted, report), "同名源文件已保留, 输出另存为 合影_2.Bmp: 已转换第一帧 (共 3 帧)");
  // The note on the kept source stands before the one on the frames, though it was added later.
  EXPECT_EQ(ReportLine(report), "kept the source that has the output's name; first of 3 frames");
  // The item still keeps its source, but this report names no other file, as after a skipped
  // output, so there is nothing to explain.
  ConversionReport skipped;
  NoteKeptSource(item, skipped);
  EXPECT_TRUE(skipped.notes.empty()) << "nothing written under another name";
}

TEST_F(JobOptions, AScanWithSubfoldersIsMirroredBelowTheOutputFolder) {
  const std::string root = dir.File("图片");
  ASSERT_TRUE(test::MakeDir(root));
  ASSERT_TRUE(test::MakeDir(root + "/2024"));
  ASSERT_TRUE(test::MakeDir(root + "/2024/夏"));
  ASSERT_TRUE(test::MakeDir(root + "/b"));
  // Four pictures at three depths, and a text file that the scan has to leave out. The contents do
  // not matter, since the recorder takes the converter's place.
  for (const char* file : {"/z.bmp", "/2024/a.bmp", "/2024/夏/c.jpg", "/b/d.png", "/b/notes.txt"})
    test::WriteFile(root + file, test::MakeBmp(2, 2));
  // The link points back to the root, so a scan that followed it would go round in circles.
  ASSERT_EQ(::symlink(root.c_str(), (root + "/loop").c_str()), 0) << "a link is not followed";

  RunOptions o;
  o.subfolders = true;
  FakeHost host;
  host.SetRunOptions(o);
  host.WillChooseFolder(root);
  ScanFolder(host);
  // A folder's own files come before its sub-folders, so z.bmp is first although its name sorts
  // last; then 2024 with what lies below it, then b.
  EXPECT_EQ(host.Items(), (std::vector<std::string>{root + "/z.bmp", root + "/2024/a.bmp",
                                                    root + "/2024/夏/c.jpg", root + "/b/d.png"}));
  host.Check(TargetFormat::Bmp);
  test::EntryRecorder recorder;
  const std::string out = dir.File("out") + "/";
  Run(host, recorder.Make(), out);
  std::vector<std::string> targets;
  for (const test::EntryCall& call : recorder.Calls()) targets.push_back(call.target);
  // Sorted so that the check does not depend on the order in which the conversions were made.
  std::sort(targets.begin(), targets.end());
  EXPECT_EQ(targets, (std::vector<std::string>{out + "2024/a.Bmp", out + "2024/夏/c.Bmp",
                                               out + "b/d.Bmp", out + "z.Bmp"}));
  EXPECT_TRUE(test::Exists(out + "2024/夏")) << "sub-folders made before their files";
  EXPECT_TRUE(test::Exists(out + "b"));

  // The list still holds the files from the sub-folders. Whether they are mirrored is decided by
  // the option at the time of the run, so now the four outputs go side by side into one folder.
  o.subfolders = false;  // the same list without the option: one folder
  host.SetRunOptions(o);
  test::EntryRecorder flat;
  Run(host, flat.Make(), out);
  for (const test::EntryCall& call : flat.Calls()) EXPECT_EQ(FolderOfPath(call.target), out);
  // A new scan with the option off takes the place of the old list and finds only the file
  // directly in the root.
  ScanFolder(host);
  EXPECT_EQ(host.Items(), std::vector<std::string>{root + "/z.bmp"});
}

}  // namespace
}  // namespace pixmill
