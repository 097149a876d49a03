/*
 * Runs conversion jobs against a FakeHost and checks the converter calls they make, with their
 * arguments and targets, and what the host is told meanwhile. JobRun's own setup puts a recorder
 * in the converter's place, so those tests compare EntryCall lists; the on-disk tests pass
 * EngineConverter() and look at files in a scratch folder. A job shows its end by launching the
 * output folder, so a test waits for that launch before it reads calls, events or files. The
 * MakeOutputPath cases start no job.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/batch_job.h"
#include "codecs/convert.h"
#include "fake_host.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace pixmill {
namespace {

using test::EntryCall;
using test::EntryRecorder;
using test::FakeHost;
using test::LaunchProbe;
using test::ScratchTest;

// Ends in a separator because Out() puts the file name straight behind it. The non-ASCII part
// sends UTF-8 bytes through each expected target.
constexpr char kOut[] = "/srv/out/保存文件/";

// Starts the job as the button does and waits for its browser launch.
struct JobRun {
  EntryRecorder recorder;
  LaunchProbe launch;

  JobSetup Setup(std::string outputFolder = kOut) {
    return {FixedOutputFolder(std::move(outputFolder)), recorder.Make(), launch.Launcher()};
  }
  // The launched folder; fails the test when the job never ends.
  std::string StartAndWait(FakeHost& host, const JobSetup& setup) {
    // The job may still be running when StartConversion returns, so results are read only after
    // Wait() has seen the launch. The check is an EXPECT because an ASSERT cannot stand in a
    // function that returns a value.
    StartConversion(host, setup);
    const auto folder = launch.Wait();
    EXPECT_TRUE(folder) << "the job did not finish";
    return folder.value_or("");
  }
  std::string StartAndWait(FakeHost& host) { return StartAndWait(host, Setup()); }
};

struct FormatCase {
  TargetFormat format;
  EntryCall first;  // the call for /pics/a.bmp
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.first.entry; }

std::string Out(const std::string& name) { return std::string(kOut) + name; }

class BatchJobFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(BatchJobFormat, CallsItsEntryPointWithTheFixedArgumentsForEveryItem) {
  const FormatCase& c = GetParam();
  FakeHost host({"/pics/a.bmp", "/photos/久远的.tif"});
  host.Check(c.format);
  JobRun run;
  EXPECT_EQ(run.StartAndWait(host), kOut);

  // Copying the first call keeps its entry point and arguments, so both items must get the same
  // ones. For Png the second call is ConvertToPng to Out("久远的.Png"), again with {24}. Comparing
  // whole vectors also fixes the number and order of calls.
  EntryCall second = c.first;
  second.source = "/photos/久远的.tif";
  second.target = Out("久远的") + OutputExtension(c.format);
  EXPECT_EQ(run.recorder.Calls(), (std::vector<EntryCall>{c.first, second}));
}

// The JPEG row's {0, 75, 1, 0} is grayscale off, quality 75, optimize on and smoothing 0, as a
// FakeHost has them when no test sets them. The name generator drops the nine characters of
// "ConvertTo", so "ConvertToJpeg" is listed as "Jpeg".
INSTANTIATE_TEST_SUITE_P(
    EveryFormat, BatchJobFormat,
    ::testing::Values(
        FormatCase{TargetFormat::Jpg, {"ConvertToJpeg", "/pics/a.bmp", Out("a.Jpg"), {0, 75, 1, 0}}},
        FormatCase{TargetFormat::Bmp, {"ConvertToBmp", "/pics/a.bmp", Out("a.Bmp"), {}}},
        FormatCase{TargetFormat::Pbm, {"ConvertToPbm", "/pics/a.bmp", Out("a.Pbm"), {}}},
        FormatCase{TargetFormat::Pcx, {"ConvertToPcx", "/pics/a.bmp", Out("a.Pcx"), {}}},
        FormatCase{TargetFormat::Pgm, {"ConvertToPgm", "/pics/a.bmp", Out("a.Pgm"), {1}}},
        FormatCase{TargetFormat::Pic, {"ConvertToPic", "/pics/a.bmp", Out("a.Pic"), {}}},
        FormatCase{TargetFormat::Png, {"ConvertToPng", "/pics/a.bmp", Out("a.Png"), {24}}},
        FormatCase{TargetFormat::Ppm, {"ConvertToPpm", "/pics/a.bmp", Out("a.Ppm"), {1}}},
        FormatCase{TargetFormat::Sgi, {"ConvertToSgi", "/pics/a.bmp", Out("a.Sgi"), {}}},
        FormatCase{TargetFormat::Tif, {"ConvertToTiff", "/pics/a.bmp", Out("a.Tif"), {0}}}),
    [](const auto& info) { return info.param.first.entry.substr(9); });

struct JpegOptionCase {
  bool colour, optimize;
  int quality, smoothing;
  std::vector<int> arguments;  // grayscale, quality, optimize, smoothing
};

class BatchJobJpegOptions : public ::testing::TestWithParam<JpegOptionCase> {};

// No Check() call is needed, because a FakeHost starts with JPEG picked. The colour box is
// inverted into a grayscale flag: colour off, optimize on, quality 1 and smoothing 100 must arrive
// as {1, 1, 1, 100}.
TEST_P(BatchJobJpegOptions, TurnsTheCheckBoxesIntoFlags) {
  const JpegOptionCase& c = GetParam();
  FakeHost host({"/pics/a.png"});
  host.SetColour(c.colour);
  host.SetOptimize(c.optimize);
  host.SetQuality(c.quality);
  host.SetSmoothing(c.smoothing);
  JobRun run;
  run.StartAndWait(host);
  ASSERT_EQ(run.recorder.Calls().size(), 1u);
  EXPECT_EQ(run.recorder.Calls()[0].arguments, c.arguments);
}

INSTANTIATE_TEST_SUITE_P(CheckBoxesAndSliders, BatchJobJpegOptions,
                         ::testing::Values(JpegOptionCase{true, true, 75, 0, {0, 75, 1, 0}},
                                           JpegOptionCase{false, true, 1, 100, {1, 1, 1, 100}},
                                           JpegOptionCase{true, false, 100, 30, {0, 100, 0, 30}},
                                           JpegOptionCase{false, false, 42, 7, {1, 42, 0, 7}}));

TEST(BatchJob, ShowsBusyAroundTheRunAndOpensTheFolderAfterwards) {
  FakeHost host({"/pics/a.bmp"});
  host.Check(TargetFormat::Png);
  JobRun run;
  // Runs inside the converter call, so it sees the job half way: the button is off and busy is
  // shown, but LeaveBusy and the launch have not come yet.
  run.recorder.during = [&](int) {
    EXPECT_EQ(host.Events(), (std::vector<std::string>{"DisableConvert", "EnterBusy"}));
    EXPECT_FALSE(run.launch.Launched());
  };
  run.StartAndWait(host);
  // The wait ends at the launch, so this also needs LeaveBusy to be recorded before the folder is
  // opened.
  EXPECT_EQ(host.Events(), (std::vector<std::string>{"DisableConvert", "EnterBusy", "LeaveBusy"}));
  EXPECT_EQ(run.launch.Launches(), 1);
}

TEST(BatchJob, EmptyListStillShowsBusyAndOpensTheFolder) {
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
  FakeHost host({"/pics/a.bmp"});
  host.Check(std::nullopt);
  JobRun run;
  // StartAndWait would report the missing launch as a failure, so the job is started directly. The
  // wait shows only that no launch came within one second.
  StartConversion(host, run.Setup());
  EXPECT_FALSE(run.launch.Wait(std::chrono::seconds(1)));
  EXPECT_TRUE(host.Events().empty()) << "the button must stay usable";
}

TEST(BatchJob, ListWalkingJobConvertsItemsAppendedDuringTheRun) {
  FakeHost host({"/pics/a.bmp", "/pics/b.bmp"});
  host.Check(TargetFormat::Bmp);
  CurrentItemIndex = 7;  // StartConversion starts the walk at 0 again
  JobRun run;
  run.recorder.during = [&](int call) {
    // Only the first call appends: an append on each call would keep the list ahead of the walk,
    // and the job would never end.
    if (call == 0) host.AppendItem("/later/c.jpg");
  };
  run.StartAndWait(host);
  const auto calls = run.recorder.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].source, "/pics/a.bmp");
  EXPECT_EQ(calls[2].source, "/later/c.jpg");
  EXPECT_EQ(calls[2].target, Out("c.Bmp"));
  // The index stops one past the last item: two listed at the start plus one appended gives 3.
  EXPECT_EQ(CurrentItemIndex, 3);
}

TEST(BatchJob, JpegJobReadsTheCountOnceAndSkipsAppendedItems) {
  FakeHost host({"/pics/a.bmp", "/pics/b.bmp"});
  JobRun run;
  run.recorder.during = [&](int call) {
    if (call == 0) host.AppendItem("/later/c.jpg");
  };
  run.StartAndWait(host);
  EXPECT_EQ(run.recorder.Calls().size(), 2u);
}

TEST(BatchJob, JpegJobReadsSlidersPerFileAndCheckBoxesOnce) {
  FakeHost host({"/pics/a.bmp", "/pics/b.bmp", "/pics/c.bmp"});
  JobRun run;
  // The changes come during call 0, after its arguments were read, so it keeps {0, 75, 1, 0}. The
  // next two calls pick up quality 20 and smoothing 60, yet grayscale stays 0 and optimize 1.
  run.recorder.during = [&](int call) {
    if (call != 0) return;
    host.SetQuality(20);
    host.SetSmoothing(60);
    host.SetColour(false);
    host.SetOptimize(false);
  };
  run.StartAndWait(host);
  const auto calls = run.recorder.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].arguments, (std::vector<int>{0, 75, 1, 0}));
  EXPECT_EQ(calls[1].arguments, (std::vector<int>{0, 20, 1, 60}));
  EXPECT_EQ(calls[2].arguments, (std::vector<int>{0, 20, 1, 60}));
}

TEST(BatchJob, SameNameFromTwoFoldersGoesToOneDestination) {
  FakeHost host({"/x/a.jpg", "/y/a.jpg"});
  host.Check(TargetFormat::Pcx);
  JobRun run;
  run.StartAndWait(host);
  const auto calls = run.recorder.Calls();
  // Equal targets are neither renamed nor dropped, so the second call is told to write where the
  // first one did.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].target, Out("a.Pcx"));
  EXPECT_EQ(calls[1].target, Out("a.Pcx"));
}

class BatchJobOnDisk : public ScratchTest {
 protected:
  std::string Source(const std::string& name, const test::Bytes& bytes) {
    const std::string path = dir.File(name);
    test::WriteFile(path, bytes);
    return path;
  }
};

TEST_F(BatchJobOnDisk, UnreadableFileInTheMiddleIsSkippedSilently) {
  const std::string out = dir.File("保存文件") + "/";
  // b.bmp has the BMP signature and three more bytes, too few for a header, so it cannot be
  // loaded. Its place between two good files shows that the job goes on after a failure. The
  // output folder is left for the job to make.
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
  // The item after the failed one must have its own pixels; 2x7 differs from a.bmp's 5x3, so a
  // leftover picture would not match.
  Image image;
  ASSERT_EQ(LoadImageFile((out + "c.Bmp").c_str(), image), Converted);
  EXPECT_TRUE(test::Matches24(image, 2, 7, test::Gradient));
}

TEST_F(BatchJobOnDisk, OutputFolderThatCannotBeMadeStillEndsTheRun) {
  // The parent folder is missing and only one level gets made, so the output folder cannot be
  // created. The job must still reach its launch, with the same path.
  const std::string out = dir.File("missing") + "/保存文件/";
  FakeHost host({Source("a.bmp", test::MakeBmp(4, 4))});
  host.Check(TargetFormat::Bmp);
  JobRun run;
  JobSetup setup{FixedOutputFolder(out), EngineConverter(), run.launch.Launcher()};
  EXPECT_EQ(run.StartAndWait(host, setup), out);
  EXPECT_FALSE(test::Exists(out));
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.bmp"})) << "no stray work files";
}

TEST_F(BatchJobOnDisk, EnsureOutputFolderMakesOneLevelAndKeepsWhatIsThere) {
  const std::string out = dir.File("保存文件") + "/";
  EnsureOutputFolder(out);
  ASSERT_TRUE(platform::FindEntry(out).has_value());
  EXPECT_TRUE(platform::FindEntry(out)->directory);
  test::WriteFile(out + "kept.Bmp", {1});
  EnsureOutputFolder(out);
  EXPECT_TRUE(test::Exists(out + "kept.Bmp"));
}

struct OutputPathCase {
  const char* label;
  platform::CodePage page;
  std::string source;
  std::string name;  // what lands between the output folder and ".Jpg"
};

void PrintTo(const OutputPathCase& c, std::ostream* os) { *os << c.label; }

class MakeOutputPathCases : public ::testing::TestWithParam<OutputPathCase> {
 protected:
  // The override outlasts a test, so it is cleared here, which also happens after a failed
  // expectation; otherwise later tests would split paths by the last case's code page.
  void TearDown() override { platform::SetCodePageOverride(std::nullopt); }
};

// The name is the last piece of the path less four bytes, with no search for a dot: "photo.jpeg"
// keeps "photo.", and "pg", shorter than four, becomes empty. "照片.jpg" is ten bytes long and keeps
// the six of 照片.
TEST_P(MakeOutputPathCases, KeepsTheFileNameLessItsLastFourBytes) {
  const OutputPathCase& c = GetParam();
  platform::SetCodePageOverride(c.page);
  EXPECT_EQ(MakeOutputPath(c.source, ".Jpg", kOut), Out(c.name + ".Jpg"));
}

using platform::CodePage;
INSTANTIATE_TEST_SUITE_P(
    Names, MakeOutputPathCases,
    ::testing::Values(
        OutputPathCase{"plain", CodePage::Utf8, "/a/abc.jpg", "abc"},
        OutputPathCase{"dot_only", CodePage::Utf8, "/a/.jpg", ""},
        OutputPathCase{"four_bytes_without_dot", CodePage::Utf8, "/a/ajpg", ""},
        OutputPathCase{"shorter_than_four", CodePage::Utf8, "/a/pg", ""},
        OutputPathCase{"no_folder", CodePage::Utf8, "photo.png", "photo"},
        OutputPathCase{"empty", CodePage::Utf8, "", ""},
        OutputPathCase{"trailing_separator_adds_no_piece", CodePage::Utf8, "/a/dir.jpeg/", "dir."},
        OutputPathCase{"long_extension_keeps_a_byte", CodePage::Utf8, "/a/photo.jpeg", "photo."},
        OutputPathCase{"lengths_in_bytes", CodePage::Utf8, "/相册/照片.jpg", "照片"},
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
