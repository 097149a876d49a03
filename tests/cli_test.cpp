#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cstdio>

#include "app/version.h"
#include "cli/cli.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace pixmill::cli {
namespace {

using test::ScratchTest;

struct ParseCase {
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
        ParseCase{{"-f", "bmp", "-q", "80", "a"}, "apply only to -f jpg"},
        ParseCase{{"-f", "png", "--gray", "a"}, "--gray applies"},
        ParseCase{{"-f", "pbm", "--plain", "a"}, "--plain applies"},
        ParseCase{{"-f", "bmp", "--bogus", "a"}, "unknown option"},
        ParseCase{{"-f", "png", "--files-from", "-"}, nullptr},  // the list alone is enough
        ParseCase{{"-f", "png", "-0", "--files-from", "list", "-r", "--quiet", "dir"}, nullptr},
        ParseCase{{"-f", "png", "--files-from"}, "needs a file"},
        ParseCase{{"-f", "png", "-0", "a"}, "-0 applies only to --files-from"}));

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
  };
  for (const auto& c : cases)
    EXPECT_EQ(DestinationFor(test::Native(c.source), "out", c.format), test::Native(c.destination))
        << c.source;
  EXPECT_EQ(DestinationFor("a.bmp", test::Native("out/"), Format::Pic), test::Native("out/a.Pic"));
}

TEST(CliNames, FormatNames) {
  EXPECT_EQ(ParseFormat("jpg"), Format::Jpg);
  EXPECT_EQ(ParseFormat("JPEG"), Format::Jpg);
  EXPECT_EQ(ParseFormat("Tiff"), Format::Tif);
  EXPECT_EQ(ParseFormat("sgi"), Format::Sgi);
  EXPECT_FALSE(ParseFormat("gif"));
  EXPECT_FALSE(ParseFormat(".jpg"));
  EXPECT_FALSE(ParseFormat(""));
}

TEST_F(ScratchTest, FoldersExpandToTheirListedFilesOnlyInNameOrder) {
  for (const char* name : {"c.gif", "B.png", "a.jpg", "readme.txt", "A.JPG"})
    test::WriteFile(dir.File(name), {0});
  std::vector<std::string> expected = {dir.File("A.JPG"), dir.File("a.jpg"), dir.File("B.png"),
                                       dir.File("c.gif")};
#ifdef _WIN32
  // Names differing only in case are one file there, listed as first made.
  expected.erase(expected.begin());
#endif
  ASSERT_TRUE(test::MakeDir(dir.File("sub.jpg")));
  test::WriteFile(dir.File("sub.jpg/inner.jpg"), {0});
  std::vector<std::string> errors;
  std::vector<std::string> files;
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
  }
  std::vector<std::string> paths;
  EXPECT_FALSE(SplitFileList(std::string("a.jpg\0b.jpg\0", 12), false, paths))
      << "a NUL list read by lines would cut names";
}

TEST_F(ScratchTest, RecursionKeepsSubfoldersAndNeverFollowsLinks) {
  for (const char* name : {"top.jpg", "a/one.png", "a/b/two.bmp", "a/b/skip.txt", "c.jpg/three.tif"}) {
    const std::string path = dir.File(name);
    const char sep = platform::kPathSeparator;
    for (std::size_t cut = path.find(sep, dir.Path().size() + 1); cut != std::string::npos;
         cut = path.find(sep, cut + 1))
      test::MakeDir(path.substr(0, cut));
    test::WriteFile(path, {0});
  }
#ifndef _WIN32  // a link needs a privilege on Windows; the walk is checked all the same
  ASSERT_EQ(symlink("..", dir.File("a/b/loop").c_str()), 0);
#endif
  std::vector<std::string> errors;
  std::vector<Source> files = ExpandInputs({dir.Path()}, true, errors);
  EXPECT_TRUE(errors.empty());
  std::sort(files.begin(), files.end(), [](const Source& x, const Source& y) { return x.path < y.path; });
  EXPECT_EQ(files, (std::vector<Source>{{dir.File("a/b/two.bmp"), test::Native("a/b")},
                                        {dir.File("a/one.png"), "a"},
                                        {dir.File("c.jpg/three.tif"), "c.jpg"},
                                        {dir.File("top.jpg"), ""}}));
  // Without -r only the folder's own files, as before.
  EXPECT_EQ(ExpandInputs({dir.Path()}, false, errors), (std::vector<Source>{{dir.File("top.jpg"), ""}}));
  EXPECT_EQ(OutputFolderFor("out", test::Native("a/b")), test::Native("out/a/b"));
  EXPECT_EQ(OutputFolderFor(test::Native("out/"), ""), test::Native("out/"));
}

// ---- The program itself --------------------------------------------------------

struct RunResult {
  int exitCode;
  std::string out;
};

RunResult RunCli(const std::string& args) {
  RunResult r{-1, ""};
#ifdef _WIN32
  // cmd.exe runs the line; its own quotes around the whole keep the
  // program's quotes intact.
  const std::string command = "\"\"" + test::HostPath(PIXMILL_CLI) + "\" " + args + " 2>NUL\"";
  FILE* pipe = _popen(command.c_str(), "rb");
#else
  const std::string command = std::string(PIXMILL_CLI) + " " + args + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
#endif
  if (!pipe) return r;
  std::array<char, 4096> buffer{};
  for (std::size_t n; (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
    r.out.append(buffer.data(), n);
#ifdef _WIN32
  r.exitCode = _pclose(pipe);
  // Standard output is a text stream there: every line ends in CR LF.
  for (std::size_t at; (at = r.out.find("\r\n")) != std::string::npos;) r.out.erase(at, 1);
#else
  const int status = pclose(pipe);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  return r;
}

TEST_F(ScratchTest, ProgramReportsEveryFileAndExitsByOutcome) {
  const std::string good = dir.File("good.bmp"), bad = dir.File("bad.bmp");
  test::WriteFile(good, test::MakeBmp(6, 4));
  test::WriteFile(bad, {'n', 'o'});
  const std::string out = dir.File("out");

  RunResult r = RunCli("-f bmp -o " + out + " " + good);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Converted " + good + " " + test::Join(out, "good.Bmp\n"));
  EXPECT_EQ(test::ReadFile(test::Join(out, "good.Bmp")), test::MakeBmp(6, 4));

  r = RunCli("-f bmp -o " + out + " " + bad + " " + dir.File("missing.bmp") + " " + good);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "SourceUnreadable " + bad + " " + test::Join(out, "bad.Bmp\n") +
                       "SourceNotFound " + dir.File("missing.bmp") + " " + test::Join(out, "missing.Bmp\n") +
                       "Converted " + good + " " + test::Join(out, "good.Bmp\n"));

  EXPECT_EQ(RunCli("-f bmp -q 5 " + good).exitCode, 2);
  EXPECT_EQ(RunCli("").exitCode, 2);

  // A folder that cannot be read fails the run but not the other files.
  const bool locked = test::MakeUnreadableDir(dir.File("locked"));
  if (locked) {
    r = RunCli("-f bmp -o " + out + " " + dir.File("locked") + " " + good);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Converted " + good + " " + test::Join(out, "good.Bmp\n"));
  }
  test::WriteFile(dir.File("plain-file"), {0});
  EXPECT_EQ(RunCli("-f bmp -o " + dir.File("plain-file/sub") + " " + good).exitCode, 1)
      << "an output folder that cannot be made";
  EXPECT_EQ(RunCli("-f bmp -o " + out + " " + dir.File("locked")).exitCode, locked ? 1 : 0)
      << "nothing to convert";
}

TEST_F(ScratchTest, ParallelRunKeepsArgumentOrderAndLaterSourceWins) {
  std::string args = "-f bmp -j 4 -o " + dir.File("out");
  std::string expected;
  for (int i = 0; i < 12; ++i) {
    const std::string path = dir.File("f" + std::to_string(i) + ".bmp");
    test::WriteFile(path, test::MakeBmp(i + 1, 3));
    args += " " + path;
    expected += "Converted " + path + " " + dir.File("out/f" + std::to_string(i) + ".Bmp") + "\n";
  }
  ASSERT_TRUE(test::MakeDir(dir.File("second")));
  const std::string twin = dir.File("second/f0.bmp");  // same output name as f0.bmp
  test::WriteFile(twin, test::MakeBmp(9, 9));
  args += " " + twin;
  expected += "Converted " + twin + " " + dir.File("out/f0.Bmp") + "\n";

  const RunResult r = RunCli(args);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(test::ReadFile(dir.File("out/f0.Bmp")), test::MakeBmp(9, 9));
  EXPECT_EQ(test::ReadFile(dir.File("out/f11.Bmp")), test::MakeBmp(12, 3));
}

TEST_F(ScratchTest, ListsFromFilesAndStandardInput) {
  PIXMILL_SKIP_ON_WINDOWS("no line break in a Windows file name, no POSIX shell quoting");
  const std::string a = dir.File("a b.bmp"), odd = dir.File("odd\nname.bmp");
  test::WriteFile(a, test::MakeBmp(3, 2));
  test::WriteFile(odd, test::MakeBmp(2, 5));
  const std::string out = dir.File("out");
  const std::string converted = "Converted " + a + " " + test::Join(out, "a b.Bmp\n");

  test::WriteFile(dir.File("list"), test::Bytes(a.begin(), a.end()));
  RunResult r = RunCli("-f bmp -o " + out + " --files-from " + dir.File("list"));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, converted);

  std::string nulList = a + '\0' + odd + '\0';
  test::WriteFile(dir.File("list0"), test::Bytes(nulList.begin(), nulList.end()));
  r = RunCli("-f bmp -o " + out + " -0 --files-from - < " + dir.File("list0"));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, converted + "Converted " + odd + " " + test::Join(out, "odd\nname.Bmp\n"));
  EXPECT_EQ(test::ReadFile(test::Join(out, "odd\nname.Bmp")), test::MakeBmp(2, 5));

  // The same list read by lines is refused rather than cut at the NULs.
  r = RunCli("-f bmp -o " + out + " --files-from " + dir.File("list0"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  r = RunCli("-f bmp -o " + out + " --files-from " + dir.File("no-such-list") + " '" + a + "'");
  EXPECT_EQ(r.exitCode, 1) << "an unreadable list fails the run";
  EXPECT_EQ(r.out, converted) << "but the other files are still converted";
}

TEST_F(ScratchTest, RecursiveRunMirrorsTheTreeAndQuietShowsOnlyFailures) {
  ASSERT_TRUE(test::MakeDir(dir.File("in")));
  ASSERT_TRUE(test::MakeDir(dir.File("in/x")));
  ASSERT_TRUE(test::MakeDir(dir.File("in/y")));
  test::WriteFile(dir.File("in/x/p.bmp"), test::MakeBmp(1, 1));
  test::WriteFile(dir.File("in/y/p.bmp"), test::MakeBmp(2, 2));  // same name, other folder
  test::WriteFile(dir.File("in/y/bad.bmp"), {'n', 'o'});
  const std::string out = dir.File("out");

  RunResult r = RunCli("-f bmp -r --quiet -o " + out + " " + dir.File("in"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "SourceUnreadable " + dir.File("in/y/bad.bmp") + " " + test::Join(out, "y/bad.Bmp\n"));
  EXPECT_EQ(test::ReadFile(test::Join(out, "x/p.Bmp")), test::MakeBmp(1, 1));
  EXPECT_EQ(test::ReadFile(test::Join(out, "y/p.Bmp")), test::MakeBmp(2, 2));

  // An output sub-folder that cannot be made fails only the files bound for it.
  test::WriteFile(dir.File("out2"), {});
  ASSERT_TRUE(test::MakeDir(dir.File("out3")));
  test::WriteFile(dir.File("out3/x"), {});  // a file where the sub-folder x should go
  r = RunCli("-f bmp -r -o " + dir.File("out3") + " " + dir.File("in") + " " + dir.File("in/x/p.bmp"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("WriteFailed " + dir.File("in/x/p.bmp") + " " + dir.File("out3/x/p.Bmp")),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Converted " + dir.File("in/y/p.bmp")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Converted " + dir.File("in/x/p.bmp") + " " + dir.File("out3/p.Bmp")),
            std::string::npos) << "a file named directly goes to the output folder itself";
}

TEST(CliProgram, VersionIsTheProjectVersion) {
  EXPECT_EQ(RunCli("--version").out, "pixmill-convert " PIXMILL_VERSION "\n");
}

}  // namespace
}  // namespace pixmill::cli

namespace pixmill::cli {
namespace {

[[maybe_unused]] std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Lost status lines are a failed run, said on standard error.
TEST_F(ScratchTest, ProgramFailsWhenItsStatusLinesCannotBeWritten) {
  PIXMILL_SKIP_ON_WINDOWS("no /dev/full and no POSIX shell redirections");
#ifndef _WIN32
  const std::string good = dir.File("good.bmp");
  test::WriteFile(good, test::MakeBmp(6, 4));
  const struct {
    const char* stdoutTo;
    const char* reason;
  } cases[] = {{"1>/dev/full", "No space left"}, {"1>&-", "Bad file descriptor"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stdoutTo);
    const std::string command = std::string(PIXMILL_CLI) + " -j 2 -f bmp -o " + dir.File("out") +
                                " " + good + " " + good + " 2>" + dir.File("err.txt") + " " +
                                c.stdoutTo;
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const test::Bytes said = test::ReadFile(dir.File("err.txt"));
    EXPECT_NE(std::string(said.begin(), said.end()).find(c.reason), std::string::npos);
    EXPECT_EQ(test::ReadFile(dir.File("out/good.Bmp")), test::MakeBmp(6, 4));
  }
#endif
}

// A temporary folder where no store can be made: the files stay
// SourceUnreadable, and standard error names the folder, once.
TEST_F(ScratchTest, ProgramNamesATemporaryFolderWhereNoStoreCanBeMade) {
  PIXMILL_SKIP_ON_WINDOWS("no /proc or /sys, and TMPDIR is POSIX's");
#ifndef _WIN32
  const std::string good = dir.File("good.bmp");
  test::WriteFile(good, test::MakeBmp(6, 4));
  for (const char* folder : {"/proc", "/sys"}) {
    SCOPED_TRACE(folder);
    const std::string args = "-f bmp -o " + dir.File("out") + " " + good + " " + good;
    const std::string env = std::string("TMPDIR=") + folder + " ";
    const std::string command = env + PIXMILL_CLI + " " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string out;
    std::array<char, 4096> buffer{};
    for (std::size_t n; (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) out.append(buffer.data(), n);
    EXPECT_EQ(WEXITSTATUS(pclose(pipe)), 1);
    EXPECT_EQ(Count(out, "SourceUnreadable " + good), 2u) << out;
    EXPECT_EQ(Count(out, std::string("temporary folder '") + folder + "'"), 1u) << out;
  }
#endif
}

}  // namespace
}  // namespace pixmill::cli
