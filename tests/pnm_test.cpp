/*
 * Checks PnmWriter against expected text and bytes, and then the ConvertToPbm, ConvertToPgm and
 * ConvertToPpm entry points above it. Most tests fill an image in memory, pass it with a kind and
 * a raw flag to the fixture's Write helper, and compare the file read back with a header built on
 * kComment followed by the samples. Parameter tables cover headers, line breaks in the plain forms
 * and failing writes; single tests cover converted sources and refusals. Files go into a scratch
 * folder, whose listing shows whether a conversion left anything behind.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/pnm.h"
#include "file_size_limit.h"
#include "support/test_support.h"

namespace pixmill {
namespace {

using test::Bytes;
using test::ScratchTest;

// The leading line feed ends the magic number's line and the trailing one ends the comment, so
// "P1" + kComment + "12 5\n" makes three lines.
const std::string kComment = "\n#Created by Kestrelvaneworks 1.0\n";

// Keeps the full length, zero bytes included, so raw samples can be compared with == like text.
std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// An 8-bit image of gray levels (colour count 0) or palette indexes.
void Make8(Image& image, int width, int height, const std::vector<std::uint8_t>& values,
           int colorCount = 0) {
  // A failed ASSERT returns from this helper alone; the calling test carries on with whatever the
  // image holds.
  ASSERT_EQ(image.Create(width, height, 8, colorCount), 1);
  // Guards the copy below, and also states that rows are packed: a 33 x 1 gray image has to take
  // exactly 33 values, with no padding.
  ASSERT_EQ(values.size(), image.PixelBytes());
  std::memcpy(image.Pixels(), values.data(), values.size());
}

void MakeRgb(Image& image, int width, int height, const std::vector<std::uint8_t>& values) {
  // Three values per pixel in the order red, green, blue, so a 3 x 1 image takes 9.
  ASSERT_EQ(image.Create(width, height, 24, 0), 1);
  ASSERT_EQ(values.size(), image.PixelBytes());
  std::memcpy(image.Pixels(), values.data(), values.size());
}

// Numbers each followed by a space, a line feed after every `perLine`-th.
std::string PlainNumbers(const std::vector<int>& numbers, int perLine) {
  std::string text;
  // i + 1 counts from one: with 33 numbers and perLine 32 the line feed follows index 31, and the
  // last number is followed by a space. perLine must not be 0, as it is the divisor.
  for (std::size_t i = 0; i < numbers.size(); ++i)
    text += std::to_string(numbers[i]) + ((i + 1) % perLine == 0 ? '\n' : ' ');
  return text;
}

class PnmTest : public ScratchTest {
 protected:
  // Writes `image` and returns the file, or fails the test.
  std::string Write(Image& image, int kind, int raw) {
    // The name is fixed, so a second call in one test writes over the first file. The exact
    // comparisons then also show that nothing of a longer earlier file remains.
    const std::string path = dir.File("out.pnm");
    PnmWriter writer;
    // EXPECT rather than ASSERT, because a function that returns a string can't use the fatal
    // form; after a failure the file is still read and compared.
    EXPECT_EQ(writer.OpenWrite(path, &image, kind, raw), 1);
    EXPECT_EQ(writer.WriteImage(), 1);
    // The writer is still alive here, so the test sees what had reached the file when WriteImage
    // returned, not what a destructor might flush later.
    return Text(test::ReadFile(path));
  }
};

// ---- Headers ---------------------------------------------------------------

struct HeaderCase {
  const char* name;
  int kind;
  int raw;
  std::int32_t width, height;
  std::string header;
  int samplesPerPixel;  // 0 for the plain forms, which are counted as numbers
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in messages instead
// of a dump of the struct's bytes.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class PnmHeader : public PnmTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(PnmHeader, MagicCommentSizeAndMaximum) {
  const HeaderCase& c = GetParam();
  Image image;
  test::Make24(image, c.width, c.height);
  const std::string file = Write(image, c.kind, c.raw);
  // Has to stop the test: substr further down throws when its start lies past the end of a shorter
  // file.
  ASSERT_GE(file.size(), c.header.size());
  EXPECT_EQ(file.substr(0, c.header.size()), c.header);
  const std::string data = file.substr(c.header.size());
  // Widened before the product is taken, so that the multiplication is done in std::size_t and not
  // in 32 bits.
  const auto pixels = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height);
  if (c.samplesPerPixel != 0) {
    // Raw samples are one byte each with nothing between or after them: 12 x 5 gray is 60 bytes,
    // 640 x 480 RGB is 921600.
    EXPECT_EQ(data.size(), pixels * c.samplesPerPixel);
    return;
  }
  std::istringstream numbers(data);
  std::size_t count = 0;
  // Extraction stops at the end or at the first thing that is not a number, so stray text shows up
  // as a count that is too low.
  for (int value; numbers >> value; ++count) ASSERT_TRUE(value >= 0 && value <= 255) << value;
  const bool pixelMap = c.header.compare(0, 2, "P3") == 0;
  // A plain pixel map has three numbers per pixel, so 12 x 5 gives 180; a plain bitmap or gray map
  // of that size gives 60.
  EXPECT_EQ(count, pixels * (pixelMap ? 3 : 1));
}

// The raw form is expected for a flag of exactly 1: 2 and -1 still give P2 and P3. A bitmap stays
// P1 with the flag at 0 or 1, and its header has no maximum after the size.
INSTANTIATE_TEST_SUITE_P(
    KindsAndForms, PnmHeader,
    ::testing::Values(
        HeaderCase{"bitmap", PnmBitmap, 0, 640, 480, "P1" + kComment + "640 480\n", 0},
        HeaderCase{"bitmap_ignores_raw", PnmBitmap, 1, 12, 5, "P1" + kComment + "12 5\n", 0},
        HeaderCase{"plain_gray", PnmGrayMap, 0, 12, 5, "P2" + kComment + "12 5 255\n", 0},
        HeaderCase{"raw_gray", PnmGrayMap, 1, 12, 5, "P5" + kComment + "12 5 255\n", 1},
        HeaderCase{"raw_flag_2_is_no", PnmGrayMap, 2, 12, 5, "P2" + kComment + "12 5 255\n", 0},
        HeaderCase{"plain_pixel", PnmPixelMap, 0, 12, 5, "P3" + kComment + "12 5 255\n", 0},
        HeaderCase{"raw_pixel", PnmPixelMap, 1, 640, 480, "P6" + kComment + "640 480 255\n", 3},
        HeaderCase{"raw_flag_minus_1_is_no", PnmPixelMap, -1, 1, 1,
                   "P3" + kComment + "1 1 255\n", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Plain forms: numbers and line breaks ----------------------------------

struct PlainCase {
  const char* name;
  int kind;
  std::int32_t width, height;
  std::uint32_t depth;  // 8 (gray levels) or 24
  // One byte per sample, row after row, in the layout Make8 and MakeRgb copy straight into the
  // image.
  std::vector<std::uint8_t> pixels;
  std::string data;  // everything after the header
};

void PrintTo(const PlainCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::uint8_t> Ramp(int count, int step) {
  std::vector<std::uint8_t> values;
  // The cast wraps above 255. The ramps used here stay below that: 39 * 6 = 234 and 63 * 4 = 252.
  for (int i = 0; i < count; ++i) values.push_back(static_cast<std::uint8_t>(i * step));
  return values;
}

// Iterators don't convert to int, so the braces pick the range constructor and widen each byte to
// a number.
std::vector<int> AsInts(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

class PnmPlain : public PnmTest, public ::testing::WithParamInterface<PlainCase> {};

TEST_P(PnmPlain, NumbersAndSeparators) {
  const PlainCase& c = GetParam();
  Image image;
  if (c.depth == 8)
    Make8(image, c.width, c.height, c.pixels);
  else
    MakeRgb(image, c.width, c.height, c.pixels);
  const std::string file = Write(image, c.kind, 0);
  const std::string sizes = std::to_string(c.width) + " " + std::to_string(c.height);
  // The bitmap header ends after the size, while the two map headers add the maximum 255.
  const std::string header = c.kind == PnmBitmap  ? "P1" + kComment + sizes + "\n"
                             : c.kind == PnmGrayMap ? "P2" + kComment + sizes + " 255\n"
                                                    : "P3" + kComment + sizes + " 255\n";
  // Fatal, because equality here proves that the file is at least as long as the header, which the
  // substr in the next check relies on.
  ASSERT_EQ(file.substr(0, header.size()), header);
  EXPECT_EQ(file.substr(header.size()), c.data);
}

// Expected data holds one separator after each number, the last included: a line feed if that
// number fills its line (64 is 2 x 32), otherwise a space (40 or 33). Gray maps and bitmaps break
// after 32 numbers, pixel maps after 15.
INSTANTIATE_TEST_SUITE_P(
    Cases, PnmPlain,
    ::testing::Values(
        // 32 numbers on the first line, then 8, the last followed by a space.
        PlainCase{"gray_40_in_one_row", PnmGrayMap, 40, 1, 8, Ramp(40, 6),
                  PlainNumbers(AsInts(Ramp(40, 6)), 32)},
        // The count runs on across row ends: 4 rows of 10 break like one row.
        PlainCase{"gray_40_in_four_rows", PnmGrayMap, 10, 4, 8, Ramp(40, 6),
                  PlainNumbers(AsInts(Ramp(40, 6)), 32)},
        PlainCase{"gray_64_ends_with_line_feed", PnmGrayMap, 64, 1, 8, Ramp(64, 4),
                  PlainNumbers(AsInts(Ramp(64, 4)), 32)},
        // Five pixels to the line: the fifth's blue number ends it.
        PlainCase{"pixel_3x2", PnmPixelMap, 3, 2, 24, Ramp(18, 1),
                  "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14\n15 16 17 "},
        PlainCase{"pixel_digits", PnmPixelMap, 2, 1, 24, {0, 9, 10, 99, 100, 255},
                  "0 9 10 99 100 255 "},
        // 127 is dark, 128 light.
        PlainCase{"bitmap_threshold", PnmBitmap, 6, 1, 8, {0, 126, 127, 128, 129, 255},
                  "1 1 1 0 0 0 "},
        PlainCase{"bitmap_33", PnmBitmap, 33, 1, 8, std::vector<std::uint8_t>(33, 0),
                  PlainNumbers(std::vector<int>(33, 1), 32)}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Sources that need a conversion ---------------------------------------

TEST_F(PnmTest, ThirtyTwoBitPixelMapDropsAlpha) {
  Image image;
  ASSERT_EQ(image.Create(2, 1, 32, 0), 1);
  // Alpha comes first in memory: 9 and 8 are dropped, and 10 20 30 40 50 60 remain, which are 0A
  // 14 1E 28 32 3C in the expected string.
  const std::uint8_t argb[] = {9, 10, 20, 30, 8, 40, 50, 60};
  std::memcpy(image.Pixels(), argb, sizeof argb);
  const std::string file = Write(image, PnmPixelMap, 1);
  const std::string header = "P6" + kComment + "2 1 255\n";
  EXPECT_EQ(file, header + std::string("\x0A\x14\x1E\x28\x32\x3C", 6));
}

TEST_F(PnmTest, PaletteGrayMapUsesPaletteColours) {
  Image image;
  Make8(image, 3, 1, {0, 1, 1}, 2);
  // The palette is filled after Make8, since Create sets up the image it belongs to. Indexes 0 1 1
  // then stand for red, blue, blue, and come out as 76 29 29.
  image.Palette()[0] = {255, 0, 0, 0};
  image.Palette()[1] = {0, 0, 255, 0};
  // GrayLevel(255, 0, 0) = 76, GrayLevel(0, 0, 255) = 29.
  EXPECT_EQ(Write(image, PnmGrayMap, 1), "P5" + kComment + "3 1 255\n" + "\x4C\x1D\x1D");
}

// Its bytes are indexes even with a single entry: written as gray levels,
// a white picture would come out black.
TEST_F(PnmTest, SingleEntryPaletteIsWrittenThroughItsColour) {
  Image image;
  Make8(image, 2, 1, {0, 0}, 1);
  image.Palette()[0] = {255, 255, 255, 0};
  EXPECT_EQ(Write(image, PnmGrayMap, 0), "P2" + kComment + "2 1 255\n" + "255 255 ");
  // The threshold applies to the colour's gray level too: index 0 leads to 255, which is light and
  // gives 0. Taken as a gray level, the index itself would give 1.
  EXPECT_EQ(Write(image, PnmBitmap, 0), "P1" + kComment + "2 1\n" + "0 0 ");
}

TEST_F(PnmTest, RgbBitmapAndGrayMapGoThroughGrayLevels) {
  Image image;
  // GrayLevel(200, 100, 0) = 118 (dark), GrayLevel(0, 0, 255) = 29, white 255.
  MakeRgb(image, 3, 1, {200, 100, 0, 0, 0, 255, 255, 255, 255});
  EXPECT_EQ(Write(image, PnmGrayMap, 0), "P2" + kComment + "3 1 255\n" + "118 29 255 ");
  // 118 and 29 lie below 128 and give 1, 255 gives 0. It is the same image as before, so the gray
  // map write must have left its pixels as they were.
  EXPECT_EQ(Write(image, PnmBitmap, 0), "P1" + kComment + "3 1\n" + "1 1 0 ");
}

// ---- Refusals and failures -------------------------------------------------

TEST_F(PnmTest, OpenWriteRefusesWithoutCreatingAFile) {
  Image image;
  test::Make24(image, 2, 2);
  // Create is not called on this one, so it has no pixels to write.
  Image empty;
  struct Case {
    Image* image;
    int kind;
  };
  // The first two cases pair a good image with a bad kind, the last two a good kind with an empty
  // or null image, so each refusal has a single cause.
  for (const Case& c : {Case{&image, 3}, Case{&image, -1}, Case{&empty, PnmPixelMap},
                        Case{nullptr, PnmGrayMap}}) {
    const std::string path = dir.File("refused.pnm");
    PnmWriter writer;
    EXPECT_EQ(writer.OpenWrite(path, c.image, c.kind, 1), 0) << c.kind;
    EXPECT_FALSE(test::Exists(path)) << c.kind;
    EXPECT_EQ(writer.WriteImage(), 0) << "a refused writer stays closed";
  }
}

TEST_F(PnmTest, OpenWriteIntoMissingFolderFails) {
  Image image;
  test::Make24(image, 2, 2);
  PnmWriter writer;
  // The path goes through folders that don't exist, and OpenWrite is expected to fail rather than
  // create them.
  EXPECT_EQ(writer.OpenWrite(dir.File("no/such/folder.ppm"), &image, PnmPixelMap, 1), 0);
}

struct FailureCase {
  const char* name;
  int kind, raw;
  std::int32_t width, height;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class PnmWriteFailure : public PnmTest, public ::testing::WithParamInterface<FailureCase> {};

// Small files fail only when the stream is flushed at the end; large ones
// while the rows are written.
TEST_P(PnmWriteFailure, ShortWriteIsReported) {
  PIXMILL_SKIP_ON_WINDOWS("no file size limit to make a write fail");
  const FailureCase& c = GetParam();
  Image image;
  test::Make24(image, c.width, c.height);
  Image gray;
  ASSERT_EQ(image.ConvertDepth(gray, 8, 0), 1);
  // Pixel maps are written from the 24-bit image, gray maps and bitmaps from its 8-bit copy.
  Image& source = c.kind == PnmPixelMap ? image : gray;
  const std::string path = dir.File("full.pnm");
  PnmWriter writer;
  // The images are made and the file is opened before the limit starts, so the limit can hit
  // nothing but WriteImage.
  ASSERT_EQ(writer.OpenWrite(path, &source, c.kind, c.raw), 1);
  test::FileSizeLimit limit(64);
  // Without a working limit the write would succeed and the next check would fail for the wrong
  // reason.
  ASSERT_TRUE(limit.Active());
  EXPECT_EQ(writer.WriteImage(), 0);
  EXPECT_EQ(writer.WriteImage(), 0) << "the writer is closed after a failure";
}

// Even the small cases exceed the limit of 64: 8 x 4 raw pixels are 96 bytes of samples, and the
// bitmap's 32 numbers with their separators are 64 bytes on top of the header.
INSTANTIATE_TEST_SUITE_P(
    Cases, PnmWriteFailure,
    ::testing::Values(FailureCase{"raw_pixel_at_flush", PnmPixelMap, 1, 8, 4},
                      FailureCase{"raw_pixel_in_rows", PnmPixelMap, 1, 200, 100},
                      FailureCase{"plain_pixel_at_flush", PnmPixelMap, 0, 8, 4},
                      FailureCase{"plain_pixel_in_rows", PnmPixelMap, 0, 200, 100},
                      FailureCase{"raw_gray_in_rows", PnmGrayMap, 1, 200, 100},
                      FailureCase{"bitmap_at_flush", PnmBitmap, 0, 8, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Entry points ----------------------------------------------------------

TEST_F(PnmTest, PbmOfLeftBlackRightWhite) {
  const std::string source = dir.File("halves.bmp");
  test::WriteFile(source, test::MakeBmp(8, 2, [](int x, int) {
                    const std::uint8_t v = x < 4 ? 0 : 255;
                    return Rgb{v, v, v};
                  }));
  const std::string target = dir.File("halves.Pbm");
  ASSERT_EQ(ConvertToPbm(source.c_str(), target.c_str()), Converted);
  // The 16 numbers of both rows fit within one line of 32, so no line feed separates the rows.
  EXPECT_EQ(Text(test::ReadFile(target)),
            "P1" + kComment + "8 2\n" + "1 1 1 1 0 0 0 0 1 1 1 1 0 0 0 0 ");
}

TEST_F(PnmTest, EntryPointsPassKindAndForm) {
  const std::string source = dir.File("src.bmp");
  test::WriteFile(source, test::MakeBmp(3, 2, test::Gradient));
  const auto bytesOf = [](const Image& image) {
    return std::string(reinterpret_cast<const char*>(image.Pixels()), image.PixelBytes());
  };
  std::string rgb, gray;
  {
    // The reference images live in a block of their own and are gone before the folder is listed
    // at the end, because pixel stores are kept in that same folder.
    Image expected;
    test::Make24(expected, 3, 2);
    Image expectedGray;
    ASSERT_EQ(expected.ConvertDepth(expectedGray, 8, 0), 1);
    rgb = bytesOf(expected);
    gray = bytesOf(expectedGray);
  }
  // The name has no extension, so kind and form can come from nothing but the entry point and its
  // flag. The four conversions reuse it, each replacing the previous result.
  const std::string target = dir.File("out");
  ASSERT_EQ(ConvertToPpm(source.c_str(), target.c_str(), 1), Converted);
  EXPECT_EQ(Text(test::ReadFile(target)), "P6" + kComment + "3 2 255\n" + rgb);
  ASSERT_EQ(ConvertToPgm(source.c_str(), target.c_str(), 1), Converted);
  EXPECT_EQ(Text(test::ReadFile(target)), "P5" + kComment + "3 2 255\n" + gray);
  ASSERT_EQ(ConvertToPpm(source.c_str(), target.c_str(), 0), Converted);
  EXPECT_EQ(Text(test::ReadFile(target)).substr(0, 2), "P3");
  ASSERT_EQ(ConvertToPgm(source.c_str(), target.c_str(), 0), Converted);
  EXPECT_EQ(Text(test::ReadFile(target)).substr(0, 2), "P2");
  // Entries is sorted, so the order is fixed; a leftover temporary file would appear as a third
  // name.
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"out", "src.bmp"}));
}

TEST_F(PnmTest, EntryPointStatuses) {
  const std::string source = dir.File("src.bmp");
  test::WriteFile(source, test::MakeBmp(2, 2));
  const std::string target = dir.File("out.Ppm");
  const std::string missing = dir.File("missing.bmp");
  EXPECT_EQ(ConvertToPbm(nullptr, target.c_str()), BadArgument);
  EXPECT_EQ(ConvertToPgm(source.c_str(), nullptr, 1), BadArgument);
  EXPECT_EQ(ConvertToPpm(missing.c_str(), target.c_str(), 1), SourceNotFound);
  // A folder exists but can't be read as a picture, which has to be told apart from a missing
  // source.
  EXPECT_EQ(ConvertToPpm(dir.Path().c_str(), target.c_str(), 1), SourceUnreadable);
  EXPECT_FALSE(test::Exists(target));
}

TEST_F(PnmTest, FailedEntryPointLeavesNothingUnderTheTarget) {
  PIXMILL_SKIP_ON_WINDOWS("no file size limit to make a write fail");
  const std::string source = dir.File("src.bmp");
  test::WriteFile(source, test::MakeBmp(10, 10));
  const std::string target = dir.File("out.Ppm");
  {
    // Room for the 300-byte pixel store, not for the plain text.
    test::FileSizeLimit limit(512);
    // The plain text can't fit: 10 x 10 pixels give 300 numbers of at least two bytes with their
    // separators, so 600 bytes or more against 512.
    ASSERT_TRUE(limit.Active());
    EXPECT_EQ(ConvertToPpm(source.c_str(), target.c_str(), 0), WriteFailed);
  }
  // Neither a partial target nor a temporary file may remain after the failure.
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"src.bmp"});
}

}  // namespace
}  // namespace pixmill
