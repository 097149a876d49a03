#include <gtest/gtest.h>
#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <map>
#include <optional>

#include "app/version.h"
#include "cli/cli.h"
#include "codecs/loader.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace pixmill::cli {
namespace {

using test::ScratchTest;

using CliRun = ScratchTest;

struct ParseCase {
  // The arguments alone, without the program's name in front.
  std::vector<std::string> args;
  const char* errorContains;  // nullptr: accepted
};

class CliParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CliParse, AcceptsOrExplains) {
  const ParseCase& c = GetParam();
  const ParseResult r = ParseArguments(c.args);
  if (!c.errorContains) {
    EXPECT_TRUE(r.options) << r.error;
  } else {
    // Fatal, because the error text is worth checking only when no options came back.
    ASSERT_FALSE(r.options);
    EXPECT_NE(r.error.find(c.errorContains), std::string::npos) << r.error;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliParse,
    ::testing::Values(
        ParseCase{{"-f", "jpg", "a.bmp"}, nullptr},
        ParseCase{{"-f", "JPEG", "-q", "1", "-s", "100", "--gray", "--no-optimize", "a"}, nullptr},
        ParseCase{{"--format", "tif", "--gray", "-o", "out", "-j", "3", "a", "b"}, nullptr},
        ParseCase{{"-f", "ppm", "--plain", "--", "-odd-name.bmp"}, nullptr},
        ParseCase{{"a.bmp"}, "no output format"},
        ParseCase{{"-f", "gif", "a"}, "unknown format"},
        ParseCase{{"-f", "jpg"}, "no files"},
        ParseCase{{"-f", "jpg", "-q", "0", "a"}, "quality from 1 to 100"},
        ParseCase{{"-f", "jpg", "-q", "101", "a"}, "quality from 1 to 100"},
        ParseCase{{"-f", "jpg", "-q", "7x", "a"}, "quality from 1 to 100"},
        ParseCase{{"-f", "jpg", "-s", "-1", "a"}, "smoothing from 0 to 100"},
        ParseCase{{"-f", "jpg", "-s", "101", "a"}, "smoothing from 0 to 100"},
        ParseCase{{"-f", "jpg", "-j", "0", "a"}, "number of jobs"},
        ParseCase{{"-f", "jpg", "-q"}, "quality"},
        ParseCase{{"-f", "bmp", "-q", "80", "a"}, "-q applies only to -f jpg, webp, avif and jxl"},
        ParseCase{{"-f", "webp", "-s", "10", "a"}, "-s and --no-optimize apply only to -f jpg"},
        ParseCase{{"-f", "AVIF", "-q", "1", "--effort", "9", "a"}, nullptr},
        ParseCase{{"-f", "jxl", "-q", "100", "--lossless", "--effort", "1", "a"}, nullptr},
        ParseCase{{"-f", "webp", "--effort", "0", "a"}, "effort from 1 to 9"},
        ParseCase{{"-f", "webp", "--effort", "10", "a"}, "effort from 1 to 9"},
        ParseCase{{"-f", "webp", "--effort"}, "effort from 1 to 9"},
        ParseCase{{"-f", "png", "--lossless", "a"}, "apply only to -f webp, avif and jxl"},
        ParseCase{{"-f", "jpg", "--effort", "3", "a"}, "apply only to -f webp, avif and jxl"},
        ParseCase{{"-f", "png", "--gray", "a"}, "--gray applies"},
        ParseCase{{"-f", "pbm", "--plain", "a"}, "--plain applies"},
        ParseCase{{"-f", "bmp", "--bogus", "a"}, "unknown option"},
        ParseCase{{"-f", "png", "--files-from", "-"}, nullptr},  // the list alone is enough
        ParseCase{{"-f", "png", "-0", "--files-from", "list", "-r", "--quiet", "dir"}, nullptr},
        ParseCase{{"-f", "png", "--files-from"}, "needs a file"},
        ParseCase{{"-f", "png", "-0", "a"}, "-0 applies only to --files-from"},
        ParseCase{{"-f", "jpg", "--no-auto-orient", "--no-color-management", "--strip", "a"},
                  nullptr},
        ParseCase{{"-f", "bmp", "--strip-gps", "--background", "#FFeE00", "a"}, nullptr},
        ParseCase{{"-f", "bmp", "--background", "red", "a"}, "white, black or #rrggbb"},
        ParseCase{{"-f", "bmp", "--background"}, "white, black or #rrggbb"},
        ParseCase{{"-f", "png", "--resize", "50%", "a"}, nullptr},
        ParseCase{{"-f", "png", "--resize", "1600!", "a"}, nullptr},
        ParseCase{{"-f", "png", "--resize", "big", "a"}, "--resize needs a longest side"},
        ParseCase{{"-f", "png", "--resize"}, "--resize needs a longest side"},
        ParseCase{{"-f", "png", "--if-exists", "rename", "a"}, nullptr},
        ParseCase{{"-f", "png", "--if-exists", "Skip", "a"}, "needs replace, skip or rename"},
        ParseCase{{"-f", "png", "--if-exists", "overwrite", "a"}, "needs replace, skip or rename"},
        ParseCase{{"-f", "png", "--if-exists"}, "needs replace, skip or rename"}));

// The table above runs under the suite name Table/CliParse, so this plain TEST can use the name
// CliParse without mixing fixtures.
TEST(CliParse, MetadataOptionsReachTheEngineOptions) {
  const ParseResult r = ParseArguments({"-f", "png", "--no-auto-orient", "--no-color-management",
                                        "--strip", "--strip-gps", "--background", "black", "a"});
  ASSERT_TRUE(r.options) << r.error;
  const MetadataPolicy& p = r.options->convert.metadata;
  EXPECT_FALSE(p.autoOrient);
  EXPECT_FALSE(p.colorManagement);
  EXPECT_TRUE(p.strip);
  EXPECT_TRUE(p.stripGps);
  // The outer parentheses keep the preprocessor from splitting the macro's arguments at the commas
  // inside the braces.
  EXPECT_EQ(p.background, (BackgroundColor{0, 0, 0}));
  // Without options: the window's defaults.
  EXPECT_EQ(ParseArguments({"-f", "png", "a"}).options->convert.metadata, MetadataPolicy{});
}

TEST(CliParse, EncoderOptionsReachTheEngineOptions) {
  const ParseResult r = ParseArguments({"-f", "jxl", "-q", "42", "--lossless", "--effort", "8", "a"});
  ASSERT_TRUE(r.options) << r.error;
  EXPECT_EQ(r.options->convert.quality, 42);
  EXPECT_TRUE(r.options->convert.lossless);
  EXPECT_EQ(r.options->convert.effort, 8);
  const ParseResult plain = ParseArguments({"-f", "webp", "a"});
  ASSERT_TRUE(plain.options) << plain.error;
  EXPECT_FALSE(plain.options->convert.lossless);
  EXPECT_EQ(plain.options->convert.effort, 5);
}

TEST(CliNames, DestinationsFollowTheWindowNamingRule) {
  const struct {
    const char* source;
    Format format;
    const char* destination;
  } cases[] = {
      {"/pics/abc.jpg", Format::Jpg, "out/abc.Jpg"},
      {"/pics/holiday.photo.PNG", Format::Bmp, "out/holiday.photo.Bmp"},
      {"/pics/.jpg", Format::Jpg, "out/.Jpg"},   // the name is the extension alone
      {"/pics/ajpg", Format::Jpg, "out/.Jpg"},   // four bytes, ends in jpg: as the window
      {"photo.png", Format::Tif, "out/photo.Tif"},
      {"/pics/photo.jpeg", Format::Pcx, "out/photo.Pcx"},  // the point goes with the extension
      {"/pics/README", Format::Sgi, "out/README.Sgi"},
      {"/pics/photo.heic", Format::Webp, "out/photo.Webp"},
      {"/pics/photo.jpg", Format::Avif, "out/photo.Avif"},
      {"/pics/scan.png", Format::Jxl, "out/scan.Jxl"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DestinationFor(test::Native(c.source), "out", c.format), test::Native(c.destination))
        << c.source;
  EXPECT_EQ(DestinationFor("a.bmp", test::Native("out/"), Format::Pic), test::Native("out/a.Pic"));
}

// --lower-case-extension: the same names with the extension in small
// letters, whatever the source's case.
TEST(CliNames, LowerCaseExtensionsKeepTheNameAndLowerOnlyTheExtension) {
  const struct {
    const char* source;
    Format format;
    const char* destination;
  } cases[] = {
      {"/pics/Abc.JPG", Format::Jpg, "out/Abc.jpg"},
      {"/pics/holiday.photo.PNG", Format::Bmp, "out/holiday.photo.bmp"},
      {"/pics/ajpg", Format::Png, "out/.png"},
      {"/pics/README", Format::Sgi, "out/README.sgi"},
      {"/pics/scan.tiff", Format::Tif, "out/scan.tif"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DestinationFor(test::Native(c.source), "out", c.format, true), test::Native(c.destination))
        << c.source;
  EXPECT_TRUE(ParseArguments({"--lower-case-extension", "-f", "png", "a"}).options->lowerCaseExtension);
  EXPECT_FALSE(ParseArguments({"-f", "png", "a"}).options->lowerCaseExtension);
}

TEST(CliNames, ForwardSlashesSeparateOnWindowsToo) {
  const std::string invoice = platform::FromUtf8("发票");
  const std::string scans = platform::FromUtf8("扫描");
  const std::string out = test::Native("C:/out");
  const bool windows = platform::kPathSeparator == '\\';
  // Written as many tools write them, and mixed.
  EXPECT_EQ(DestinationFor("C:/src/" + scans + "/" + invoice + ".bmp", out, Format::Png),
            test::Native("C:/out/") + invoice + ".Png");
  EXPECT_EQ(DestinationFor("C:\\src/" + scans + "\\" + invoice + ".bmp", out, Format::Png),
            test::Native("C:/out/") + (windows ? "" : scans + "\\") + invoice + ".Png");
  EXPECT_EQ(DestinationFor("C:\\src\\" + invoice + ".bmp", "C:/out/", Format::Png),
            std::string("C:/out/") + (windows ? "" : "C:\\src\\") + invoice + ".Png");
}

TEST(CliParse, SlashQuestionMarkAsksForHelpOnWindowsOnly) {
  const ParseResult r = ParseArguments({"/?"});
  if (platform::kPathSeparator == '\\') {
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_TRUE(r.options->showHelp);
  } else {
    EXPECT_FALSE(r.options) << "a path there";
  }
}

TEST(CliNames, FormatNames) {
  EXPECT_EQ(ParseFormat("jpg"), Format::Jpg);
  EXPECT_EQ(ParseFormat("JPEG"), Format::Jpg);
  EXPECT_EQ(ParseFormat("Tiff"), Format::Tif);
  EXPECT_EQ(ParseFormat("sgi"), Format::Sgi);
  // An output format only: the folder test below expects "c.gif" to be listed as a source, so the
  // names accepted here are not the list of readable extensions.
  EXPECT_FALSE(ParseFormat("gif"));
  EXPECT_FALSE(ParseFormat(".jpg"));
  EXPECT_FALSE(ParseFormat(""));
}

TEST_F(CliRun, FoldersExpandToTheirListedFilesOnlyInNameOrder) {
  for (const char* name : {"c.gif", "B.png", "a.jpg", "readme.txt", "A.JPG"})
    test::WriteFile(dir.File(name), {0});
  // This is not byte order, which would put "B.png" before "a.jpg". Letters are compared without
  // regard to case, and "A.JPG" comes before "a.jpg" where only the case differs.
  std::vector<std::string> expected = {dir.File("A.JPG"), dir.File("a.jpg"), dir.File("B.png"),
                                       dir.File("c.gif")};
#ifdef _WIN32
  // Names differing only in case are one file there, listed as first made.
  expected.erase(expected.begin());
#endif
  // A folder whose name ends in a listed extension must not be taken for a picture, and without
  // recursion the file inside it stays out as well.
  ASSERT_TRUE(test::MakeDir(dir.File("sub.jpg")));
  test::WriteFile(dir.File("sub.jpg/inner.jpg"), {0});
  std::vector<std::string> errors;
  std::vector<std::string> files;
  // This path does not exist and has an extension that folders leave out. Named directly it is
  // passed on unchecked, after the files of the folder argument that precedes it.
  const std::string explicitFile = test::Native("/explicit/file.txt");
  for (const auto& source : ExpandInputs({dir.Path(), explicitFile}, false, errors))
    files.push_back(source.path);
  EXPECT_TRUE(errors.empty());
  expected.push_back(explicitFile);
  EXPECT_EQ(files, expected);
}

TEST(CliLists, SplitByLineOrByNul) {
  const struct {
    const char* name;
    std::string data;
    bool nullSeparated;
    std::vector<std::string> paths;
  } cases[] = {
      {"lines", "a.jpg\nb c.png\n", false, {"a.jpg", "b c.png"}},
      {"no final line end", "a.jpg\nb.png", false, {"a.jpg", "b.png"}},
      {"empty lines skipped", "\n\na.jpg\n\n", false, {"a.jpg"}},
      {"CRLF from Windows", "a.jpg\r\nb.png\r\n", false, {"a.jpg", "b.png"}},
      {"NUL keeps every byte", std::string("new\nline.jpg\0 cr\r\0\0x.bmp", 24), true,
       {"new\nline.jpg", " cr\r", "x.bmp"}},
      {"nothing", "", false, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> paths;
    EXPECT_TRUE(SplitFileList(c.data, c.nullSeparated, paths)) << c.name;
    EXPECT_EQ(paths, c.paths) << c.name;
    // Read a byte at a time, as a pipe may hand it over: an entry, or a CR
    // and its line end, cut between two reads comes out the same.
    std::vector<std::string> pieces;
    FileListSplitter splitter(c.nullSeparated, pieces);
    for (char byte : c.data) ASSERT_TRUE(splitter.Add(&byte, 1)) << c.name;
    EXPECT_TRUE(splitter.Finish()) << c.name;
    EXPECT_EQ(pieces, c.paths) << c.name;
  }
  std::vector<std::string> paths;
  EXPECT_FALSE(SplitFileList(std::string("a.jpg\0b.jpg\0", 12), false, paths))
      << "a NUL list read by lines would cut names";
  // The entry limit counts every entry, so an endless run of separators
  // ends too; a list of exactly the limit passes.
  const std::string limit = std::string(kMostListEntries - 1, '\n') + "a.jpg\n";
  paths.clear();
  EXPECT_TRUE(SplitFileList(limit, false, paths));
  EXPECT_EQ(paths, (std::vector<std::string>{"a.jpg"}));
  EXPECT_FALSE(SplitFileList(limit + "b.jpg", false, paths));
  EXPECT_FALSE(SplitFileList(limit + "\n", false, paths));
}

TEST_F(CliRun, RecursionKeepsSubfoldersAndNeverFollowsLinks) {
  for (const char* name : {"top.jpg", "a/one.png", "a/b/two.bmp", "a/b/skip.txt", "c.jpg/three.tif"}) {
    const std::string path = dir.File(name);
    const char sep = platform::kPathSeparator;
    // Makes every parent folder in turn, beginning after the scratch path: for "a/b/two.bmp" first
    // "a", then "a/b". The result of MakeDir is not checked, since "a" is there already when the
    // later names need it.
    for (std::size_t cut = path.find(sep, dir.Path().size() + 1); cut != std::string::npos;
         cut = path.find(sep, cut + 1))
      test::MakeDir(path.substr(0, cut));
    test::WriteFile(path, {0});
  }
#ifndef _WIN32  // a link needs a privilege on Windows; the walk is checked all the same
  // The link leads from a/b back to a. A walk that followed it would list the same files again as
  // a/b/loop/one.png and so on, deeper each time.
  ASSERT_EQ(symlink("..", dir.File("a/b/loop").c_str()), 0);
#endif
  std::vector<std::string> errors;
  std::vector<Source> files = ExpandInputs({dir.Path()}, true, errors);
  EXPECT_TRUE(errors.empty());
  // Sorted here because the order between folders is not what this test fixes.
  std::sort(files.begin(), files.end(), [](const Source& x, const Source& y) { return x.path < y.path; });
  // Each source carries its path and its folder relative to the argument, which is empty for files
  // directly inside it. The folder "c.jpg" is entered although its name looks like a picture, and
  // "skip.txt" is left out.
  EXPECT_EQ(files, (std::vector<Source>{{dir.File("a/b/two.bmp"), test::Native("a/b")},
                                        {dir.File("a/one.png"), "a"},
                                        {dir.File("c.jpg/three.tif"), "c.jpg"},
                                        {dir.File("top.jpg"), ""}}));
  // Without -r only the folder's own files, as before.
  EXPECT_EQ(ExpandInputs({dir.Path()}, false, errors), (std::vector<Source>{{dir.File("top.jpg"), ""}}));
  // The relative folder found by the walk is added below the output folder; an empty one leaves
  // the output folder exactly as given, final separator included.
  EXPECT_EQ(OutputFolderFor("out", test::Native("a/b")), test::Native("out/a/b"));
  EXPECT_EQ(OutputFolderFor(test::Native("out/"), ""), test::Native("out/"));
}

TEST(CliStatus, NamesAreEscapedOnlyWhereTheyCouldBreakALine) {
  const struct {
    const char* name;
    std::string in;
    // The code page in which the name's bytes are to be read; without a value no override is set.
    std::optional<platform::CodePage> page;
    std::string shown;  // POSIX
  } cases[] = {
      {"plain", "dir/a b.bmp", std::nullopt, "dir/a b.bmp"},
      {"line end", "a\nb.bmp", std::nullopt, "a\\nb.bmp"},
      {"tab and carriage return", "a\tb\r.bmp", std::nullopt, "a\\tb\\r.bmp"},
      {"other controls", "\x01\x1b[2J\x7f.bmp", std::nullopt,
       "\\x01\\x1B[2J\\x7F.bmp"},
      {"backslash, which a reader of escapes must tell from one", "a\\n.bmp", std::nullopt,
       "a\\\\n.bmp"},
      {"UTF-8 bytes", "\xe4\xb8\xad\xe6\x96\x87.bmp", platform::CodePage::Utf8,
       "\xe4\xb8\xad\xe6\x96\x87.bmp"},
      // A GBK character whose second byte is 0x5C is no backslash.
      {"GBK trail byte 0x5C", "\x81\x5c\xd6\xd0.bmp", platform::CodePage::Gbk,
       "\x81\x5c\xd6\xd0.bmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The override outlives this test, so it has to be cleared after the loop. The loop uses only
    // EXPECT checks, which do not return early, so a failed row cannot skip the clearing.
    platform::SetCodePageOverride(c.page);
#ifdef _WIN32
    // The backslash separates folders there and names hold no controls.
    const bool hasControl = std::any_of(c.in.begin(), c.in.end(),
                                        [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f; });
    // Rows with control characters are not checked on this platform.
    if (!hasControl) EXPECT_EQ(EscapedName(c.in), c.in);
#else
    EXPECT_EQ(EscapedName(c.in), c.shown);
#endif
  }
  platform::SetCodePageOverride(std::nullopt);
}

// ---- The program itself --------------------------------------------------------

using test::RunResult;

// `shellPrefix` (POSIX only) goes before the program on the shell's line;
// standard error goes to the file `errorsTo`, or nowhere.
RunResult RunCli(const std::string& args, const std::string& shellPrefix = "",
                 const std::string& errorsTo = "") {
  return test::RunProgram(PIXMILL_CLI, args, shellPrefix, errorsTo);
}

TEST_F(CliRun, ProgramReportsEveryFileAndExitsByOutcome) {
  const std::string good = dir.File("good.bmp"), bad = dir.File("bad.bmp");
  test::WriteFile(good, test::MakeBmp(6, 4));
  // These bytes are neither a picture nor text; a text file would be reported with another reason.
  test::WriteFile(bad, {0x00, 0x13, 0x37});
  const std::string out = dir.File("out");

  // The output folder does not exist yet, so this run also shows that the program makes it.
  RunResult r = RunCli("-f bmp -o " + out + " " + good);
  EXPECT_EQ(r.exitCode, 0);
  // The line end travels inside the last argument of Join, so the expected line ends right after
  // the output name.
  EXPECT_EQ(r.out, "Converted " + good + " " + test::Join(out, "good.Bmp\n"));
  // The converted BMP has to equal its source byte for byte. Many tests use MakeBmp as the
  // expected output in this way, so it must lay out a file just as the program's BMP writer does.
  EXPECT_EQ(test::ReadFile(test::Join(out, "good.Bmp")), test::MakeBmp(6, 4));

  // One unreadable file, one missing file and one good file: the lines keep the order of the
  // arguments, the good file is still converted, and a single failure is enough for exit code 1.
  // good.Bmp is left from the first run and is replaced, as no --if-exists is given.
  r = RunCli("-f bmp -o " + out + " " + bad + " " + dir.File("missing.bmp") + " " + good);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "SourceUnreadable " + bad + " " + test::Join(out, "bad.Bmp: not an image\n") +
                       "SourceNotFound " + dir.File("missing.bmp") + " " + test::Join(out, "missing.Bmp\n") +
                       "Converted " + good + " " + test::Join(out, "good.Bmp\n"));

  // A quality without -f jpg and an empty command line are both refused before any conversion,
  // which exit code 2 tells apart from a failed file.
  EXPECT_EQ(RunCli("-f bmp -q 5 " + good).exitCode, 2);
  EXPECT_EQ(RunCli("").exitCode, 2);

  // A folder that cannot be read fails the run but not the other files.
  const bool locked = test::MakeUnreadableDir(dir.File("locked"));
  // Where no unreadable folder could be made, this part is left out and the last check below
  // expects another exit code.
  if (locked) {
    r = RunCli("-f bmp -o " + out + " " + dir.File("locked") + " " + good);
    EXPECT_EQ(r.exitCode, 1);
    // The folder gets no status line of its own; on standard output nothing shows the failure,
    // only the exit code does.
    EXPECT_EQ(r.out, "Converted " + good + " " + test::Join(out, "good.Bmp\n"));
  }
  // A plain file stands where the parent folder would have to be, so "plain-file/sub" cannot be
  // made.
  test::WriteFile(dir.File("plain-file"), {0});
  EXPECT_EQ(RunCli("-f bmp -o " + dir.File("plain-file/sub") + " " + good).exitCode, 1)
      << "an output folder that cannot be made";
  // There is no file to convert here, so the exit code depends only on whether the folder could be
  // read.
  EXPECT_EQ(RunCli("-f bmp -o " + out + " " + dir.File("locked")).exitCode, locked ? 1 : 0)
      << "nothing to convert";
}

// The later source's output stays, and the earlier one's line says which
// file replaced it; a later twin that fails replaces nothing.
TEST_F(CliRun, ParallelRunKeepsArgumentOrderAndLaterSourceWins) {
  std::string args = "-f bmp -j 4 -o " + dir.File("out");
  std::string expected;
  ASSERT_TRUE(test::MakeDir(dir.File("second")));
  const std::string twin = dir.File("second/f0.bmp");  // same output name as f0.bmp
  const std::string brokenTwin = dir.File("second/f5.bmp");
  // Each picture has its own width, i + 1, so the size of an output tells which source it came
  // from: f5 gives 6 by 3 and f11 gives 12 by 3. The expected lines are collected in argument
  // order, whichever of the four workers finishes first.
  for (int i = 0; i < 12; ++i) {
    const std::string path = dir.File("f" + std::to_string(i) + ".bmp");
    test::WriteFile(path, test::MakeBmp(i + 1, 3));
    args += " " + path;
    expected += "Converted " + path + " " + dir.File("out/f" + std::to_string(i) + ".Bmp") +
                (i == 0 ? ": replaced by " + twin : "") + "\n";
  }
  test::WriteFile(twin, test::MakeBmp(9, 9));
  test::WriteFile(brokenTwin, {0x00, 0x13, 0x37});
  // Both twins come last on the command line, which makes them the later sources for f0.Bmp and
  // f5.Bmp.
  args += " " + twin + " " + brokenTwin;
  expected += "Converted " + twin + " " + dir.File("out/f0.Bmp") + "\n";
  expected += "SourceUnreadable " + brokenTwin + " " + dir.File("out/f5.Bmp") + ": not an image\n";

  const RunResult r = RunCli(args);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(test::ReadFile(dir.File("out/f0.Bmp")), test::MakeBmp(9, 9));
  // The broken twin of f5 wrote nothing, so the output still has the 6 by 3 picture of the first
  // f5.bmp, and that file's line names no replacement.
  EXPECT_EQ(test::ReadFile(dir.File("out/f5.Bmp")), test::MakeBmp(6, 3));
  EXPECT_EQ(test::ReadFile(dir.File("out/f11.Bmp")), test::MakeBmp(12, 3));
}

// An output that exists before the run, and three sources with one
// destination: each rule gives the same lines and files on one worker and
// on four; skipped files are no failure.
TEST_F(CliRun, TakenOutputNamesFollowTheRuleOnAnyNumberOfWorkers) {
  const std::string a = dir.File("a.bmp");
  test::WriteFile(a, test::MakeBmp(2, 2));
  std::vector<std::string> twins;
  for (const char* folder : {"x", "y", "z"}) {
    ASSERT_TRUE(test::MakeDir(dir.File(folder)));
    twins.push_back(test::Join(dir.File(folder), "b.bmp"));
    // The size is taken after push_back, so the widths are 4, 5 and 6 for x, y and z, and the
    // bytes of b.Bmp show which source won.
    test::WriteFile(twins.back(), test::MakeBmp(3 + static_cast<int>(twins.size()), 2));
  }
  const std::string sources = a + " " + twins[0] + " " + twins[1] + " " + twins[2];
  // Under "replace" the last source wins and the earlier lines name it. Under "skip" the first of
  // the three takes b.Bmp and a.Bmp keeps its old bytes. Under "rename" a taken name gets a number
  // beginning at 2, whether the file was there before the run or an earlier source claimed the
  // name.
  const struct {
    const char* rule;
    std::vector<std::string> lines;  // status, source, output name, reason
    std::vector<std::pair<std::string, test::Bytes>> files;
  } cases[] = {
      {"replace",
       {"Converted a a.Bmp", "Converted x b.Bmp: replaced by z", "Converted y b.Bmp: replaced by z",
        "Converted z b.Bmp"},
       {{"a.Bmp", test::MakeBmp(2, 2)}, {"b.Bmp", test::MakeBmp(6, 2)}}},
      {"skip",
       {"Skipped a a.Bmp: the output exists", "Converted x b.Bmp", "Skipped y b.Bmp: the output exists",
        "Skipped z b.Bmp: the output exists"},
       {{"a.Bmp", {'o', 'l', 'd'}}, {"b.Bmp", test::MakeBmp(4, 2)}}},
      {"rename",
       {"Converted a a_2.Bmp", "Converted x b.Bmp", "Converted y b_2.Bmp", "Converted z b_3.Bmp"},
       {{"a.Bmp", {'o', 'l', 'd'}}, {"a_2.Bmp", test::MakeBmp(2, 2)}, {"b.Bmp", test::MakeBmp(4, 2)},
        {"b_2.Bmp", test::MakeBmp(5, 2)}, {"b_3.Bmp", test::MakeBmp(6, 2)}}},
  };
  // Turns the one-letter names in the table into full paths; at() throws on a letter that is not
  // listed, so a slip in the table cannot pass unseen.
  const std::map<std::string, std::string> sourceOf = {
      {"a", a}, {"x", twins[0]}, {"y", twins[1]}, {"z", twins[2]}};
  for (const auto& c : cases) {
    for (const char* jobs : {"1", "4"}) {
      SCOPED_TRACE(std::string(c.rule) + " -j " + jobs);
      // Each pair of rule and worker count gets a folder of its own, so no output of one round
      // counts as existing in the next.
      const std::string out = dir.File(std::string("out-") + c.rule + "-" + jobs);
      ASSERT_TRUE(test::MakeDir(out));
      test::WriteFile(test::Join(out, "a.Bmp"), {'o', 'l', 'd'});
      std::string expected, expectedNul;
      for (const std::string& line : c.lines) {
        // "Status s name[: reason]" with the short names made whole.
        const auto space = line.find(' '), second = line.find(' ', space + 1);
        const auto colon = line.find(": ");
        const std::string status = line.substr(0, space);
        std::string source = line.substr(space + 1, second - space - 1);
        // In "Converted x b.Bmp: replaced by z" the spaces are at 9 and 11 and the colon at 17,
        // which gives 17 - 11 - 1 = 5 characters, "b.Bmp". Without a colon, npos is passed as the
        // length and takes the rest of the line.
        const std::string name = line.substr(second + 1, colon == std::string::npos ? colon : colon - second - 1);
        std::string reason = colon == std::string::npos ? "" : line.substr(colon + 2);
        // rfind from position 0 tests for a prefix. The prefix has 12 characters, so what follows
        // is the short name of the replacing source.
        if (reason.rfind("replaced by ", 0) == 0) reason = "replaced by " + sourceOf.at(reason.substr(12));
        source = sourceOf.at(source);
        // The expected text comes from the program's own record function, so this test fixes the
        // rules and the order of lines; the layout of a record is fixed by the literal strings in
        // other tests.
        expected += StatusRecord(status.c_str(), source, test::Join(out, name), reason, false);
        expectedNul += StatusRecord(status.c_str(), source, test::Join(out, name), reason, true);
      }
      const RunResult r = RunCli(std::string("-f bmp --if-exists ") + c.rule + " -j " + jobs + " -o " + out + " " + sources);
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_EQ(r.out, expected);
      std::vector<std::string> names;
      for (const auto& [name, bytes] : c.files) {
        names.push_back(name);
        EXPECT_EQ(test::ReadFile(test::Join(out, name)), bytes) << name;
      }
      // The whole listing is compared, so a leftover work file or an extra numbered output fails
      // the test too. The table has to list its files in the order EntriesOf gives.
      EXPECT_EQ(test::ScratchDir::EntriesOf(out), names);
      if (std::string(c.rule) == "replace") continue;
      // Once more with -Z: the same records, the output names written.
      for (const std::string& name : test::ScratchDir::EntriesOf(out))
        if (name != "a.Bmp") std::remove(test::Join(out, name).c_str());
      // With only a.Bmp left, this run starts from the same state as the one before. Otherwise
      // "skip" would skip all four sources and "rename" would go on counting past the earlier
      // outputs.
      const RunResult z = RunCli(std::string("-Z -f bmp --if-exists ") + c.rule + " -j " + jobs + " -o " + out + " " + sources);
      EXPECT_EQ(z.out, expectedNul);
    }
  }
}

TEST_F(CliRun, ListsFromFilesAndStandardInput) {
  PIXMILL_SKIP_ON_WINDOWS("no line break in a Windows file name, no POSIX shell quoting");
  const std::string a = dir.File("a b.bmp"), odd = dir.File("odd\nname.bmp");
  test::WriteFile(a, test::MakeBmp(3, 2));
  test::WriteFile(odd, test::MakeBmp(2, 5));
  const std::string out = dir.File("out");
  const std::string converted = "Converted " + a + " " + test::Join(out, "a b.Bmp\n");

  // The list has no final line end, and its only name contains a space, which needs no quoting in
  // a list.
  test::WriteFile(dir.File("list"), test::Bytes(a.begin(), a.end()));
  RunResult r = RunCli("-f bmp -o " + out + " --files-from " + dir.File("list"));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, converted);

  // The NULs are added as single characters; a "\0" literal would be taken as an empty string and
  // add nothing.
  std::string nulList = a + '\0' + odd + '\0';
  test::WriteFile(dir.File("list0"), test::Bytes(nulList.begin(), nulList.end()));
  // The redirection is part of the shell's line and feeds the list to the program, which reads it
  // from standard input because of the "-".
  r = RunCli("-f bmp -o " + out + " -0 --files-from - < " + dir.File("list0"));
  EXPECT_EQ(r.exitCode, 0);
  // The doubled backslash here is one backslash and the letter n in the output: the status line
  // shows the escape, while the file read back below has the real line break in its name.
  EXPECT_EQ(r.out, converted + "Converted " + dir.File("odd\\nname.bmp") + " " +
                       test::Join(out, "odd\\nname.Bmp\n"));
  EXPECT_EQ(test::ReadFile(test::Join(out, "odd\nname.Bmp")), test::MakeBmp(2, 5));

  // The same list read by lines is refused rather than cut at the NULs.
  r = RunCli("-f bmp -o " + out + " --files-from " + dir.File("list0"));
  // Nothing from the refused list is converted, so there is no status line at all.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  r = RunCli("-f bmp -o " + out + " --files-from " + dir.File("no-such-list") + " '" + a + "'");
  EXPECT_EQ(r.exitCode, 1) << "an unreadable list fails the run";
  EXPECT_EQ(r.out, converted) << "but the other files are still converted";
}

// Width and height of a picture file, through the engine's loader.
std::pair<int, int> PictureSize(const std::string& path) {
  Image image;
  // A picture that cannot be loaded gives 0 by 0, which no test expects, so the failure shows up
  // in the comparison of sizes.
  if (LoadImageFile(path.c_str(), image) != Converted) return {0, 0};
  return {image.Width(), image.Height()};
}

// A picture of the given size in `format` (-f name), made by the program
// itself, under any name.
void MakePicture(const std::string& path, int width, int height, const std::string& format) {
  test::ScratchDir made;
  const std::string bmp = made.File("p.bmp");
  test::WriteFile(bmp, test::MakeBmp(width, height));
  ASSERT_EQ(RunCli("-f " + format + " -o " + made.Path() + " " + bmp).exitCode, 0);
  for (const std::string& name : made.Entries())
    if (name != "p.bmp") test::WriteFile(path, test::ReadFile(made.File(name)));
}

void MakePng(const std::string& path, int width, int height) { MakePicture(path, width, height, "png"); }

// With --replace-sources a source is read before the output of an earlier
// argument replaces it, as converting the files one at a time from their
// original bytes would: the later argument's output (made from the
// original) stays. On Windows a.png and a.Png are one file.
TEST_F(CliRun, ReplacingSourcesReadsEachBeforeItsOutputReplacesIt) {
  const struct {
    const char* name;
    const char* png;
    const char* outputFolder;
  } cases[] = {
      {"photo.bmp and photo.Png", "photo.Png", ""},
      {"the output folder spelled another way", "photo.Png", "/."},
      {"a.bmp and a.png, one file where case is ignored", "photo.png", ""},
  };
  for (const auto& c : cases) {
    for (const char* jobs : {"1", "4"}) {
      SCOPED_TRACE(std::string(c.name) + ", -j " + jobs);
      test::ScratchDir folder;
      const std::string bmp = folder.File("photo.bmp"), png = folder.File(c.png);
      test::WriteFile(bmp, test::MakeBmp(3, 2));
      MakePng(png, 5, 4);
      const std::string out = folder.Path() + test::Native(c.outputFolder);
      const RunResult r = RunCli("--replace-sources -f png -j " + std::string(jobs) + " -o " + out +
                                 " " + bmp + " " + png);
      EXPECT_EQ(r.exitCode, 0);
      const std::string output = test::Join(out, "photo.Png");
      EXPECT_EQ(r.out, "Converted " + bmp + " " + output + ": replaced by " + png + "\nConverted " +
                           png + " " + output + "\n");
      EXPECT_EQ(PictureSize(output), std::make_pair(5, 4)) << "made from the original PNG";
    }
  }
}

// By default no output replaces a source of the run, its own or another
// file's: it goes under the first free numbered name, and its line says
// why. The sources keep their bytes; the outputs are whole pictures.
TEST_F(CliRun, NoOutputReplacesASourceOfTheRun) {
  const bool caseBlind = test::IgnoresCase(dir.Path());
  const std::string kept = ": kept the source that has the output's name";
  struct Source {
    const char* name;
    const char* format;  // what its bytes are
    int width;
  };
  struct Output {
    const char* source;
    const char* written;
    const char* note;
    int width;  // of the picture written
  };
  const struct {
    const char* name;
    const char* format;
    std::vector<Source> sources;  // in name order, as the folder lists them
    std::vector<Output> outputs;
  } cases[] = {
      {"a source converted into its own name", "jpg", {{"x.Jpg", "jpg", 6}},
       {{"x.Jpg", "x_2.Jpg", "kept", 6}}},
      {"the same name in another letter case", "jpg", {{"IMG.jpg", "jpg", 7}},
       {{"IMG.jpg", caseBlind ? "IMG_2.Jpg" : "IMG.Jpg", caseBlind ? "kept" : "", 7}}},
      {"photo.bmp and photo.Png into PNG", "png", {{"photo.bmp", "bmp", 3}, {"photo.Png", "png", 5}},
       {{"photo.bmp", "photo_2.Png", "kept", 3}, {"photo.Png", "photo_3.Png", "kept", 5}}},
      {"the numbered name a source too", "png", {{"x.Png", "png", 4}, {"x_2.Png", "png", 8}},
       {{"x.Png", "x_3.Png", "kept", 4}, {"x_2.Png", "x_2_2.Png", "kept", 8}}},
  };
  for (const auto& c : cases) {
    for (const char* jobs : {"1", "4"}) {
      SCOPED_TRACE(std::string(c.name) + ", -j " + jobs);
      test::ScratchDir folder;
      std::map<std::string, test::Bytes> before;
      for (const Source& s : c.sources) {
        MakePicture(folder.File(s.name), s.width, 2, s.format);
        before[s.name] = test::ReadFile(folder.File(s.name));
      }
      // The output folder is the sources' folder.
      const RunResult r = RunCli("-f " + std::string(c.format) + " -j " + jobs + " -o " + folder.Path() +
                                 " " + folder.Path());
      EXPECT_EQ(r.exitCode, 0);
      std::string expected;
      for (const Output& o : c.outputs) {
        expected += "Converted " + test::Join(folder.Path(), o.source) + " " +
                    test::Join(folder.Path(), o.written) + (*o.note ? kept : "") + "\n";
        EXPECT_EQ(PictureSize(folder.File(o.written)), std::make_pair(o.width, 2)) << o.written;
      }
      EXPECT_EQ(r.out, expected);
      for (const auto& [name, bytes] : before) EXPECT_EQ(test::ReadFile(folder.File(name)), bytes) << name;
    }
  }
}

// In place, as a user types it in the folder of the photos: the original
// stays byte for byte unless --replace-sources is given.
TEST_F(CliRun, InPlaceKeepsTheOriginalUnlessReplacingSourcesIsAsked) {
  PIXMILL_SKIP_ON_WINDOWS("the POSIX shell runs the program in the photos' folder");
  MakePicture(dir.File("x.Jpg"), 9, 6, "jpg");
  const test::Bytes original = test::ReadFile(dir.File("x.Jpg"));
  const std::string inFolder = "cd '" + dir.Path() + "' && ";
  RunResult r = RunCli("-f jpg -q 40 .", inFolder);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Converted ./x.Jpg ./x_2.Jpg: kept the source that has the output's name\n");
  EXPECT_EQ(test::ReadFile(dir.File("x.Jpg")), original);
  EXPECT_EQ(PictureSize(dir.File("x_2.Jpg")), std::make_pair(9, 6));

  std::remove(dir.File("x_2.Jpg").c_str());
  r = RunCli("--replace-sources -f jpg -q 40 x.Jpg", inFolder);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Converted x.Jpg ./x.Jpg\n");
  EXPECT_NE(test::ReadFile(dir.File("x.Jpg")), original) << "replaced, as asked";
  EXPECT_EQ(PictureSize(dir.File("x.Jpg")), std::make_pair(9, 6));
  EXPECT_EQ(test::ScratchDir::EntriesOf(dir.Path()), std::vector<std::string>{"x.Jpg"});
}

// Lower-case names meet the sources they may now equal: a.jpg converted
// into JPEG in its own folder would be written over itself, a.JPG's output
// would be a.jpg too; both sources stay and the outputs take numbered names.
TEST_F(CliRun, LowerCaseExtensionsNeverWriteOverASource) {
  PIXMILL_SKIP_ON_WINDOWS("the POSIX shell runs the program in the photos' folder");
  if (test::IgnoresCase(dir.Path())) GTEST_SKIP() << "a.jpg and a.JPG are one file here";
  MakePicture(dir.File("a.jpg"), 9, 6, "jpg");
  MakePicture(dir.File("a.JPG"), 5, 4, "jpg");
  MakePicture(dir.File("b.bmp"), 3, 2, "bmp");
  const test::Bytes lower = test::ReadFile(dir.File("a.jpg")), upper = test::ReadFile(dir.File("a.JPG"));
  const RunResult r = RunCli("--lower-case-extension -f jpg -q 40 a.JPG a.jpg b.bmp", "cd '" + dir.Path() + "' && ");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            "Converted a.JPG ./a_2.jpg: kept the source that has the output's name\n"
            "Converted a.jpg ./a_3.jpg: kept the source that has the output's name\n"
            "Converted b.bmp ./b.jpg\n");
  EXPECT_EQ(test::ReadFile(dir.File("a.jpg")), lower);
  EXPECT_EQ(test::ReadFile(dir.File("a.JPG")), upper);
  EXPECT_EQ(PictureSize(dir.File("a_2.jpg")), std::make_pair(5, 4));
  EXPECT_EQ(PictureSize(dir.File("a_3.jpg")), std::make_pair(9, 6));
}

// With few descriptors the run converts every file on fewer workers.
TEST_F(CliRun, FewDescriptorsMeanFewerWorkersNotFailedFiles) {
  PIXMILL_SKIP_ON_WINDOWS("the descriptor limit is set with the POSIX shell's ulimit");
#if defined(__SANITIZE_ADDRESS__)
  // Their run-time checks open pipes of their own, and report false faults
  // when there is no descriptor left for them.
  GTEST_SKIP() << "the sanitizers need descriptors beyond the limit";
#endif
  std::string files;
  for (int i = 0; i < 40; ++i) {
    const std::string path = dir.File("f" + std::to_string(i) + ".bmp");
    test::WriteFile(path, test::MakeBmp(300, 200));
    files += " " + path;
  }
  const std::string out = dir.File("out");
  // Eight workers are asked for under a limit of 20 open descriptors, standard streams included.
  // exec puts the program in the shell's place, so the limit applies to it directly. The file list
  // begins with a space, which separates it from the output folder.
  const RunResult r = RunCli("-f png -j 8 -o " + out + files, "ulimit -n 20; exec ");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  std::size_t converted = 0;
  // Moving on by one after each hit is enough, as "Converted " cannot overlap itself.
  for (std::size_t at = 0; (at = r.out.find("Converted ", at)) != std::string::npos; ++at) ++converted;
  EXPECT_EQ(converted, 40u) << r.out;
  EXPECT_EQ(PictureSize(test::Join(out, "f39.Png")), std::make_pair(300, 200));
}

// A name cannot forge a status line; -Z gives the names' exact bytes.
TEST_F(CliRun, StatusLinesCannotBeForgedByNames) {
  PIXMILL_SKIP_ON_WINDOWS("no line break in a Windows file name, no POSIX shell quoting");
  // Printed as it is, this name would put a second line beginning with "Converted y.bmp" into the
  // output.
  const std::string forger = dir.File("x.bmp\nConverted y.bmp");
  const std::string slash = dir.File("back\\slash.bmp");
  test::WriteFile(forger, test::MakeBmp(2, 2));
  test::WriteFile(slash, test::MakeBmp(2, 2));
  const std::string out = dir.File("out");
  // Single quotes hand the line break and the backslash to the program unchanged. The last name
  // does not exist, which adds a failure to every run below.
  const std::string args = " -o " + out + " '" + forger + "' '" + slash + "' " + dir.File("gone.bmp");

  RunResult r = RunCli("-f bmp" + args);
  EXPECT_EQ(r.exitCode, 1);
  // The line break appears as backslash and n, and a real backslash is doubled, so a reader can
  // tell the two apart and each record stays on one line.
  EXPECT_EQ(r.out, "Converted " + dir.File("x.bmp\\nConverted y.bmp") + " " +
                       test::Join(out, "x.bmp\\nConverted y.Bmp\n") + "Converted " +
                       dir.File("back\\\\slash.bmp") + " " + test::Join(out, "back\\\\slash.Bmp\n") +
                       "SourceNotFound " + dir.File("gone.bmp") + " " + test::Join(out, "gone.Bmp\n"));

  for (const char* option : {"-Z", "--print0"}) {
    r = RunCli(std::string("-f bmp ") + option + args);
    EXPECT_EQ(r.exitCode, 1);
    // Built by count, since a "\0" literal would turn into an empty string.
    const std::string nul(1, '\0');
    // A record has four fields, each ended by a NUL: status, source, output and reason. None of
    // these files has a reason, so the empty fourth field shows as a second NUL in a row. The
    // names carry their real line break and single backslash.
    EXPECT_EQ(r.out, "Converted" + nul + forger + nul + test::Join(out, "x.bmp\nConverted y.Bmp") + nul +
                         nul + "Converted" + nul + slash + nul + test::Join(out, "back\\slash.Bmp") +
                         nul + nul + "SourceNotFound" + nul + dir.File("gone.bmp") + nul +
                         test::Join(out, "gone.Bmp") + nul + nul);
  }
  // With --quiet only the failed file is left, still in the NUL layout.
  r = RunCli("-f bmp -Z --quiet" + args);
  EXPECT_EQ(r.out, "SourceNotFound" + std::string(1, '\0') + dir.File("gone.bmp") + '\0' +
                       test::Join(out, "gone.Bmp") + '\0' + '\0');
}

TEST_F(CliRun, RecursiveRunMirrorsTheTreeAndQuietShowsOnlyFailures) {
  ASSERT_TRUE(test::MakeDir(dir.File("in")));
  ASSERT_TRUE(test::MakeDir(dir.File("in/x")));
  ASSERT_TRUE(test::MakeDir(dir.File("in/y")));
  test::WriteFile(dir.File("in/x/p.bmp"), test::MakeBmp(1, 1));
  test::WriteFile(dir.File("in/y/p.bmp"), test::MakeBmp(2, 2));  // same name, other folder
  test::WriteFile(dir.File("in/y/bad.bmp"), {0x00, 0x13, 0x37});
  const std::string out = dir.File("out");

  // The tree below "in" is repeated below the output folder, without "in" itself, so the two files
  // named p.bmp end up in x and y and do not meet. The bad file alone is printed, as --quiet hides
  // the successes.
  RunResult r = RunCli("-f bmp -r --quiet -o " + out + " " + dir.File("in"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "SourceUnreadable " + dir.File("in/y/bad.bmp") + " " + test::Join(out, "y/bad.Bmp: not an image\n"));
  EXPECT_EQ(test::ReadFile(test::Join(out, "x/p.Bmp")), test::MakeBmp(1, 1));
  EXPECT_EQ(test::ReadFile(test::Join(out, "y/p.Bmp")), test::MakeBmp(2, 2));

  // An output sub-folder that cannot be made fails only the files bound for it.
  test::WriteFile(dir.File("out2"), {});
  ASSERT_TRUE(test::MakeDir(dir.File("out3")));
  test::WriteFile(dir.File("out3/x"), {});  // a file where the sub-folder x should go
  // The same file arrives twice: through the folder it is bound for out3/x, where a plain file is
  // in the way, and named directly it goes to out3 and succeeds.
  r = RunCli("-f bmp -r -o " + dir.File("out3") + " " + dir.File("in") + " " + dir.File("in/x/p.bmp"));
  EXPECT_EQ(r.exitCode, 1);
  // Only parts of the output are searched for here, so neither the order of the lines nor the
  // wording of the reason is fixed.
  EXPECT_NE(r.out.find("WriteFailed " + dir.File("in/x/p.bmp") + " " + dir.File("out3/x/p.Bmp")),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Converted " + dir.File("in/y/p.bmp")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Converted " + dir.File("in/x/p.bmp") + " " + dir.File("out3/p.Bmp")),
            std::string::npos) << "a file named directly goes to the output folder itself";
}

TEST_F(CliRun, ResizeBringsTheLongestSideDownAndLeavesSmallerPicturesAlone) {
  test::WriteFile(dir.File("wide.bmp"), test::MakeBmp(40, 20));
  test::WriteFile(dir.File("tiny.bmp"), test::MakeBmp(6, 3));
  const std::string out = dir.File("out");
  ASSERT_EQ(RunCli("-f bmp --resize 10 -o " + out + " " + dir.File("wide.bmp") + " " + dir.File("tiny.bmp")).exitCode, 0);
  Image wide, tiny;
  ASSERT_EQ(LoadImageFile(test::Join(out, "wide.Bmp").c_str(), wide), Converted);
  // The longest side goes from 40 to 10, a quarter, and the height follows from 20 to 5.
  EXPECT_EQ(std::tuple(wide.Width(), wide.Height()), std::tuple(10, 5));
  // Its longest side of 6 is already below 10, so it is not enlarged and its bytes match the
  // source.
  EXPECT_EQ(test::ReadFile(test::Join(out, "tiny.Bmp")), test::MakeBmp(6, 3)) << "smaller: untouched";
}

TEST(CliProgram, VersionIsTheProjectVersion) {
  // The version is joined to the text by the compiler, so PIXMILL_VERSION has to be a string
  // literal.
  EXPECT_EQ(RunCli("--version").out, "pixmill-convert " PIXMILL_VERSION "\n");
}

}  // namespace
}  // namespace pixmill::cli

namespace pixmill::cli {
namespace {

// Counts the places where the part begins, overlapping ones included, because the search goes on
// one character after each hit. The calls are compiled only outside Windows, hence the attribute
// against an unused-function warning.
[[maybe_unused]] std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Lost status lines are a failed run, said on standard error.
TEST_F(CliRun, ProgramFailsWhenItsStatusLinesCannotBeWritten) {
  PIXMILL_SKIP_ON_WINDOWS("no /dev/full and no POSIX shell redirections");
#ifndef _WIN32
  const std::string good = dir.File("good.bmp");
  test::WriteFile(good, test::MakeBmp(6, 4));
  // Writing to /dev/full fails with ENOSPC, and "1>&-" starts the program with standard output
  // closed, so writing gives EBADF. The reasons are the system's texts for these errors.
  const struct {
    const char* stdoutTo;
    const char* reason;
  } cases[] = {{"1>/dev/full", "No space left"}, {"1>&-", "Bad file descriptor"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stdoutTo);
    // RunCli cannot serve here, since it takes standard output for itself and drops standard
    // error. This command sends standard error to a file and spoils standard output on purpose.
    const std::string command = std::string(PIXMILL_CLI) + " -j 2 -f bmp -o " + dir.File("out") +
                                " " + good + " " + good + " 2>" + dir.File("err.txt") + " " +
                                c.stdoutTo;
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const test::Bytes said = test::ReadFile(dir.File("err.txt"));
    EXPECT_NE(std::string(said.begin(), said.end()).find(c.reason), std::string::npos);
    // Only the reporting failed: the picture is still converted and in place.
    EXPECT_EQ(test::ReadFile(dir.File("out/good.Bmp")), test::MakeBmp(6, 4));
  }
#endif
}

// A temporary folder where no store can be made: the files stay
// SourceUnreadable, and standard error names the folder, once.
TEST_F(CliRun, ProgramNamesATemporaryFolderWhereNoStoreCanBeMade) {
  PIXMILL_SKIP_ON_WINDOWS("no /proc or /sys, and TMPDIR is POSIX's");
#ifndef _WIN32
  const std::string good = dir.File("good.bmp");
  test::WriteFile(good, test::MakeBmp(6, 4));
  for (const char* folder : {"/proc", "/sys"}) {
    SCOPED_TRACE(folder);
    // The same file is given twice, so that a message printed for each file can be told from one
    // printed for each run.
    const std::string args = "-f bmp -o " + dir.File("out") + " " + good + " " + good;
    const std::string env = std::string("TMPDIR=") + folder + " ";
    // The variable is set for this one command. Standard error is joined to standard output so
    // that both kinds of message can be counted in one text.
    const std::string command = env + PIXMILL_CLI + " " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string out;
    std::array<char, 4096> buffer{};
    for (std::size_t n; (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) out.append(buffer.data(), n);
    EXPECT_EQ(WEXITSTATUS(pclose(pipe)), 1);
    EXPECT_EQ(Count(out, "SourceUnreadable " + good), 2u) << out;
    // The program's name at the front marks the message for the whole run, which has to appear
    // once although two files failed.
    EXPECT_EQ(Count(out, std::string("pixmill-convert: cannot make pixel stores in the temporary folder '") +
                             folder + "'"), 1u) << out;
    // Here the reason follows the output name, which ends in ".Bmp", so this search counts the two
    // status lines and not the message above.
    EXPECT_EQ(Count(out, std::string(".Bmp: cannot make pixel stores in the temporary folder '") + folder + "'"), 2u)
        << "each file's line says why: " << out;
  }
#endif
}

}  // namespace
}  // namespace pixmill::cli

namespace pixmill::cli {
namespace {

// A failed file's line says why after its three fields, which stay as they
// were for scripts that split them.
#ifndef _WIN32
// A decoder that prints traces of a damaged file by itself (libjxl, as the
// system's package builds it) prints them nowhere: standard error holds only
// the program's own messages, and the file's line says what failed.
TEST_F(CliRun, LibrariesPrintNothingOnStandardError) {
  test::Bytes damaged = test::ReadFile(test::Join(test::HostPath(PIXMILL_MODERN_FIXTURES), "lossy.jxl"));
  for (std::size_t at = 20; at < damaged.size(); at += damaged.size() / 9) damaged[at] ^= 0xFF;
  test::WriteFile(dir.File("damaged.jxl"), damaged);
  const std::string errors = dir.File("errors.txt");
  const std::string out = dir.File("out");
  const RunResult r = RunCli("-f png -o " + out + " --files-from " + dir.File("no-such-list") + " " +
                                 dir.File("damaged.jxl"),
                             "", errors);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "SourceUnreadable " + dir.File("damaged.jxl") + " " + test::Join(out, "damaged.Png") +
                       ": JPEG XL: broken file\n");
  const test::Bytes said = test::ReadFile(errors);
  EXPECT_EQ(std::string(said.begin(), said.end()),
            "pixmill-convert: cannot read list '" + dir.File("no-such-list") + "'\n");
}
#endif

TEST_F(CliRun, ProgramSaysWhyAFileFailed) {
  const std::string out = dir.File("out");
  ASSERT_TRUE(test::MakeDir(out));
  test::WriteFile(dir.File("bad.bmp"), {0x00, 0x13, 0x37});
  test::WriteFile(dir.File("notes.bmp"), {'n', 'o', '\n'});
  test::WriteFile(dir.File("folder.bmp"), test::MakeBmp(6, 4));
  ASSERT_TRUE(test::MakeDir(test::Join(out, "folder.Bmp")));
  // A name the file system takes for the source but not for its output.
  const std::string longName(254, 'n');
  test::WriteFile(dir.File(longName), test::MakeBmp(2, 2));
#ifndef _WIN32
  ASSERT_EQ(::symlink(dir.File("gone.bmp").c_str(), dir.File("dangling.bmp").c_str()), 0);
#endif
  const struct {
    std::string source;  // in the scratch folder; the output has its name less the extension
    const char* status;
    const char* reason;
  } cases[] = {
      {"bad.bmp", "SourceUnreadable", "not an image"},
      {"notes.bmp", "SourceUnreadable", "text file: not supported"},
      {"folder.bmp", "WriteFailed", "a folder is in the way"},
#ifndef _WIN32
      {longName, "WriteFailed", "File name too long"},
      {"dangling.bmp", "SourceNotFound", "the link points nowhere"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const std::string source = dir.File(c.source);
    const std::string target = test::Join(out, c.source.substr(0, c.source.rfind(".bmp")) + ".Bmp");
    const RunResult r = RunCli("-f bmp -o " + out + " " + source);
    EXPECT_EQ(r.out, std::string(c.status) + " " + source + " " + target + ": " + c.reason + "\n");
    EXPECT_EQ(r.exitCode, 1);
  }
}

// The read-only mark is the user's protection of a file: it is never
// replaced, whoever runs the program (root too).
TEST_F(CliRun, ProgramRefusesToReplaceAReadOnlyTarget) {
  const std::string source = dir.File("a.bmp"), out = dir.File("out");
  test::WriteFile(source, test::MakeBmp(3, 3));
  ASSERT_TRUE(test::MakeDir(out));
  const std::string target = test::Join(out, "a.Bmp");
  test::WriteFile(target, {'m', 'i', 'n', 'e'});
  ASSERT_TRUE(test::MakeReadOnly(target));
  const RunResult r = RunCli("-f bmp -o " + out + " " + source);
  EXPECT_EQ(r.out, "WriteFailed " + source + " " + target + ": read-only target\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(test::ReadFile(target), (test::Bytes{'m', 'i', 'n', 'e'}));
  // The refused write must not leave a work file beside the target either.
  EXPECT_EQ(test::ScratchDir::EntriesOf(out), (std::vector<std::string>{"a.Bmp"}));
  // The mark is taken off again because Windows does not delete a read-only file, and the scratch
  // folder has to be cleared.
  test::MakeReadOnly(target, false);
}

#ifndef _WIN32
// Random samples: a plain PPM of them is over three times the pixel store.
test::Bytes NoiseBmp(int width, int height) {
  // The fixed seed gives the same picture in every run, so the size of its text form does not
  // vary. Each cast keeps the low 8 bits of a number, and the braces fix the order in which the
  // three samples are drawn.
  std::mt19937 random(7);
  return test::MakeBmp(width, height, [&](int, int) {
    return Rgb{static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                     static_cast<std::uint8_t>(random())};
  });
}
#endif

// Past the file-size limit a write fails like any other: that file is
// WriteFailed, the run goes on, and nothing of it is left.
TEST_F(CliRun, ProgramFailsOnlyTheFilePastTheFileSizeLimit) {
  PIXMILL_SKIP_ON_WINDOWS("no file-size limit");
#ifndef _WIN32
  const std::string big = dir.File("big.bmp"), small = dir.File("small.bmp"), out = dir.File("out");
  test::WriteFile(big, NoiseBmp(100, 100));  // a 30 000-byte store, over 100 000 bytes of text
  test::WriteFile(small, test::MakeBmp(4, 4));
  ASSERT_TRUE(test::MakeDir(out));
  // 80 blocks: 40 or 80 KiB, as the shell counts them; the store fits.
  const RunResult r = RunCli("-f ppm --plain -j 1 -o " + out + " " + big + " " + small, "ulimit -f 80; ");
  // POSIX sends SIGXFSZ to a process that writes past the limit, and by default that ends it. The
  // second line shows that the program lived on and converted the small file after the failure, on
  // the same single worker.
  EXPECT_EQ(r.out, "WriteFailed " + big + " " + test::Join(out, "big.Ppm") + ": File too large\n" +
                       "Converted " + small + " " + test::Join(out, "small.Ppm") + "\n");
  EXPECT_EQ(r.exitCode, 1);
  // The part of big.Ppm written before the limit was reached must be gone, and so must the pixel
  // store.
  EXPECT_EQ(test::ScratchDir::EntriesOf(out), (std::vector<std::string>{"small.Ppm"}));
  EXPECT_EQ(dir.StoreFiles(), (std::vector<std::string>{}));
#endif
}

// Below the output folder nothing is reached through a link: not a linked
// sub-folder, nor a folder below one.
TEST_F(CliRun, RecursiveRunNeverWritesThroughALinkedOutputFolder) {
  PIXMILL_SKIP_ON_WINDOWS("the link is a POSIX symbolic link");
#ifndef _WIN32
  for (const char* folder : {"in", "in/sub", "in/sub/deep", "in/sub/fresh", "in/sub/fresh/deepest", "in/top"})
    ASSERT_TRUE(test::MakeDir(dir.File(folder)));
  test::WriteFile(dir.File("in/sub/a.bmp"), test::MakeBmp(2, 2));
  test::WriteFile(dir.File("in/sub/deep/b.bmp"), test::MakeBmp(3, 3));
  test::WriteFile(dir.File("in/sub/fresh/deepest/d.bmp"), test::MakeBmp(5, 5));
  test::WriteFile(dir.File("in/top/c.bmp"), test::MakeBmp(4, 4));
  const std::string out = dir.File("out"), other = dir.File("other");
  ASSERT_TRUE(test::MakeDir(out));
  ASSERT_TRUE(test::MakeDir(other));
  ASSERT_TRUE(test::MakeDir(dir.File("other/deep")));
  ASSERT_EQ(::symlink(other.c_str(), test::Join(out, "sub").c_str()), 0);

  const RunResult r = RunCli("-f bmp -r -o " + out + " " + dir.File("in"));
  EXPECT_EQ(r.exitCode, 1);
  const std::string linked = ": the output folder is a link or no folder (links are not followed)\n";
  EXPECT_EQ(r.out, "WriteFailed " + dir.File("in/sub/a.bmp") + " " + test::Join(out, "sub/a.Bmp") + linked +
                       "WriteFailed " + dir.File("in/sub/deep/b.bmp") + " " + test::Join(out, "sub/deep/b.Bmp") +
                       linked + "WriteFailed " + dir.File("in/sub/fresh/deepest/d.bmp") + " " +
                       test::Join(out, "sub/fresh/deepest/d.Bmp") + linked + "Converted " +
                       dir.File("in/top/c.bmp") + " " + test::Join(out, "top/c.Bmp\n"));
  // No level was made through the link, an existing one or a new one.
  EXPECT_EQ(test::ScratchDir::EntriesOf(other), (std::vector<std::string>{"deep"}));
  EXPECT_EQ(test::ScratchDir::EntriesOf(dir.File("other/deep")), (std::vector<std::string>{}));
#endif
}

// Sub-folders are held while their files are converted, not all at once:
// a tree of more folders than the process may open files converts whole.
TEST_F(CliRun, RecursiveRunOverMoreFoldersThanDescriptorsConvertsThemAll) {
  PIXMILL_SKIP_ON_WINDOWS("the descriptor limit is POSIX's");
#ifndef _WIN32
  // Well above the 64 descriptors allowed below, so holding every output sub-folder open until the
  // end could not work.
  constexpr int kFolders = 120;
  ASSERT_TRUE(test::MakeDir(dir.File("in")));
  for (int i = 0; i < kFolders; ++i) {
    const std::string folder = dir.File("in/d" + std::to_string(i));
    ASSERT_TRUE(test::MakeDir(folder));
    test::WriteFile(test::Join(folder, "p.bmp"), test::MakeBmp(2, 2));
  }
  const RunResult r = RunCli("-f bmp -r --quiet -j 2 -o " + dir.File("out") + " " + dir.File("in"), "ulimit -n 64; ");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // With --quiet and no failure nothing is printed, so any text here is a reported failure.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(test::ReadFile(dir.File("out/d119/p.Bmp")), test::MakeBmp(2, 2));
#endif
}

// The output folder renamed and replaced by a link to another folder in the
// middle of a run: the files still to come fail, none reaches the other
// folder, and the moved folder keeps no work file.
TEST_F(CliRun, OutputFolderSwappedMidRunFailsTheRestAndWritesNowhereElse) {
  PIXMILL_SKIP_ON_WINDOWS("a held folder cannot be moved there (see the engine's test)");
#ifndef _WIN32
  // One worker and 40 pictures of 400 by 300 make the run long enough to be interrupted, and keep
  // the outputs in argument order.
  constexpr int kFiles = 40;
  std::string args = "-f jpg -j 1 -o " + dir.File("out");
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = dir.File("f" + std::to_string(i) + ".bmp");
    test::WriteFile(path, test::MakeBmp(400, 300));
    args += " " + path;
  }
  const std::string out = dir.File("out"), moved = dir.File("moved"), other = dir.File("other");
  ASSERT_TRUE(test::MakeDir(out));
  ASSERT_TRUE(test::MakeDir(other));
  const test::Bytes precious = {'k', 'e', 'e', 'p'};
  // It has the name of an output that is still to come. Were f30.Jpg written through the link,
  // these bytes would be lost.
  test::WriteFile(dir.File("other/f30.Jpg"), precious);

  // Started directly instead of through RunCli, which returns only after the program has ended,
  // while this test has to act during the run.
  const std::string command = std::string(PIXMILL_CLI) + " " + args + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  // Swapped as soon as the first output is in place.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The time limit only keeps the test from waiting for ever if the first output never appears.
  while (!test::Exists(dir.File("out/f0.Jpg")) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  // For a moment between these two calls the path leads nowhere. A file that fails then has to
  // give the same reason as one that fails after the link is made.
  ASSERT_EQ(std::rename(out.c_str(), moved.c_str()), 0);
  ASSERT_EQ(::symlink(other.c_str(), out.c_str()), 0);
  std::string said;
  std::array<char, 4096> buffer{};
  for (std::size_t n; (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) said.append(buffer.data(), n);
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << said;

  // Converted lines before the swap, then only failures for this reason.
  const std::string replaced = ": the output folder was moved or replaced";
  std::size_t failed = 0;
  // Set by the first failure; from then on a converted file would mean that the program went on
  // writing after the swap.
  bool failing = false;
  // Takes the output apart line by line; end is the position of the line end, and the next line
  // begins just after it.
  for (std::size_t at = 0, end; (end = said.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = said.substr(at, end - at);
    if (line.rfind("WriteFailed ", 0) == 0) {
      EXPECT_NE(line.find(replaced), std::string::npos) << line;
      failing = true;
      ++failed;
    } else {
      EXPECT_FALSE(failing) << "converted after the swap: " << line;
      EXPECT_EQ(line.rfind("Converted ", 0), 0u) << line;
    }
  }
  // With more than 10 of the 40 files failing, the swap surely came in the middle of the run and
  // not near its end.
  EXPECT_GT(failed, 10u) << said;
  // The folder behind the link gained no file, and the one it had keeps its bytes.
  EXPECT_EQ(test::ScratchDir::EntriesOf(other), (std::vector<std::string>{"f30.Jpg"}));
  EXPECT_EQ(test::ReadFile(dir.File("other/f30.Jpg")), precious);
  // Work files have ".part" in their names; the one in progress at the swap has to be removed from
  // the folder under its new name.
  for (const std::string& name : test::ScratchDir::EntriesOf(moved))
    EXPECT_EQ(name.find(".part"), std::string::npos) << name;
#endif
}

// A faulty list is refused at its first fault, before more of it is read,
// naming the line or entry; none of its paths is converted, the other
// sources are.
TEST_F(CliRun, FaultyListsAreRefusedAtTheirFirstFault) {
  const std::string good = dir.File("good.bmp"), listed = dir.File("listed.bmp");
  test::WriteFile(good, test::MakeBmp(3, 2));
  test::WriteFile(listed, test::MakeBmp(2, 2));
  const std::string longest(platform::kLongestPath, 'a');
  const std::string tooLong = longest + 'a';
  const struct {
    const char* name;
    std::string list;  // written to a file, unless `source` is given
    std::string source;  // POSIX: a device or a generator piped in; empty: the file
    bool nullSeparated;
    const char* said;  // after "list '...': "
  } cases[] = {
      {"NUL in a line list", listed + "\n" + std::string("b\0c.bmp\n", 8), "", false,
       "line 2 holds a NUL byte: give -0 for a NUL-separated list"},
      {"line longer than a path", listed + "\n" + tooLong + "\n", "", false, "line 2 is longer than the "},
      {"entry longer than a path", listed + '\0' + tooLong, "", true, "entry 2 is longer than the "},
      {"longest path and its CR pass", listed + "\r\n" + longest + "\r\n", "", false, nullptr},
#ifndef _WIN32
      {"endless NULs read by lines", "", "< /dev/zero", false, "line 1 holds a NUL byte"},
      {"endless NULs with -0", "", "< /dev/zero", true, "the list has more than 4194304 entries"},
      {"endless generator", "", "yes '" + listed + "' |", false, "the list has more than 4194304 entries"},
#endif
  };
  const std::string out = dir.File("out"), errors = dir.File("errors.txt");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string list = "-", prefix;
    if (!c.source.empty()) {
      // A timeout, so a list read without end fails here instead of hanging.
      const std::string& source = c.source;
      prefix = source.back() == '|' ? source + " timeout 120 " : "timeout 120 ";
      list = source.back() == '|' ? "-" : "- " + source;
    } else {
      list = dir.File("list");
      test::WriteFile(list, test::Bytes(c.list.begin(), c.list.end()));
    }
    const RunResult r = RunCli(std::string("-f bmp ") + (c.nullSeparated ? "-0 " : "") + "-o " + out +
                                   " " + good + " --files-from " + list,
                               prefix, errors);
    const test::Bytes said = test::ReadFile(errors);
    const std::string stderrText(said.begin(), said.end());
    EXPECT_EQ(r.exitCode, 1) << stderrText;
    EXPECT_EQ(r.out.rfind("Converted " + good + " " + test::Join(out, "good.Bmp\n"), 0), 0u) << r.out;
    if (c.said) {
      EXPECT_EQ(r.out.find(listed), std::string::npos) << "nothing of a refused list: " << r.out;
      EXPECT_NE(stderrText.find("list '" + list.substr(0, list.find(' ')) + "': " + c.said), std::string::npos)
          << stderrText;
    } else {
      EXPECT_NE(r.out.find("Converted " + listed), std::string::npos) << r.out;
      EXPECT_EQ(stderrText.find("list '"), std::string::npos) << stderrText;
      EXPECT_NE(r.out.find(longest.substr(0, 100)), std::string::npos) << "the longest entry is taken";
    }
  }
}

#ifndef _WIN32
// Makes the folder `name` inside `parent` and opens it, by handle: the
// paths of the tree below get too long for mkdir.
int MakeFolderAt(int parent, const std::string& name) {
  if (::mkdirat(parent, name.c_str(), 0755) != 0) return -1;
  return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool WriteFileAt(int folder, const std::string& name, const test::Bytes& bytes) {
  const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return ::close(fd) == 0 && written;
}

// Removes the tree `name` inside `parent` by handles (the scratch folder's
// own clean-up goes by paths, which end at the longest path).
void RemoveTreeAt(int parent, const std::string& name) {
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    ::unlinkat(parent, name.c_str(), 0);
    return;
  }
  if (DIR* d = ::fdopendir(::dup(fd))) {
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    ::closedir(d);
    for (const auto& entry : names) RemoveTreeAt(fd, entry);
  }
  ::close(fd);
  ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}
#endif

// A tree whose deepest folders' paths pass the longest path: the walk goes
// on below by folder handles, each image a path still reaches converts
// (mirrored below -o), and the others are reported folder by folder and
// fail the run; none is left out silently.
TEST_F(CliRun, TreeDeeperThanTheLongestPathConvertsWhatPathsReachAndReportsTheRest) {
  PIXMILL_SKIP_ON_WINDOWS("built and removed with the POSIX *at calls");
#ifndef _WIN32
  constexpr std::size_t kLevel = 201;  // a 200-byte folder name and its separator
  // Source and output folder names of one length, padded so that one level
  // lies where its short file name fits and its long one does not.
  const std::size_t base = dir.Path().size() + 1;
  const std::size_t pad = (3990 + 10 * kLevel - base - 3) % kLevel;
  const std::string srcName = "src" + std::string(pad, 's'), outName = "out" + std::string(pad, 'o');
  const std::string src = dir.File(srcName), out = dir.File(outName);
  const std::string shortName = "p.bmp", longName = std::string(196, 'q') + ".bmp";
  const int scratch = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(scratch, 0);

  struct Picture {
    std::string path, folder;
    int width;
  };
  std::vector<Picture> pictures;
  std::string folder = src;
  int level = MakeFolderAt(scratch, srcName);
  ASSERT_GE(level, 0);
  for (int depth = 0; folder.size() <= platform::kLongestPath + 2 * kLevel; ++depth) {
    for (const std::string& name : {shortName, longName}) {
      const int width = static_cast<int>(pictures.size()) + 1;
      ASSERT_TRUE(WriteFileAt(level, name, test::MakeBmp(width, 1)));
      pictures.push_back({platform::JoinPath(folder, name), folder, width});
    }
    const std::string child = "d" + std::to_string(100 + depth) + std::string(kLevel - 5, 'x');
    const int next = MakeFolderAt(level, child);
    ::close(level);
    ASSERT_GE(next, 0);
    level = next;
    folder = platform::JoinPath(folder, child);
  }
  ::close(level);

  const RunResult r = RunCli("-f bmp -r -o " + out + " " + src, "", dir.File("errors.txt"));
  const test::Bytes said = test::ReadFile(dir.File("errors.txt"));
  const std::string stderrText(said.begin(), said.end());
  EXPECT_EQ(r.exitCode, 1);
  std::map<std::string, int> unreachableIn;  // folder -> images no path reaches
  std::size_t converted = 0;
  bool mixedFolder = false;
  for (const Picture& p : pictures) {
    if (p.path.size() > platform::kLongestPath) {
      ++unreachableIn[p.folder];
      continue;
    }
    const std::string output = out + p.path.substr(src.size(), p.path.size() - src.size() - 4) + ".Bmp";
    EXPECT_NE(r.out.find("Converted " + p.path + " " + output + "\n"), std::string::npos) << p.width;
    EXPECT_EQ(test::ReadFile(output), test::MakeBmp(p.width, 1)) << p.width;
    ++converted;
    mixedFolder |= p.folder.size() + 1 + longName.size() > platform::kLongestPath;
  }
  EXPECT_TRUE(mixedFolder) << "a folder whose short name fits and long one does not";
  EXPECT_EQ(Count(r.out, "Converted "), converted);
  EXPECT_GE(unreachableIn.size(), 3u);
  for (const auto& [path, count] : unreachableIn)
    EXPECT_NE(stderrText.find("pixmill-convert: cannot convert " + std::to_string(count) +
                              " image(s) in folder '" + path + "': their paths are longer than the"),
              std::string::npos)
        << path.size();
  EXPECT_EQ(Count(stderrText, "cannot convert "), unreachableIn.size());

  // An output folder longer than the source: where the mirrored folder's own
  // path is too long the file fails for that reason (no folder was moved);
  // where only the output's name makes it too long, the work by handles
  // still writes it.
  ASSERT_TRUE(test::MakeDir(dir.File("far")));
  const std::string longOut = platform::JoinPath(dir.File("far"), std::string(250, 'f'));
  const RunResult far = RunCli("-f bmp -r -o " + longOut + " " + src);
  EXPECT_EQ(far.exitCode, 1);
  std::size_t tooLong = 0, byHandle = 0;
  for (const Picture& p : pictures) {
    if (p.path.size() > platform::kLongestPath) continue;
    const std::string rest = p.path.substr(src.size(), p.path.size() - src.size() - 4) + ".Bmp";
    const std::string outFolder = longOut + p.folder.substr(src.size());
    const bool fails = outFolder.size() + 1 > platform::kLongestPath;
    EXPECT_NE(far.out.find((fails ? "WriteFailed " : "Converted ") + p.path + " " + longOut + rest +
                           (fails ? ": File name too long\n" : "\n")),
              std::string::npos)
        << p.width << far.out.substr(0, 300);
    tooLong += fails;
    byHandle += !fails && longOut.size() + rest.size() > platform::kLongestPath;
  }
  EXPECT_GT(tooLong, 0u);
  EXPECT_GT(byHandle, 0u);
  RemoveTreeAt(scratch, srcName);
  RemoveTreeAt(scratch, outName);
  RemoveTreeAt(scratch, "far");
  ::close(scratch);
#endif
}

}  // namespace
}  // namespace pixmill::cli
