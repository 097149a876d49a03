// Each format row hands the options its format uses to its entry point: the
// row's output must be the file the entry point writes when called with
// those choices directly.
#include <gtest/gtest.h>

#include <functional>

#include "app/output_formats.h"
#include "codecs/convert.h"
#include "support/test_support.h"

namespace pixmill {
namespace {

using Direct = std::function<int(const char* source, const char* target)>;

struct RowCase {
  const char* name;
  TargetFormat format;
  FormatOptions options;
  Direct direct;  // the entry point called with what the row should pass
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of RowCase;
// without it a failure would print the struct as raw bytes.
void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

FormatOptions Jpeg(bool grayscale, int quality, bool optimize, int smoothing) {
  FormatOptions o;
  o.grayscale = grayscale;
  o.quality = quality;
  o.optimize = optimize;
  o.smoothing = smoothing;
  return o;
}

// Only grayscale departs from what the JpegDefaults row expects of untouched options: quality 75,
// optimize on, smoothing 0.
FormatOptions Gray() { return Jpeg(true, 75, true, 0); }

FormatOptions Plain() {
  FormatOptions o;
  o.plainText = true;
  return o;
}

// The literals in each lambda are the expected mapping, written out by hand. JpegChosen's true,
// 30, false, 40 must arrive as 1, 30, 0, 40, while the last argument of the PGM and PPM calls is
// the inverse of plainText: true gives 0.
const RowCase kCases[] = {
    {"JpegDefaults", TargetFormat::Jpg, {},
     [](const char* s, const char* t) { return ConvertToJpeg(s, t, 0, 75, 1, 0); }},
    {"JpegChosen", TargetFormat::Jpg, Jpeg(true, 30, false, 40),
     [](const char* s, const char* t) { return ConvertToJpeg(s, t, 1, 30, 0, 40); }},
    {"PgmRaw", TargetFormat::Pgm, {},
     [](const char* s, const char* t) { return ConvertToPgm(s, t, 1); }},
    {"PgmPlain", TargetFormat::Pgm, Plain(),
     [](const char* s, const char* t) { return ConvertToPgm(s, t, 0); }},
    {"PpmRaw", TargetFormat::Ppm, {},
     [](const char* s, const char* t) { return ConvertToPpm(s, t, 1); }},
    {"PpmPlain", TargetFormat::Ppm, Plain(),
     [](const char* s, const char* t) { return ConvertToPpm(s, t, 0); }},
    {"TiffColour", TargetFormat::Tif, {},
     [](const char* s, const char* t) { return ConvertToTiff(s, t, 0); }},
    {"TiffGray", TargetFormat::Tif, Gray(),
     [](const char* s, const char* t) { return ConvertToTiff(s, t, 1); }},
    // Options of other formats change nothing here.
    {"PngIgnoresJpegChoices", TargetFormat::Png, Jpeg(true, 30, false, 40),
     [](const char* s, const char* t) { return ConvertToPng(s, t, 24); }},
    {"BmpIgnoresPlain", TargetFormat::Bmp, Plain(),
     [](const char* s, const char* t) { return ConvertToBmp(s, t); }},
};

// ScratchTest already brings in testing::Test, so the parameter comes through WithParamInterface;
// TestWithParam would add a second Test base.
class FormatRowCall : public test::ScratchTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(FormatRowCall, WritesWhatTheEntryPointWritesForTheChosenOptions) {
  const RowCase& c = GetParam();
  const std::string source = dir.File("a.bmp");
  test::WriteFile(source, test::MakeBmp(9, 5));
  const std::string viaRow = dir.File("row");
  const std::string direct = dir.File("direct");

  ASSERT_EQ(Convert(MakeConversionRequest(FormatRow(c.format), source, viaRow, c.options)).status,
            Converted);
  ASSERT_EQ(c.direct(source.c_str(), direct.c_str()), Converted);
  EXPECT_EQ(test::ReadFile(viaRow), test::ReadFile(direct));
}

// The name becomes part of the test's name, so each must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Rows, FormatRowCall, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The request's hook runs once the source is read and before anything is
// written; a source that cannot be read, or an output left alone, never
// reaches it.
using ConversionRequestHook = test::ScratchTest;

TEST_F(ConversionRequestHook, RunsBetweenTheReadAndTheWrite) {
  const std::string good = dir.File("a.bmp"), broken = dir.File("b.bmp"), taken = dir.File("t.Bmp");
  test::WriteFile(good, test::MakeBmp(4, 3));
  test::WriteFile(broken, {'B', 'M', 1});
  test::WriteFile(taken, {'o', 'l', 'd'});
  struct Seen {
    std::string destination;
    int calls = 0;
    bool written = false;  // the destination existed when the hook ran
  };
  const auto hookOf = [](Seen& seen) {
    return SourceReadHook{[](void* context) {
                            auto* s = static_cast<Seen*>(context);
                            ++s->calls;
                            s->written = test::Exists(s->destination);
                          },
                          &seen};
  };
  const struct {
    const char* name;
    std::string source, destination;
    ExistingOutput rule;
    ConvertStatus status;
    int calls;
  } cases[] = {{"read", good, dir.File("o.Bmp"), ExistingOutput::Replace, Converted, 1},
               {"unreadable", broken, dir.File("p.Bmp"), ExistingOutput::Replace, SourceUnreadable, 0},
               {"skipped", good, taken, ExistingOutput::Skip, Skipped, 0}};
  for (const auto& c : cases) {
    Seen seen{c.destination};
    FormatOptions options;
    options.ifExists = c.rule;
    const ConversionResult result = Convert(
        MakeConversionRequest(FormatRow(TargetFormat::Bmp), c.source, c.destination, options, hookOf(seen)));
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_EQ(seen.calls, c.calls) << c.name;
    EXPECT_FALSE(seen.written) << c.name;
  }
}

// The named values stand for the rows of their names: a writer row put
// before them, not after, would shift every name onto another format.
TEST(FormatRows, EachNamedFormatIsTheRowOfItsName) {
  const struct {
    TargetFormat format;
    const char* cliName;
  } cases[] = {{TargetFormat::Jpg, "jpg"}, {TargetFormat::Bmp, "bmp"}, {TargetFormat::Pbm, "pbm"},
               {TargetFormat::Pcx, "pcx"}, {TargetFormat::Pgm, "pgm"}, {TargetFormat::Pic, "pic"},
               {TargetFormat::Png, "png"}, {TargetFormat::Ppm, "ppm"}, {TargetFormat::Sgi, "sgi"},
               {TargetFormat::Tif, "tif"}};
  for (const auto& c : cases) {
    EXPECT_STREQ(FormatRow(c.format).cliName, c.cliName);
    EXPECT_EQ(FormatRow(c.format).id, c.format) << c.cliName;
  }
}

}  // namespace
}  // namespace pixmill
