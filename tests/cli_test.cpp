#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "cli/cli.h"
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
        ParseCase{{"-f", "bmp", "--bogus", "a"}, "unknown option"}));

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
      {"/pics/photo.jpeg", Format::Pcx, "out/photo.Pcx"},  // named explicitly, not listed
      {"/pics/README", Format::Sgi, "out/README.Sgi"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DestinationFor(c.source, "out", c.format), c.destination) << c.source;
  EXPECT_EQ(DestinationFor("a.bmp", "out/", Format::Pic), "out/a.Pic");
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

TEST_F(ScratchTest, FoldersExpandToTheirListedFilesOnly) {
  for (const char* name : {"a.jpg", "b.PNG", "readme.txt"}) test::WriteFile(dir.File(name), {0});
  ASSERT_EQ(mkdir(dir.File("sub.jpg").c_str(), 0755), 0);
  test::WriteFile(dir.File("sub.jpg/inner.jpg"), {0});
  std::vector<std::string> errors;
  auto files = ExpandInputs({dir.Path(), "/explicit/file.txt"}, errors);
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files.back(), "/explicit/file.txt");
  files.pop_back();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{dir.File("a.jpg"), dir.File("b.PNG")}));
}

TEST(CliPlan, SameDestinationRunsInArgumentOrderOnOneWorker) {
  const std::vector<Task> tasks = {{"x/a.jpg", "o/a.Bmp"}, {"b.jpg", "o/b.Bmp"},
                                   {"y/a.bmp", "o/a.Bmp"}, {"c.jpg", "o/c.Bmp"}};
  EXPECT_EQ(GroupByDestination(tasks),
            (std::vector<std::vector<std::size_t>>{{0, 2}, {1}, {3}}));
}

// ---- The program itself --------------------------------------------------------

struct RunResult {
  int exitCode;
  std::string out;
};

RunResult RunCli(const std::string& args) {
  const std::string command = std::string(PIXMILL_CLI) + " " + args + " 2>/dev/null";
  RunResult r{-1, ""};
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return r;
  std::array<char, 4096> buffer{};
  for (std::size_t n; (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
    r.out.append(buffer.data(), n);
  const int status = pclose(pipe);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST_F(ScratchTest, ProgramReportsEveryFileAndExitsByOutcome) {
  const std::string good = dir.File("good.bmp"), bad = dir.File("bad.bmp");
  test::WriteFile(good, test::MakeBmp(6, 4));
  test::WriteFile(bad, {'n', 'o'});
  const std::string out = dir.File("out");

  RunResult r = RunCli("-f bmp -o " + out + " " + good);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Converted " + good + " " + out + "/good.Bmp\n");
  EXPECT_EQ(test::ReadFile(out + "/good.Bmp"), test::MakeBmp(6, 4));

  r = RunCli("-f bmp -o " + out + " " + bad + " " + dir.File("missing.bmp") + " " + good);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "SourceUnreadable " + bad + " " + out + "/bad.Bmp\n" +
                       "SourceNotFound " + dir.File("missing.bmp") + " " + out + "/missing.Bmp\n" +
                       "Converted " + good + " " + out + "/good.Bmp\n");

  EXPECT_EQ(RunCli("-f bmp -q 5 " + good).exitCode, 2);
  EXPECT_EQ(RunCli("").exitCode, 2);

  // A folder that cannot be read fails the run but not the other files.
  ASSERT_EQ(mkdir(dir.File("locked").c_str(), 0), 0);
  if (geteuid() != 0) {  // root reads any folder
    r = RunCli("-f bmp -o " + out + " " + dir.File("locked") + " " + good);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Converted " + good + " " + out + "/good.Bmp\n");
  }
  test::WriteFile(dir.File("plain-file"), {0});
  EXPECT_EQ(RunCli("-f bmp -o " + dir.File("plain-file") + "/sub " + good).exitCode, 1)
      << "an output folder that cannot be made";
  EXPECT_EQ(RunCli("-f bmp -o " + out + " " + dir.File("locked")).exitCode, geteuid() != 0 ? 1 : 0)
      << "nothing to convert";
}

TEST_F(ScratchTest, ParallelRunKeepsArgumentOrderAndLaterSourceWins) {
  std::string args = "-f bmp -j 4 -o " + dir.File("out");
  std::string expected;
  for (int i = 0; i < 12; ++i) {
    const std::string path = dir.File("f" + std::to_string(i) + ".bmp");
    test::WriteFile(path, test::MakeBmp(i + 1, 3));
    args += " " + path;
    expected += "Converted " + path + " " + dir.File("out") + "/f" + std::to_string(i) + ".Bmp\n";
  }
  ASSERT_EQ(mkdir(dir.File("second").c_str(), 0755), 0);
  const std::string twin = dir.File("second/f0.bmp");  // same output name as f0.bmp
  test::WriteFile(twin, test::MakeBmp(9, 9));
  args += " " + twin;
  expected += "Converted " + twin + " " + dir.File("out") + "/f0.Bmp\n";

  const RunResult r = RunCli(args);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(test::ReadFile(dir.File("out/f0.Bmp")), test::MakeBmp(9, 9));
  EXPECT_EQ(test::ReadFile(dir.File("out/f11.Bmp")), test::MakeBmp(12, 3));
}

}  // namespace
}  // namespace pixmill::cli
