/*
 * Runs batch conversions against a fake window and checks the calls made, the per-item marks, the
 * run summary and the files left on disk. One group replaces the converter with a recorder or a
 * lambda and looks only at order, options and bookkeeping; the other runs the real engine on
 * pictures in a scratch folder. In both, StartConversion hands the work to other threads, and the
 * launch of the output folder is the signal that the run has ended, so results are read after that
 * launch. Item indexes in the fake host key the marks, causes and reports. A last table drives
 * MakeOutputPath directly under different code pages.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/batch_job.h"
#include "app/file_selection.h"
#include "app/report_text.h"
#include "codecs/convert.h"
#include "codecs/loader.h"
#include "fake_host.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace pixmill {
namespace {

using test::EntryCall;
using test::EntryRecorder;
using test::FakeHost;
using test::FakeResult;
using test::LaunchProbe;
using test::ScratchTest;

// Ends in a separator, so a file name can be appended directly; the launched folder is compared
// with this exact string, separator included.
const std::string kOut = test::Native("/srv/out/保存文件/");

// Starts the job as the button does and waits for its browser launch.
struct JobRun {
  // The hooks handed out by Setup report back into these two members, so a JobRun has to stay
  // alive until its job has ended.
  EntryRecorder recorder;
  LaunchProbe launch;

  // Fills the first three members of JobSetup: where the output goes, what converts a file, and
  // what opens the folder at the end. The worker count keeps its default; a test that needs a
  // fixed number sets setup.workers afterwards.
  JobSetup Setup(std::string outputFolder = kOut) {
    return {FixedOutputFolder(std::move(outputFolder)), recorder.Make(), launch.Launcher()};
  }
  // The launched folder; fails the test when the job never ends.
  std::string StartAndWait(FakeHost& host, const JobSetup& setup) {
    // Returns while the conversions may still be running, so the wait for the launch is what makes
    // it sound to read recorder and host afterwards. If no launch arrives, the optional is empty,
    // the test fails here and the caller gets an empty string instead of a crash.
    StartConversion(host, setup);
    const auto folder = launch.Wait();
    EXPECT_TRUE(folder) << "the job did not finish";
    return folder.value_or("");
  }
  std::string StartAndWait(FakeHost& host) { return StartAndWait(host, Setup()); }
};

// One row of the format table. Only the call for the first item is written out; the test derives
// the call for the second item from it.
struct FormatCase {
  TargetFormat format;
  EntryCall first;  // the call for /pics/a.bmp
};

// Found by GoogleTest through argument-dependent lookup, so a failing case prints its entry name
// instead of a dump of the struct's bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.first.entry; }

std::string Out(const std::string& name) { return kOut + name; }

class BatchJobFormat : public ::testing::TestWithParam<FormatCase> {};

// Both items have to reach the entry that belongs to the checked format, with equal options. For
// the Png row the second expected call is ConvertToPng from 久远的.tif to 久远的.Png in the output
// folder, everything else as in the first.
TEST_P(BatchJobFormat, CallsItsRowWithTheWindowsOptionsForEveryItem) {
  const FormatCase& c = GetParam();
  FakeHost host({test::Native("/pics/a.bmp"), test::Native("/photos/久远的.tif")});
  host.Check(c.format);
  JobRun run;
  EXPECT_EQ(run.StartAndWait(host), kOut);

  EntryCall second = c.first;
  second.source = test::Native("/photos/久远的.tif");
  second.target = Out("久远的") + OutputExtension(c.format);
  // The two run at once, so they may be recorded in either order.
  std::vector<EntryCall> calls = run.recorder.Calls();
  // Sorts by source in descending order, which puts /pics/a.bmp first: the paths differ at their
  // third letter, and 'i' sorts after 'h'. That matches the order of the expected list below.
  std::sort(calls.begin(), calls.end(),
            [](const EntryCall& x, const EntryCall& y) { return x.source > y.source; });
  EXPECT_EQ(calls, (std::vector<EntryCall>{c.first, second}));
}

INSTANTIATE_TEST_SUITE_P(
    EveryFormat, BatchJobFormat,
    ::testing::Values(
        FormatCase{TargetFormat::Jpg, {"ConvertToJpeg", test::Native("/pics/a.bmp"), Out("a.Jpg"), {}}},
        FormatCase{TargetFormat::Bmp, {"ConvertToBmp", test::Native("/pics/a.bmp"), Out("a.Bmp"), {}}},
        FormatCase{TargetFormat::Pbm, {"ConvertToPbm", test::Native("/pics/a.bmp"), Out("a.Pbm"), {}}},
        FormatCase{TargetFormat::Pcx, {"ConvertToPcx", test::Native("/pics/a.bmp"), Out("a.Pcx"), {}}},
        FormatCase{TargetFormat::Pgm, {"ConvertToPgm", test::Native("/pics/a.bmp"), Out("a.Pgm"), {}}},
        FormatCase{TargetFormat::Pic, {"ConvertToPic", test::Native("/pics/a.bmp"), Out("a.Pic"), {}}},
        FormatCase{TargetFormat::Png, {"ConvertToPng", test::Native("/pics/a.bmp"), Out("a.Png"), {}}},
        FormatCase{TargetFormat::Ppm, {"ConvertToPpm", test::Native("/pics/a.bmp"), Out("a.Ppm"), {}}},
        FormatCase{TargetFormat::Sgi, {"ConvertToSgi", test::Native("/pics/a.bmp"), Out("a.Sgi"), {}}},
        FormatCase{TargetFormat::Tif, {"ConvertToTiff", test::Native("/pics/a.bmp"), Out("a.Tif"), {}}}),
    [](const auto& info) { return info.param.first.entry.substr(9); });

TEST(BatchJob, ShowsBusyAroundTheRunAndOpensTheFolderAfterwards) {
  FakeHost host({test::Native("/pics/a.bmp")});
  host.Check(TargetFormat::Png);
  JobRun run;
  // Runs inside the conversion call, which makes it the one point where the state in the middle of
  // the run can be seen: the button is off, busy is shown, and the folder has not been opened yet.
  run.recorder.during = [&](int) {
    EXPECT_EQ(host.Events(), (std::vector<std::string>{"DisableConvert", "EnterBusy"}));
    EXPECT_FALSE(run.launch.Launched());
  };
  run.StartAndWait(host);
  // Relies on LeaveBusy being recorded before the folder is opened, because StartAndWait returns
  // as soon as it sees the launch.
  EXPECT_EQ(host.Events(), (std::vector<std::string>{"DisableConvert", "EnterBusy", "LeaveBusy"}));
  EXPECT_EQ(run.launch.Launches(), 1);
}

TEST(BatchJob, EmptyListStillShowsBusyAndOpensTheFolder) {
  // Takes one format from each way of walking the list: JPEG reads the item count once, the others
  // look at the list again as they go. With no items both still have to run from DisableConvert to
  // LeaveBusy.
  for (const TargetFormat format : {TargetFormat::Jpg, TargetFormat::Sgi}) {
    FakeHost host;
    host.Check(format);
    JobRun run;
    EXPECT_EQ(run.StartAndWait(host), kOut);
    EXPECT_TRUE(run.recorder.Calls().empty());
    EXPECT_EQ(host.Events(),
              (std::vector<std::string>{"DisableConvert", "EnterBusy", "LeaveBusy"}));
  }
}

TEST(BatchJob, NoCheckedFormatStartsNothing) {
  FakeHost host({test::Native("/pics/a.bmp")});
  host.Check(std::nullopt);
  JobRun run;
  // Calls StartConversion directly because StartAndWait would fail the test when no launch comes.
  // The second of waiting below gives a job started by mistake time to show itself.
  StartConversion(host, run.Setup());
  EXPECT_FALSE(run.launch.Wait(std::chrono::seconds(1)));
  EXPECT_TRUE(host.Events().empty()) << "the button must stay usable";
}

TEST(BatchJob, ListWalkingJobConvertsItemsAppendedDuringTheRun) {
  FakeHost host({test::Native("/pics/a.bmp"), test::Native("/pics/b.bmp")});
  host.Check(TargetFormat::Bmp);
  CurrentItemIndex = 7;  // StartConversion starts the walk at 0 again
  JobRun run;
  // The argument is the number of the call, counted from 0, so the item is appended exactly once,
  // while the first file is being converted and the run is sure to be under way.
  run.recorder.during = [&](int call) {
    if (call == 0) host.AppendItem(test::Native("/later/c.jpg"));
  };
  run.StartAndWait(host);
  std::vector<std::string> targets;
  for (const EntryCall& call : run.recorder.Calls()) targets.push_back(call.target);
  // Several files may be converted at once, so the order of the recorded calls says nothing; only
  // the set of targets is compared.
  std::sort(targets.begin(), targets.end());
  EXPECT_EQ(targets, (std::vector<std::string>{Out("a.Bmp"), Out("b.Bmp"), Out("c.Bmp")}));
  // The walk ends with the index one past the last item: two items at the start plus the appended
  // one make 3. A total fixed at the start would have left it at 2.
  EXPECT_EQ(CurrentItemIndex, 3);
}

// The counterpart of the list-walking test: the same append during the first call, but here the
// third item must stay unconverted. No format is checked, so the test depends on the fake host
// starting out with JPEG selected.
TEST(BatchJob, JpegJobReadsTheCountOnceAndSkipsAppendedItems) {
  FakeHost host({test::Native("/pics/a.bmp"), test::Native("/pics/b.bmp")});
  JobRun run;
  run.recorder.during = [&](int call) {
    if (call == 0) host.AppendItem(test::Native("/later/c.jpg"));
  };
  run.StartAndWait(host);
  EXPECT_EQ(run.recorder.Calls().size(), 2u);
}

TEST(BatchJob, JpegJobReadsSlidersPerFileAndCheckBoxesOnce) {
  FakeHost host(
      {test::Native("/pics/a.bmp"), test::Native("/pics/b.bmp"), test::Native("/pics/c.bmp")});
  JobRun run;
  // Moves the sliders and clears both check boxes while the first file is being converted. That
  // file already has its options, so the change can show only from the second one on.
  run.recorder.during = [&](int call) {
    if (call != 0) return;
    host.SetQuality(20);
    host.SetSmoothing(60);
    host.SetColour(false);
    host.SetOptimize(false);
  };
  // One file at a time, so the files after the first start after the move
  // (the window test holds several workers for the parallel case).
  JobSetup setup = run.Setup();
  setup.workers = 1;
  run.StartAndWait(host, setup);
  const auto calls = run.recorder.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(test::JpegFields(calls[0].options), (std::vector<int>{0, 75, 1, 0}));
  // The second and fourth fields follow the sliders, from 75 and 0 to 20 and 60. The first and
  // third stay at 0 and 1 although both boxes were cleared, since the boxes are read once for the
  // whole run.
  EXPECT_EQ(test::JpegFields(calls[1].options), (std::vector<int>{0, 20, 1, 60}));
  EXPECT_EQ(test::JpegFields(calls[2].options), (std::vector<int>{0, 20, 1, 60}));
}

// Items with the same output name are not merged or renamed by the job: the converter is called
// for both. The two targets are equal, so the checks hold whichever call is recorded first.
TEST(BatchJob, SameNameFromTwoFoldersGoesToOneDestination) {
  FakeHost host({test::Native("/x/a.jpg"), test::Native("/y/a.jpg")});
  host.Check(TargetFormat::Pcx);
  JobRun run;
  run.StartAndWait(host);
  const auto calls = run.recorder.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].target, Out("a.Pcx"));
  EXPECT_EQ(calls[1].target, Out("a.Pcx"));
}

class BatchJobOnDisk : public ScratchTest {
 protected:
  // Writes the bytes into the scratch folder and returns the full path, ready for the host's item
  // list. A name with a folder in it, such as x/a0.bmp, needs that folder to have been made
  // before.
  std::string Source(const std::string& name, const test::Bytes& bytes) {
    const std::string path = dir.File(name);
    test::WriteFile(path, bytes);
    return path;
  }
};

// The middle file starts with the BMP signature but is only five bytes long, so it looks like a
// picture and still cannot be decoded. The items on both sides of it must convert, and the output
// folder, which does not exist yet, is made by the run.
TEST_F(BatchJobOnDisk, UnreadableFileInTheMiddleIsSkippedSilently) {
  const std::string out = test::Join(dir.File("保存文件"), "");
  FakeHost host({Source("a.bmp", test::MakeBmp(5, 3)), Source("b.bmp", {'B', 'M', 1, 2, 3}),
                 Source("c.bmp", test::MakeBmp(2, 7))});
  host.Check(TargetFormat::Bmp);
  JobRun run;
  JobSetup setup{FixedOutputFolder(out), EngineConverter(), run.launch.Launcher()};
  EXPECT_EQ(run.StartAndWait(host, setup), out);

  EXPECT_TRUE(test::Exists(out + "a.Bmp"));
  EXPECT_FALSE(test::Exists(out + "b.Bmp"));
  EXPECT_TRUE(test::Exists(out + "c.Bmp"));
  EXPECT_EQ(host.Events(), (std::vector<std::string>{"DisableConvert", "EnterBusy", "LeaveBusy"}))
      << "no message for the failed file";
  // Reading the last output back shows that the item after the failure was converted properly,
  // with its own size of 2 by 7 and its own pixels, and not merely that some file exists.
  Image image;
  ASSERT_EQ(LoadImageFile((out + "c.Bmp").c_str(), image), Converted);
  EXPECT_TRUE(test::Matches24(image, 2, 7, test::Gradient));
}

TEST_F(BatchJobOnDisk, OutputFolderThatCannotBeMadeStillEndsTheRun) {
  // The parent folder "missing" does not exist and the run makes one level only, so the output
  // folder cannot be created. The run must still end and open the folder it was given, or the
  // window would stay busy.
  const std::string out = test::Join(dir.File("missing"), "保存文件/");
  FakeHost host({Source("a.bmp", test::MakeBmp(4, 4))});
  host.Check(TargetFormat::Bmp);
  JobRun run;
  JobSetup setup{FixedOutputFolder(out), EngineConverter(), run.launch.Launcher()};
  EXPECT_EQ(run.StartAndWait(host, setup), out);
  EXPECT_FALSE(test::Exists(out));
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.bmp"})) << "no stray work files";
}

// Each failed item is marked with what its conversion reported, which the
// windows say in Chinese.
TEST_F(BatchJobOnDisk, FailedFilesAreMarkedWithTheCauseTheirConversionReported) {
  const std::string out = test::Join(dir.File("保存文件"), "");
  // The folder is made ahead of the run because the target c.Bmp has to be in it, read-only,
  // before the conversion starts.
  ASSERT_TRUE(test::MakeDir(out));
  test::WriteFile(out + "c.Bmp", {'k', 'e', 'e', 'p'});
  ASSERT_TRUE(test::MakeReadOnly(out + "c.Bmp"));
  FakeHost host({Source("a.bmp", test::MakeBmp(5, 3)), Source("b.bmp", {0x00, 0x13, 0x37}),
                 Source("c.bmp", test::MakeBmp(2, 7))});
  host.Check(TargetFormat::Bmp);
  JobRun run;
  JobSetup setup{FixedOutputFolder(out), EngineConverter(), run.launch.Launcher()};
  run.StartAndWait(host, setup);
  // The three items cover three outcomes: a good picture, bytes that are no image at all, and a
  // good picture whose target may not be replaced. Status and cause are kept apart: the status
  // says which side failed, the cause says why.
  EXPECT_EQ(host.Marks(), (std::map<int, ConvertStatus>{
                              {0, Converted}, {1, SourceUnreadable}, {2, WriteFailed}}));
  EXPECT_EQ(host.Causes(), (std::map<int, FailureCause>{{0, FailureCause::None},
                                                        {1, FailureCause::NotAnImage},
                                                        {2, FailureCause::ReadOnlyTarget}}));
  // The refused write must leave the old content as it was, neither emptied nor partly
  // overwritten.
  EXPECT_EQ(test::ReadFile(out + "c.Bmp"), (test::Bytes{'k', 'e', 'e', 'p'}));
  // Takes the flag off again, since Windows refuses to delete a read-only file when the scratch
  // files are cleared away.
  test::MakeReadOnly(out + "c.Bmp", false);

  // The status picks the sentence and the cause adds the part in brackets. NoPermission therefore
  // reads differently for writing and for reading, Other adds no brackets, and a converted file
  // gets an empty text.
  const struct {
    ConvertStatus status;
    FailureCause cause;
    const char* tooltip;
  } texts[] = {
      {WriteFailed, FailureCause::NoSpace, "转换失败: 无法写入目标文件（磁盘已满）"},
      {WriteFailed, FailureCause::NoPermission, "转换失败: 无法写入目标文件（没有写入权限）"},
      {WriteFailed, FailureCause::NameTooLong, "转换失败: 无法写入目标文件（文件名过长）"},
      {WriteFailed, FailureCause::TargetIsFolder, "转换失败: 无法写入目标文件（目标是一个文件夹）"},
      {WriteFailed, FailureCause::ReadOnlyTarget, "转换失败: 无法写入目标文件（目标文件只读）"},
      {SourceUnreadable, FailureCause::NotAnImage, "转换失败: 无法作为图片读取（不是图片文件）"},
      {SourceUnreadable, FailureCause::NoPermission, "转换失败: 无法作为图片读取（没有读取权限）"},
      {SourceUnreadable, FailureCause::Other, "转换失败: 无法作为图片读取"},
      {Converted, FailureCause::None, ""},
  };
  for (const auto& t : texts) EXPECT_EQ(FailureTooltipText(t.status, t.cause), t.tooltip);
  // Every cause a conversion can report has words of its own or none.
  for (int c = 0; c <= static_cast<int>(FailureCause::Other); ++c) {
    const auto cause = static_cast<FailureCause>(c);
    const bool worded = FailureCauseText(WriteFailed, cause) != nullptr;
    EXPECT_EQ(worded, cause != FailureCause::None && cause != FailureCause::Other) << c;
  }
}

// The window's run holds its output folder: moved away and replaced by a
// link to another folder once the first file is done (marked: its output
// published), it takes none of the later files, and the other folder none
// either.
TEST_F(BatchJobOnDisk, OutputFolderSwappedDuringTheRunTakesNoMoreFiles) {
  PIXMILL_SKIP_ON_WINDOWS("a held folder cannot be moved there");
#ifndef _WIN32
  const std::string out = test::Join(dir.File("保存文件"), "");
  const std::string other = dir.File("other");
  ASSERT_TRUE(test::MakeDir(other));
  FakeHost host({Source("a.bmp", test::MakeBmp(5, 3)), Source("b.bmp", test::MakeBmp(2, 7)),
                 Source("c.bmp", test::MakeBmp(4, 4))});
  host.Check(TargetFormat::Bmp);
  JobRun run;
  // The lambda below holds this by reference, so it has to live until StartAndWait has returned.
  const Converter engine = EngineConverter();
  JobSetup setup{FixedOutputFolder(out),
                 [&](const ConversionRequest& request) {
                   if (request.source == dir.File("b.bmp")) {
                     // Waits until item 0 is marked, because only then is its output known to be
                     // in the folder. The deadline of 20 seconds keeps a lost mark from hanging
                     // the test; the checks on the marks would then report it.
                     const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                     while (!host.Marks().count(0) && std::chrono::steady_clock::now() < deadline)
                       std::this_thread::sleep_for(std::chrono::milliseconds(1));
                     // The rename has to come first, as it frees the name that the link then
                     // takes. From here on the old path leads to the other folder, while the
                     // folder the run began with is called "moved".
                     EXPECT_EQ(std::rename(dir.File("保存文件").c_str(), dir.File("moved").c_str()),
                               0);
                     EXPECT_EQ(::symlink(other.c_str(), dir.File("保存文件").c_str()), 0);
                   }
                   // The swap happens before b.bmp is handed to the engine. With the single worker
                   // set below, c.bmp follows later, so both meet the replaced folder and only
                   // a.bmp was written before it.
                   return engine(request);
                 },
                 run.launch.Launcher(), 1};
  run.StartAndWait(host, setup);
  EXPECT_EQ(host.Marks(),
            (std::map<int, ConvertStatus>{{0, Converted}, {1, WriteFailed}, {2, WriteFailed}}));
  EXPECT_EQ(host.Causes().at(2), FailureCause::FolderReplaced);
  // The link target stays empty, and the moved folder holds a.Bmp alone, so the refused files left
  // no work files in either place.
  EXPECT_EQ(test::ScratchDir::EntriesOf(other), (std::vector<std::string>{}));
  EXPECT_EQ(test::ScratchDir::EntriesOf(dir.File("moved")), (std::vector<std::string>{"a.Bmp"}));
#endif
}

// Photo-ish pictures that differ per file, so a mix-up between files shows.
test::Bytes Picture(int seed, int width, int height) {
  // The casts wrap modulo 256, so large seeds are fine. Seed 1 at x=2, y=3 gives 2*7+13=27,
  // 3*5+1=16 and (2^3)+3=4.
  return test::MakeBmp(width, height, [seed](int x, int y) {
    return Rgb{static_cast<std::uint8_t>(x * 7 + seed * 13),
               static_cast<std::uint8_t>(y * 5 + seed),
               static_cast<std::uint8_t>((x ^ y) + seed * 3)};
  });
}

// Runs a whole job on the real engine and waits for its end.
void RunJob(FakeHost& host, const std::string& out, unsigned workers) {
  JobRun run;
  JobSetup setup{FixedOutputFolder(out), EngineConverter(), run.launch.Launcher(), workers};
  run.StartAndWait(host, setup);
}

// A scan with its sub-folders into a picked output folder in which one
// sub-folder is a link: its files fail as pixmill-convert -r fails them,
// nothing is made or written through the link, and the others convert.
TEST_F(BatchJobOnDisk, MirroredRunRefusesALinkedSubfolderBelowThePickedFolder) {
  // Parents are listed before their children, because each folder is made on its own. out/top is
  // left out on purpose: the run has to create it for d.bmp.
  for (const char* folder : {"in", "in/sub", "in/sub/deep", "in/top", "out", "other", "other/deep"})
    ASSERT_TRUE(test::MakeDir(dir.File(folder)));
  const std::vector<std::string> sources = {Source("in/a.bmp", test::MakeBmp(2, 2)),
                                            Source("in/sub/b.bmp", test::MakeBmp(3, 3)),
                                            Source("in/sub/deep/c.bmp", test::MakeBmp(4, 4)),
                                            Source("in/top/d.bmp", test::MakeBmp(5, 5))};
  if (!test::MakeFolderLink(dir.File("other"), dir.File("out/sub"))) GTEST_SKIP() << "no folder links here";
  RunOptions options;
  // These run options take precedence over the folder in the JobSetup further down: the folder
  // opened at the end is "out", not 保存文件.
  options.place = OutputPlace::ChosenFolder;
  options.folder = dir.File("out");
  options.subfolders = true;
  FakeHost host;
  host.SetRunOptions(options);
  // Sets the answer for the folder question that ScanFolder asks, so it must come before that
  // call.
  host.WillChooseFolder(dir.File("in"));
  ScanFolder(host);
  // The marks below are keyed by index, so the scan order is pinned first: 0 is a, 1 is b, 2 is c
  // in sub/deep, 3 is d. A different order would make every later check talk about the wrong file.
  ASSERT_EQ(host.Items(), sources);
  host.Check(TargetFormat::Bmp);
  JobRun run;
  const JobSetup setup{FixedOutputFolder(test::Join(dir.File("保存文件"), "")), EngineConverter(),
                       run.launch.Launcher()};
  EXPECT_EQ(run.StartAndWait(host, setup), test::Join(dir.File("out"), ""));

  EXPECT_EQ(host.Marks(), (std::map<int, ConvertStatus>{
                              {0, Converted}, {1, WriteFailed}, {2, WriteFailed}, {3, Converted}}));
  // Item 1 lies directly in the linked folder, item 2 one level below it. As other/deep is a real
  // folder, looking only at the last part of the path out/sub/deep would find nothing wrong; the
  // link higher up has to be noticed too.
  for (int linked : {1, 2}) {
    EXPECT_EQ(host.Causes()[linked], FailureCause::FolderReplaced) << sources[linked];
#ifndef _WIN32
    EXPECT_EQ(host.Reports()[linked].detail, "the output folder is a link or no folder (links are not followed)");
#endif
  }
  // "deep" was made by the test itself. Finding only that name, and nothing inside it, shows that
  // neither files nor folders were created through the link.
  EXPECT_EQ(test::ScratchDir::EntriesOf(dir.File("other")), std::vector<std::string>{"deep"});
  EXPECT_TRUE(test::ScratchDir::EntriesOf(dir.File("other/deep")).empty());
  EXPECT_TRUE(test::Exists(dir.File("out/a.Bmp")));
  EXPECT_TRUE(test::Exists(dir.File("out/top/d.Bmp")));
  EXPECT_EQ(host.Summary()->failed, 2);
}

// Converts the same 32 sources with one worker and with eight, and compares the results byte for
// byte. Each picture has its own seed and size, from 40 by 30 up to 71 by 92, so an output that
// landed under another file's name would differ.
TEST_F(BatchJobOnDisk, ParallelRunWritesWhatAOneWorkerRunWrites) {
  std::vector<std::string> sources;
  for (int i = 0; i < 32; ++i)
    sources.push_back(Source("p" + std::to_string(i) + ".bmp", Picture(i, 40 + i, 30 + 2 * i)));
  for (const TargetFormat format : {TargetFormat::Png, TargetFormat::Jpg}) {
    SCOPED_TRACE(OutputExtension(format));
    // The folder names carry the extension, for example one.Png and all.Png, so neither the two
    // formats nor the two worker counts share an output folder.
    const std::string one = test::Join(dir.File(std::string("one") + OutputExtension(format)), "");
    const std::string all = test::Join(dir.File(std::string("all") + OutputExtension(format)), "");
    FakeHost serial(sources), parallel(sources);
    serial.Check(format);
    parallel.Check(format);
    RunJob(serial, one, 1);
    RunJob(parallel, all, 8);
    for (int i = 0; i < 32; ++i) {
      const std::string name = "p" + std::to_string(i) + OutputExtension(format);
      // Existence is checked first, so that the comparison below cannot succeed on two missing
      // files.
      ASSERT_TRUE(test::Exists(all + name)) << name;
      EXPECT_EQ(test::ReadFile(all + name), test::ReadFile(one + name)) << name;
    }
    EXPECT_EQ(parallel.Summary()->converted, 32);
  }
  EXPECT_TRUE(dir.StoreFiles().empty());
}

TEST_F(BatchJobOnDisk, TwentyPairsForOneDestinationEachLeaveTheLaterSource) {
  test::MakeDir(dir.File("x"));
  test::MakeDir(dir.File("y"));
  std::vector<std::string> sources;
  for (int i = 0; i < 20; ++i) {
    // The earlier one is larger, so it would finish last if both ran at once.
    sources.push_back(Source("x/a" + std::to_string(i) + ".bmp", Picture(i, 300, 200)));
  }
  // Item 20+i shares its output name with item i, for instance x/a0.bmp and y/a0.bmp both give
  // a0.Bmp. The seeds from 100 up and the 3 by 2 size make the later picture easy to tell from the
  // earlier one.
  for (int i = 0; i < 20; ++i)
    sources.push_back(Source("y/a" + std::to_string(i) + ".bmp", Picture(100 + i, 3, 2)));
  FakeHost host(sources);
  host.Check(TargetFormat::Bmp);
  const std::string out = test::Join(dir.File("保存文件"), "");
  RunJob(host, out, 8);
  // Compares with the source bytes themselves, which works because converting such a BMP to BMP
  // reproduces it exactly. The later item must win for every pair, whatever order the eight
  // workers finish in.
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(test::ReadFile(out + "a" + std::to_string(i) + ".Bmp"), Picture(100 + i, 3, 2)) << i;
}

TEST(BatchJob, ProgressCountsFilesAndItsTotalFollowsAppendsOutsideJpeg) {
  for (const TargetFormat format : {TargetFormat::Png, TargetFormat::Jpg}) {
    SCOPED_TRACE(OutputExtension(format));
    FakeHost host({test::Native("/p/a.bmp"), test::Native("/p/b.bmp"), test::Native("/p/c.bmp")});
    host.Check(format);
    JobRun run;
    // Shared with the workers: entered counts the conversions that have begun, and release lets
    // them finish. Together they hold the run at a known point, so the progress figures do not
    // depend on timing.
    std::atomic<bool> release{false};
    std::atomic<int> entered{0};
    run.recorder.during = [&](int) {
      ++entered;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    JobSetup setup = run.Setup();
    // Two workers, both held inside their first conversion, mean that nothing is done yet and the
    // third file has not started when the snapshot is taken.
    setup.workers = 2;
    StartConversion(host, setup);
    while (entered < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto progress = host.Progress();
    ASSERT_TRUE(progress);
    // The snapshot is given the current item count, which is how a total can follow the list. In a
    // JPEG run that count makes no difference, as the total was fixed when the run began.
    ProgressSnapshot now = progress->Snapshot(host.ItemCount());
    EXPECT_EQ(std::tuple(now.done, now.total), std::tuple(0, 3));
    // Two files are in work at this moment, and the one shown is the earlier in the list, by its
    // name without the folder.
    EXPECT_EQ(now.current, "a.bmp");
    host.AppendItem(test::Native("/p/d.bmp"));
    now = progress->Snapshot(host.ItemCount());
    EXPECT_EQ(now.total, format == TargetFormat::Jpg ? 3 : 4);
    EXPECT_EQ(ProgressCountText(now),
              format == TargetFormat::Jpg ? "已完成 0 / 3" : "已完成 0 / 4");
    release = true;
    run.launch.Wait();
    // After the run the count matches the total: 3 for JPEG, which leaves out the appended d.bmp,
    // and 4 for Png. The current name is empty because no file is in work any more.
    now = progress->Snapshot(host.ItemCount());
    const int converted = format == TargetFormat::Jpg ? 3 : 4;
    EXPECT_EQ(std::tuple(now.done, now.total, now.current), std::tuple(converted, converted, ""));
  }
}

TEST(BatchJob, EveryFileEndsWithAMarkAndTheRunWithItsCounts) {
  const std::map<std::string, int> outcome = {{test::Native("/p/ok.bmp"), Converted},
                                              {test::Native("/p/gone.bmp"), SourceNotFound},
                                              {test::Native("/p/bad.bmp"), SourceUnreadable},
                                              {test::Native("/p/full.bmp"), WriteFailed},
                                              {test::Native("/p/arg.bmp"), BadArgument},
                                              {test::Native("/p/ok2.bmp"), Converted}};
  FakeHost host({test::Native("/p/ok.bmp"), test::Native("/p/gone.bmp"), test::Native("/p/bad.bmp"),
                 test::Native("/p/full.bmp"), test::Native("/p/arg.bmp"),
                 test::Native("/p/ok2.bmp")});
  host.Check(TargetFormat::Pcx);
  JobRun run;
  JobSetup setup = run.Setup();
  // Replaces the recorder with a lookup by source, so no file is read or written. at() throws for
  // a source that is not in the table instead of inventing a status.
  setup.convert = [&](const ConversionRequest& r) { return FakeResult(outcome.at(r.source)); };
  run.StartAndWait(host, setup);
  EXPECT_EQ(host.Marks(), (std::map<int, ConvertStatus>{{0, Converted},
                                                        {1, SourceNotFound},
                                                        {2, SourceUnreadable},
                                                        {3, WriteFailed},
                                                        {4, BadArgument},
                                                        {5, Converted}}));
  ASSERT_TRUE(host.Summary());
  // Of the six items two are Converted, and the four different failures are counted together. The
  // count text has no part for replaced files when there are none.
  EXPECT_EQ(
      std::tuple(host.Summary()->converted, host.Summary()->failed, host.Summary()->outputFolder),
      std::tuple(2, 4, std::string(kOut)));
  EXPECT_EQ(RunSummaryCountText(*host.Summary()), "成功 2 个, 失败 4 个");
  EXPECT_EQ(host.ShownFolder(), kOut);
  EXPECT_EQ(host.Events(), (std::vector<std::string>{"DisableConvert", "EnterBusy", "LeaveBusy"}))
      << "failures never show a message";
  for (const ConvertStatus failure : {SourceNotFound, SourceUnreadable, WriteFailed, BadArgument})
    EXPECT_NE(FailureReasonText(failure), nullptr);
  EXPECT_EQ(FailureReasonText(Converted), nullptr);
}

// Sources that share an output name: the later one's output stands, so
// every earlier converted one is marked as replaced by it and counted
// apart; a later one that fails replaces nothing.
TEST(BatchJob, OutputsReplacedByALaterItemAreMarkedAndCounted) {
  const std::map<std::string, int> outcome = {
      {test::Native("/p/合影.JPG"), Converted}, {test::Native("/p/合影.jpg"), Converted},
      {test::Native("/p/合影.png"), Converted}, {test::Native("/p/b.bmp"), Converted},
      {test::Native("/q/b.bmp"), WriteFailed},  {test::Native("/p/c.bmp"), Converted}};
  // Items 0, 1 and 3 all become 合影.Bmp, items 2 and 4 both become b.Bmp, and item 5 stands alone.
  FakeHost host({test::Native("/p/合影.JPG"), test::Native("/p/合影.jpg"), test::Native("/p/b.bmp"),
                 test::Native("/p/合影.png"), test::Native("/q/b.bmp"), test::Native("/p/c.bmp")});
  host.Check(TargetFormat::Bmp);
  JobRun run;
  JobSetup setup = run.Setup();
  setup.convert = [&](const ConversionRequest& r) { return FakeResult(outcome.at(r.source)); };
  run.StartAndWait(host, setup);
  // Item 0 names item 3, not item 1, because item 1's output was itself replaced. Item 2 is
  // absent: its twin, item 4, failed and so put nothing in its place.
  EXPECT_EQ(host.ReplacedBy(), (std::map<int, std::string>{{0, test::Native("/p/合影.png")},
                                                           {1, test::Native("/p/合影.png")}}))
      << "each earlier item names the source whose output stands";
  ASSERT_TRUE(host.Summary());
  // Items 2, 3 and 5 stand, items 0 and 1 were replaced and item 4 failed, which gives 3, 2 and 1.
  // A replaced item is counted apart from the successes even though its mark stays Converted.
  EXPECT_EQ(RunSummaryCountText(*host.Summary()), "成功 3 个, 被覆盖 2 个, 失败 1 个");
}

// A file converted from a damaged source is a success with a note: marked
// Converted, its tooltip says so, and the summary counts it among those
// that stand. One replaced by a later clean output no longer stands; a
// failure with the same note is a failure.
TEST(BatchJob, DamagedSourcesConvertAndAreCountedApart) {
  const std::string a = test::Native("/p/a.jpg"), b = test::Native("/p/b.png"),
                    d = test::Native("/p/d.gif"), later = test::Native("/q/d.gif"),
                    f = test::Native("/p/f.tif");
  FakeHost host({a, b, d, later, f});
  host.Check(TargetFormat::Bmp);
  JobRun run;
  JobSetup setup = run.Setup();
  // The note is reported from inside the conversion call, before its result is returned, which is
  // how it ends up in the report of that item and not of another.
  setup.convert = [&](const ConversionRequest& r) {
    const std::string source = r.source;
    if (source == a || source == d || source == f) ReportNoteOf(NoteKind::DamagedJpegData, 0);
    return FakeResult(source == f ? WriteFailed : Converted);
  };
  run.StartAndWait(host, setup);
  EXPECT_EQ(host.Marks(), (std::map<int, ConvertStatus>{
                              {0, Converted}, {1, Converted}, {2, Converted}, {3, Converted}, {4, WriteFailed}}));
  const std::map<int, ConversionReport> reports = host.Reports();
  EXPECT_EQ(ItemTooltipText(Converted, reports.at(0)), "转换成功: 源文件有损坏, 部分画面为填充");
  EXPECT_EQ(ItemTooltipText(Converted, reports.at(1)), "转换成功");
  ASSERT_TRUE(host.Summary());
  // Outputs of a, b and the later d.gif stand, hence 3 converted. Of the damaged sources only a
  // still counts: the first d.gif was replaced by the later one, and f failed.
  EXPECT_EQ(std::tuple(host.Summary()->converted, host.Summary()->damaged, host.Summary()->failed),
            std::tuple(3, 1, 1));
  EXPECT_EQ(RunSummaryCountText(*host.Summary()), "成功 3 个 (其中 1 个源文件有损坏), 被覆盖 1 个, 失败 1 个");
}

// Under the rules that never replace, a twin's output goes under a
// numbered name or is skipped: the earlier item's output still stands and
// is not marked replaced; a skipped item keeps its own status.
TEST(BatchJob, OutputsUnderANumberedNameOrSkippedReplaceNothing) {
  FakeHost host({test::Native("/p/b.bmp"), test::Native("/q/b.bmp"), test::Native("/r/b.bmp")});
  host.Check(TargetFormat::Bmp);
  JobRun run;
  JobSetup setup = run.Setup();
  setup.convert = [&](const ConversionRequest& r) {
    const std::string destination = r.destination;
    if (r.source == test::Native("/r/b.bmp")) return FakeResult(Skipped);
    // Cuts the four characters of ".Bmp" and appends the numbered ending, so b.Bmp becomes
    // b_2.Bmp. Reporting the name really written is what keeps this item from counting as a
    // replacement of item 0, whose requested destination was the same.
    if (r.source == test::Native("/q/b.bmp")) ReportWrittenAs(destination.substr(0, destination.size() - 4) + "_2.Bmp");
    return FakeResult(Converted);
  };
  run.StartAndWait(host, setup);
  EXPECT_EQ(host.ReplacedBy(), (std::map<int, std::string>{}));
  EXPECT_EQ(host.Marks(), (std::map<int, ConvertStatus>{{0, Converted}, {1, Converted}, {2, Skipped}}));
}

TEST_F(BatchJobOnDisk, UnwritableProgramFolderSendsTheRunToThePicturesFolder) {
  test::WriteFile(dir.File("program"), {1});  // not even root makes a folder below a file
  test::MakeDir(dir.File("图片"));
  FakeHost host({Source("a.bmp", test::MakeBmp(4, 4))});
  host.Check(TargetFormat::Bmp);
  JobRun run;
  // The default setup is given the program folder, the pictures folder and the scratch folder. The
  // first is a plain file here, so the run has to move on to the second.
  JobSetup setup = DefaultJobSetup({dir.File("program"), dir.File("图片"), dir.Path()});
  // Swaps in the probe, both to learn when the run ends and to keep the test from opening a real
  // folder window.
  setup.openFolder = run.launch.Launcher();
  // The folder name is turned from UTF-8 into the platform's path encoding, so the comparison also
  // holds where paths are not UTF-8.
  const std::string expected =
      test::Join(dir.File("图片"), "") + platform::FromUtf8("保存文件") + platform::kPathSeparator;
  EXPECT_EQ(run.StartAndWait(host, setup), expected);
  // The launched folder, the folder shown in the window and the one in the summary must all be the
  // fallback, not the place that was tried first.
  EXPECT_EQ(host.ShownFolder(), expected);
  EXPECT_EQ(host.Summary()->outputFolder, expected);
  EXPECT_EQ(test::ReadFile(expected + "a.Bmp"), test::MakeBmp(4, 4));
}

TEST_F(BatchJobOnDisk, EnsureOutputFolderMakesOneLevelAndKeepsWhatIsThere) {
  const std::string out = test::Join(dir.File("保存文件"), "");
  EnsureOutputFolder(out);
  // Stops here if the folder is missing, because the next line dereferences the result.
  ASSERT_TRUE(platform::FindEntry(out).has_value());
  EXPECT_TRUE(platform::FindEntry(out)->directory);
  test::WriteFile(out + "kept.Bmp", {1});
  // The second call meets a folder that exists and has content; it must accept it as it is,
  // without emptying or recreating it.
  EnsureOutputFolder(out);
  EXPECT_TRUE(test::Exists(out + "kept.Bmp"));
}

// One name for MakeOutputPath. The code page belongs to the case because the same bytes split into
// characters differently under each page.
struct OutputPathCase {
  const char* label;
  platform::CodePage page;
  std::string source;
  std::string name;  // what lands between the output folder and ".Jpg"
};

void PrintTo(const OutputPathCase& c, std::ostream* os) { *os << c.label; }

class MakeOutputPathCases : public ::testing::TestWithParam<OutputPathCase> {
 protected:
  // The override applies beyond the single test object, so it is taken back after each case;
  // otherwise a GBK case would change how later tests split their paths.
  void TearDown() override { platform::SetCodePageOverride(std::nullopt); }
};

TEST_P(MakeOutputPathCases, KeepsTheFileNameLessItsLastFourCharacters) {
  const OutputPathCase& c = GetParam();
  // Has to be set before the call below, since both the split at separators and the count of
  // characters depend on it.
  platform::SetCodePageOverride(c.page);
  // For "/a/abc.jpg" the last piece is abc.jpg; without its last four characters it is abc, and
  // the result is abc.Jpg in the output folder. A piece shorter than four, such as "pg", leaves
  // nothing, so only ".Jpg" remains.
  EXPECT_EQ(MakeOutputPath(test::Native(c.source), ".Jpg", kOut),
            Out(test::Native(c.name) + ".Jpg"));
}

using platform::CodePage;
// The general rule drops four characters, so "xjpeg" keeps its x and ".jpeg" keeps its point. A
// longer known extension after a real name goes whole: photo.jpeg gives photo. Characters are
// counted, not bytes: the GBK pair CD BC followed by jpg is five bytes but four characters, so all
// of it goes. The label becomes the test's name and must therefore be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Names, MakeOutputPathCases,
    ::testing::Values(
        OutputPathCase{"plain", CodePage::Utf8, "/a/abc.jpg", "abc"},
        OutputPathCase{"dot_only", CodePage::Utf8, "/a/.jpg", ""},
        OutputPathCase{"four_bytes_without_dot", CodePage::Utf8, "/a/ajpg", ""},
        OutputPathCase{"shorter_than_four", CodePage::Utf8, "/a/pg", ""},
        OutputPathCase{"no_folder", CodePage::Utf8, "photo.png", "photo"},
        OutputPathCase{"empty", CodePage::Utf8, "", ""},
        OutputPathCase{"trailing_separator_adds_no_piece", CodePage::Utf8, "/a/dir.jpeg/", "dir"},
        // The five-byte names lose their point too: a.jpeg is a.Jpg, not a..Jpg.
        OutputPathCase{"jpeg_loses_its_point", CodePage::Utf8, "/a/photo.jpeg", "photo"},
        OutputPathCase{"tiff_in_capitals", CodePage::Utf8, "/a/SCAN.TIFF", "SCAN"},
        OutputPathCase{"jpe_and_dib_are_four_bytes", CodePage::Utf8, "/a/x.jpe", "x"},
        // No name before the point: not a dotted name, four bytes go.
        OutputPathCase{"a_name_that_is_all_extension", CodePage::Utf8, "/a/.jpeg", "."},
        OutputPathCase{"jpeg_without_point_keeps_its_rule", CodePage::Utf8, "/a/xjpeg", "x"},
        OutputPathCase{"lengths_in_bytes", CodePage::Utf8, "/相册/照片.jpg", "照片"},
        // Four characters go, never a piece of one: a name outside GBK, a
        // character of four bytes, and GBK's 图 before three letters.
        OutputPathCase{"outside_gbk", CodePage::Utf8, "/x/한국어사진.jpg", "한국어사진"},
        OutputPathCase{"four_byte_character_whole", CodePage::Utf8, "/x/😀jpg", ""},
        OutputPathCase{"emoji_kept", CodePage::Utf8, "/x/😀表情.jpg", "😀表情"},
        OutputPathCase{"gbk_character_whole", CodePage::Gbk, "/x/\xCD\xBCjpg", ""},
        // Today's longer extensions go whole, point and all.
        OutputPathCase{"heic_whole", CodePage::Utf8, "/a/IMG_0001.HEIC", "IMG_0001"},
        OutputPathCase{"jxl_whole", CodePage::Utf8, "/a/p.jxl", "p"},
        OutputPathCase{"webp_named_only_by_its_extension", CodePage::Utf8, "/a/.webp", "."},
        // A GBK character whose trail byte is 0x5C (the Windows separator)
        // stays whole in the name.
        OutputPathCase{"gbk_trail_5c", CodePage::Gbk, "/pics/\x81\x5C\xB1\xED.jpg",
                       "\x81\x5C\xB1\xED"},
        // '/' (0x2F) is no GBK trail byte, but the split counts any byte
        // after a lead byte as its partner, so a lead byte just before a
        // separator keeps the two together; in UTF-8 the same bytes split.
        OutputPathCase{"gbk_lead_byte_holds_the_separator", CodePage::Gbk,
                       "/pics/\x81/photo.jpg", "\x81/photo"},
        OutputPathCase{"single_byte_splits_there", CodePage::SingleByte, "/pics/\x81/photo.jpg",
                       "photo"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace pixmill
