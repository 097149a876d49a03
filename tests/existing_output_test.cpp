// An output whose name is taken: replaced, left alone, or written under the
// first free numbered name; and never a file replaced that came to the name
// while the conversion ran.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "codecs/bmp.h"
#include "codecs/convert.h"
#include "codecs/formats.h"
#include "codecs/loader.h"
#include "engine/existing_output.h"
#include "engine/report.h"
#include "engine/target_file.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace pixmill {
namespace {

using test::Bytes;
using test::ScratchTest;
using ExistingOutputFile = ScratchTest;

const Bytes kOld = {'o', 'l', 'd'};
const Bytes kNewcomer = {'n', 'e', 'w', 'c', 'o', 'm', 'e', 'r'};

struct ExistingCase {
  const char* name;
  ExistingOutput rule;
  std::vector<std::string> before;  // files at the output's names before the run
  std::vector<std::string> during;  // files that come while the picture is written
  bool folderAtTarget;              // a folder stands at the name asked for
  ConvertStatus status;
  const char* writtenTo;  // the name that holds the new output, nullptr: none
  bool decoded;           // the source was read at all
};

void PrintTo(const ExistingCase& c, std::ostream* os) { *os << c.name; }

const ExistingCase kCases[] = {
    {"ReplaceTakesTheName", ExistingOutput::Replace, {"合影.Bmp"}, {}, false, Converted, "合影.Bmp", true},
    {"ReplaceOverANewcomer", ExistingOutput::Replace, {}, {"合影.Bmp"}, false, Converted, "合影.Bmp", true},
    {"SkipWritesWhereFree", ExistingOutput::Skip, {}, {}, false, Converted, "合影.Bmp", true},
    {"SkipLeavesAFileUndecoded", ExistingOutput::Skip, {"合影.Bmp"}, {}, false, Skipped, nullptr, false},
    {"SkipLeavesAFolder", ExistingOutput::Skip, {}, {}, true, Skipped, nullptr, false},
    {"SkipNeverReplacesANewcomer", ExistingOutput::Skip, {}, {"合影.Bmp"}, false, Skipped, nullptr, true},
    {"RenameWritesWhereFree", ExistingOutput::Rename, {}, {}, false, Converted, "合影.Bmp", true},
    {"RenameNumbersFromTwo", ExistingOutput::Rename, {"合影.Bmp"}, {}, false, Converted, "合影_2.Bmp", true},
    {"RenameTakesTheFirstGap", ExistingOutput::Rename, {"合影.Bmp", "合影_3.Bmp"}, {}, false, Converted,
     "合影_2.Bmp", true},
    {"RenamePassesAFolder", ExistingOutput::Rename, {}, {}, true, Converted, "合影_2.Bmp", true},
    {"RenamePassesANewcomer", ExistingOutput::Rename, {}, {"合影.Bmp"}, false, Converted, "合影_2.Bmp", true},
    {"RenamePassesNewcomersAtTheNumbers", ExistingOutput::Rename, {"合影.Bmp"}, {"合影_2.Bmp", "合影_3.Bmp"},
     false, Converted, "合影_4.Bmp", true},
};

class TakenOutputName : public ScratchTest, public ::testing::WithParamInterface<ExistingCase> {};

TEST_P(TakenOutputName, FollowsTheRuleAndKeepsWhatWasThere) {
  const ExistingCase& c = GetParam();
  const std::string source = dir.File("s.bmp"), target = dir.File(platform::FromUtf8("合影.Bmp"));
  test::WriteFile(source, test::MakeBmp(3, 2));
  // What each name holds at the end: the old files, the newcomers, and
  // the new output under the name it was given.
  std::map<std::string, Bytes> expected = {{"s.bmp", test::MakeBmp(3, 2)}};
  for (const std::string& name : c.before) {
    test::WriteFile(dir.File(platform::FromUtf8(name)), kOld);
    expected[name] = kOld;
  }
  for (const std::string& name : c.during) expected[name] = kNewcomer;
  if (c.writtenTo) expected[c.writtenTo] = test::MakeBmp(3, 2);
  if (c.folderAtTarget) {
    ASSERT_TRUE(test::MakeDir(target));
  }
  ConversionRequest request;
  request.source = source.c_str();
  request.destination = target.c_str();
  request.ifExists = c.rule;
  bool wrote = false;
  // The write step runs after the check before decoding and before the
  // commit: what it puts at the names comes in between.
  const auto write = [&](const std::string& path, Image& image) {
    wrote = true;
    for (const std::string& name : c.during) test::WriteFile(dir.File(platform::FromUtf8(name)), kNewcomer);
    BmpCodec writer;
    return writer.OpenWrite(path, &image, 24) == 1 && writer.WriteImage() == 1;
  };
  const ConvertStatus status = RunConversion(request, 24, OutputHolds::PixelsOnly, write);
  const ConversionReport report = TakeReport();

  EXPECT_EQ(status, c.status);
  EXPECT_EQ(wrote, c.decoded);
  std::vector<std::string> entries = dir.Entries(), names;
  for (const auto& [name, bytes] : expected) {
    names.push_back(platform::FromUtf8(name));
    EXPECT_EQ(test::ReadFile(dir.File(names.back())), bytes) << name;
  }
  if (c.folderAtTarget) names.push_back(platform::FromUtf8("合影.Bmp"));
  std::sort(entries.begin(), entries.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(entries, names) << "no work file is left, nothing else is made";
  const bool numbered = c.writtenTo && std::string(c.writtenTo) != "合影.Bmp";
  EXPECT_EQ(report.writtenAs, numbered ? dir.File(platform::FromUtf8(c.writtenTo)) : "");
  EXPECT_EQ(report.cause, FailureCause::None) << report.detail;
}

INSTANTIATE_TEST_SUITE_P(Rules, TakenOutputName, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The number goes before the extension; a number already in the name is
// part of the stem.
TEST(NumberedName, GoesBeforeTheLastExtension) {
  const struct {
    const char* name;
    int number;
    const char* numbered;
  } cases[] = {{"合影.Bmp", 2, "合影_2.Bmp"}, {"合影_2.Bmp", 2, "合影_2_2.Bmp"}, {"a.tar.Png", 9999, "a.tar_9999.Png"},
               {"noext", 3, "noext_3"}, {".hidden", 2, ".hidden_2"}};
  for (const auto& c : cases)
    EXPECT_EQ(NumberedName(platform::FromUtf8(c.name), c.number), platform::FromUtf8(c.numbered)) << c.name;
}

// A request through a writer row is answered with the name it wrote, taken
// or numbered, and nothing where the rule left the old file; the report
// travels in the answer and none is left on the thread.
TEST_F(ExistingOutputFile, TheResultNamesTheFileWritten) {
  const struct {
    ExistingOutput rule;
    ConvertStatus status;
    const char* written;  // nullptr: nothing
  } cases[] = {{ExistingOutput::Replace, Converted, "o.Bmp"},
               {ExistingOutput::Skip, Skipped, nullptr},
               {ExistingOutput::Rename, Converted, "o_2.Bmp"}};
  const std::string source = dir.File("s.bmp");
  test::WriteFile(source, test::MakeBmp(3, 2));
  const std::string target = dir.File("o.Bmp");
  for (const auto& c : cases) {
    test::WriteFile(target, kOld);
    std::remove(dir.File("o_2.Bmp").c_str());
    ConversionRequest request;
    request.source = source.c_str();
    request.destination = target.c_str();
    request.format = &WriterRows()[1];
    ASSERT_STREQ(request.format->cliName, "bmp");
    request.ifExists = c.rule;
    const ConversionResult result = Convert(request);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.written, c.written ? dir.File(c.written) : "");
    EXPECT_EQ(result.report.writtenAs, c.rule == ExistingOutput::Rename ? dir.File("o_2.Bmp") : "");
    EXPECT_EQ(TakeReport().writtenAs, "") << "the report is the result's";
  }
}

// Past the last number the conversion fails with its reason, and no file
// of its own is left.
TEST_F(ExistingOutputFile, RenameWithEveryNumberTakenFailsWithItsReason) {
  const std::string source = dir.File("s.bmp");
  test::WriteFile(source, test::MakeBmp(3, 2));
  test::WriteFile(dir.File("o.Bmp"), kOld);
  for (int number = 2; number <= kLastOutputNumber; ++number)
    test::WriteFile(dir.File(NumberedName("o.Bmp", number)), {});
  const std::string target = dir.File("o.Bmp");
  ConversionRequest request;
  request.source = source.c_str();
  request.destination = target.c_str();
  request.format = &WriterRows()[1];
  request.ifExists = ExistingOutput::Rename;
  const ConversionResult result = Convert(request);
  EXPECT_EQ(result.status, WriteFailed);
  EXPECT_EQ(result.written, "");
  const ConversionReport& report = result.report;
  EXPECT_EQ(report.cause, FailureCause::Other);
  EXPECT_NE(report.detail.find("_9999"), std::string::npos) << report.detail;
  EXPECT_EQ(dir.Entries().size(), 1u + kLastOutputNumber);
  EXPECT_EQ(test::ReadFile(dir.File("o.Bmp")), kOld);
}

}  // namespace
}  // namespace pixmill
