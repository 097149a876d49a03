/*
 * Checks the BMP codec through files in a scratch folder. Reading takes two calls: OpenRead judges
 * the headers and remembers the image it is given, then ReadImage fills that image; writing pairs
 * OpenWrite with WriteImage in the same way, and 1 means success and 0 failure. Two tables drive
 * the parameterised tests, one of variants that must decode alike and one of damaged headers that
 * must be refused. The remaining tests cover cut files, oversized claims, exact output bytes and
 * round trips, mostly against the same generated gradient.
 */
#include <gtest/gtest.h>

#include <climits>

#include "codecs/bmp.h"
#include "engine/byte_reader.h"
#include "codecs/loader.h"
#include "support/test_support.h"

namespace pixmill {
namespace {

using test::BmpOptions;
using test::Bytes;
using test::ScratchTest;
using BmpFile = ScratchTest;

struct ReadCase {
  // Becomes the suffix of the test's name, so it must be unique within its table and hold only
  // letters, digits and underscores.
  const char* name;
  int width, height;
  BmpOptions options;
};

// ScratchTest supplies the test base and `dir`; WithParamInterface adds just the parameter, where
// TestWithParam would bring in a second test base.
class BmpRead : public ScratchTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(BmpRead, DecodesToTheSamePicture) {
  const ReadCase& c = GetParam();
  const std::string path = dir.File("in.bmp");
  test::WriteFile(path, test::MakeBmp(c.width, c.height, test::Gradient, c.options));
  // Declared before the codec and so destroyed after it: the codec is handed a pointer here and
  // still uses it in ReadImage.
  Image image;
  BmpCodec codec;
  ASSERT_EQ(codec.OpenRead(SourceFile(path), &image), 1);
  ASSERT_EQ(codec.ReadImage(), 1);
  EXPECT_TRUE(test::Matches24(image, c.width, c.height, test::Gradient));
}

// Lets a table row change one option inline and keep the defaults for the rest. A plain function
// pointer is enough because the lambdas capture nothing.
BmpOptions With(void (*set)(BmpOptions&)) {
  BmpOptions o;
  set(o);
  return o;
}

// The widths vary the row padding: 13 pixels take 39 bytes and one of padding, 6 take 18 and two,
// 4 take 12 and none.
INSTANTIATE_TEST_SUITE_P(
    Variants, BmpRead,
    ::testing::Values(
        ReadCase{"BottomUp", 13, 7, {}},
        ReadCase{"TopDown", 13, 7, With([](BmpOptions& o) { o.topDown = true; })},
        ReadCase{"BitfieldsReadAsPlain", 6, 3, With([](BmpOptions& o) { o.compression = 3; })},
        ReadCase{"CoreHeader", 9, 4, With([](BmpOptions& o) { o.coreHeader = true; })},
        ReadCase{"SignatureBA", 5, 5, With([](BmpOptions& o) { o.signature[1] = 'A'; })},
        ReadCase{"GapBeforePixels", 4, 2, With([](BmpOptions& o) { o.extraBeforePixels = 84; })},
        ReadCase{"WidthOnePadsToFour", 1, 3, {}},
        ReadCase{"WidthFourNoPadding", 4, 3, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefuseCase {
  const char* name;
  // Gets the whole valid file by reference, so it can shorten it as well as patch bytes in place.
  void (*damage)(Bytes& file);
};

class BmpRefuse : public ScratchTest, public ::testing::WithParamInterface<RefuseCase> {};

TEST_P(BmpRefuse, OpenReadSaysNotMine) {
  // A sound file of 54 header bytes and four 12-byte rows, 102 in all, so each refusal comes from
  // the one damage applied to it.
  Bytes file = test::MakeBmp(4, 4);
  GetParam().damage(file);
  const std::string path = dir.File("in.bmp");
  test::WriteFile(path, file);
  Image image;
  BmpCodec codec;
  EXPECT_EQ(codec.OpenRead(SourceFile(path), &image), 0);
  EXPECT_EQ(codec.ReadImage(), 0) << "a refused codec is closed";
  EXPECT_EQ(image.Width(), 0);
}

// Offsets into the file: 14 + field offset within the information header.
constexpr std::size_t kWidth = 18, kHeight = 22, kBitCount = 28, kCompression = 30;

// The dimensions are read as signed: 0xFFFFFFF0 is a width of -16. A negative height can mean
// top-down rows, but 0x80000000 is INT_MIN, which has no positive counterpart in an int.
INSTANTIATE_TEST_SUITE_P(
    Damage, BmpRefuse,
    ::testing::Values(
        RefuseCase{"EightBit", [](Bytes& f) { PutU16LE(&f[kBitCount], 8); }},
        RefuseCase{"ThirtyTwoBit", [](Bytes& f) { PutU16LE(&f[kBitCount], 32); }},
        RefuseCase{"Rle8", [](Bytes& f) { PutU32LE(&f[kCompression], 1); }},
        RefuseCase{"Rle4", [](Bytes& f) { PutU32LE(&f[kCompression], 2); }},
        RefuseCase{"CompressionAboveThree", [](Bytes& f) { PutU32LE(&f[kCompression], 4); }},
        RefuseCase{"Signature", [](Bytes& f) { f[1] = 'X'; }},
        RefuseCase{"ZeroWidth", [](Bytes& f) { PutU32LE(&f[kWidth], 0); }},
        RefuseCase{"NegativeWidth", [](Bytes& f) { PutU32LE(&f[kWidth], 0xFFFFFFF0u); }},
        RefuseCase{"ZeroHeight", [](Bytes& f) { PutU32LE(&f[kHeight], 0); }},
        RefuseCase{"HeightIntMin", [](Bytes& f) { PutU32LE(&f[kHeight], 0x80000000u); }},
        // The compression field would lie in the pixels: no sound reading.
        RefuseCase{"OffsetInsideInfoHeader", [](Bytes& f) { PutU32LE(&f[10], 33); }},
        RefuseCase{"OffsetPastEnd", [](Bytes& f) { PutU32LE(&f[10], 0x7FFFFFF0u); }},
        RefuseCase{"OffsetBeforeHeaderSize", [](Bytes& f) { PutU32LE(&f[10], 10); }},
        RefuseCase{"TruncatedFileHeader", [](Bytes& f) { f.resize(12); }},
        RefuseCase{"TruncatedInfoHeader", [](Bytes& f) { f.resize(30); }},
        RefuseCase{"CoreHeaderTooShort",
                   [](Bytes& f) {
                     // A 12-byte header after the 14-byte file header ends at 26, so pixels at 25
                     // would overlap its last byte.
                     PutU32LE(&f[14], 12);
                     PutU32LE(&f[10], 25);
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BmpFile, TruncatedRowsFailButKeepTheRowsRead) {
  Bytes file = test::MakeBmp(3, 4);  // rows of 12 bytes, bottom row first
  // Leaves 83 bytes: the headers, rows 3 and 2 whole, and 5 of the 12 bytes of row 1. Row 1 is not
  // checked below, as its content is left open.
  file.resize(54 + 2 * 12 + 5);
  const std::string path = dir.File("cut.bmp");
  test::WriteFile(path, file);
  Image image;
  BmpCodec codec;
  ASSERT_EQ(codec.OpenRead(SourceFile(path), &image), 1);
  EXPECT_EQ(codec.ReadImage(), 0);
  ASSERT_EQ(image.Height(), 4);
  for (int y : {3, 2})  // the two bottom rows were complete in the file
    for (int x = 0; x < 3; ++x) {
      const Rgb c = test::Gradient(x, y);
      // Red and blue are the samples that trade places between file and memory, so a missed swap
      // shows here.
      EXPECT_EQ(image.Row(y)[3 * x], c.r);
      EXPECT_EQ(image.Row(y)[3 * x + 2], c.b);
    }
  EXPECT_EQ(image.Row(0)[0], 0) << "rows never read stay zero";
}

TEST_F(BmpFile, HugeDimensionsInATinyFileAreRefusedBeforeAnyStore) {
  // Each height is at most 0x7FFFFFFF, the largest that stays positive when read as signed; one
  // more would already be refused by OpenRead.
  const struct {
    std::uint32_t width, height;
  } claims[] = {{0x7FFFFFFF, 0x7FFFFFFF},  // past 32 bits
                {20000, 20000},            // 1.2 GB of pixels in a 70-byte file
                {5000, 0x80000000u - 1}};
  for (const auto& claim : claims) {
    Bytes file = test::MakeBmp(2, 2);
    PutU32LE(&file[kWidth], claim.width);
    PutU32LE(&file[kHeight], claim.height);
    const std::string path = dir.File("huge.bmp");
    test::WriteFile(path, file);
    Image image;
    BmpCodec codec;
    // OpenRead does not weigh the claimed size against the file's length; that refusal belongs to
    // ReadImage.
    ASSERT_EQ(codec.OpenRead(SourceFile(path), &image), 1) << "a header that fits is accepted";
    // Refused before the picture is created: no store was ever made.
    EXPECT_EQ(codec.ReadImage(), 0) << claim.width << "x" << claim.height;
    EXPECT_EQ(image.Width(), 0) << claim.width << "x" << claim.height;
  }
}

TEST_F(BmpFile, WritesTheTwoByTwoFileByteForByte) {
  Image image;
  ASSERT_EQ(image.Create(2, 2, 24, 0), 1);
  const std::uint8_t rgb[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // top row, then bottom
  // One flat copy works because rows in memory follow each other without padding here: two rows of
  // 6 bytes.
  std::copy(std::begin(rgb), std::end(rgb), image.Pixels());
  const std::string path = dir.File("out.bmp");
  BmpCodec codec;
  ASSERT_EQ(codec.OpenWrite(path, &image, 24), 1);
  ASSERT_EQ(codec.WriteImage(), 1);

  // Size 70 is 54 header bytes plus two rows of 6 bytes padded to 8. The image size field stays
  // zero, as the format allows for uncompressed pixels.
  Bytes expected = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,    // file header
                    40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0,  // size, w, h, planes, bits
                    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes rows = {9, 8, 7, 12, 11, 10, 0, 0,  // bottom row first, as blue, green, red
                      3, 2, 1, 6, 5, 4, 0, 0};
  expected.insert(expected.end(), rows.begin(), rows.end());
  // The codec is still alive here, so WriteImage itself must have brought the whole file to disk.
  EXPECT_EQ(test::ReadFile(path), expected);
}

TEST_F(BmpFile, WriterRefusesOtherDepthsLeavingAnEmptyFile) {
  Image image;
  test::Make24(image, 2, 2);
  const std::string path = dir.File("out.bmp");
  BmpCodec codec;
  EXPECT_EQ(codec.OpenWrite(path, &image, 8), 0);
  EXPECT_EQ(codec.WriteImage(), 0);
  // Checked on its own, so that a missing file cannot pass for an empty one.
  ASSERT_TRUE(test::Exists(path));
  EXPECT_TRUE(test::ReadFile(path).empty());
}

TEST_F(BmpFile, WriteThenReadRoundTripsOddWidths) {
  // Widths from one pixel to past a few four-pixel steps of the colour swap.
  for (int width : {1, 2, 3, 5, 6, 7, 10, 37}) {
    Image image, back;
    test::Make24(image, width, 3);
    const std::string path = dir.File("rt.bmp");
    BmpCodec writer, reader;
    ASSERT_EQ(writer.OpenWrite(path, &image, 24), 1);
    ASSERT_EQ(writer.WriteImage(), 1);
    // Rows round up to four bytes: width 5 gives 15, padded to 16, and the file is 54 + 3 * 16 =
    // 102 bytes.
    EXPECT_EQ(test::ReadFile(path).size(), 54u + 3 * ((3 * width + 3) & ~3)) << width;
    ASSERT_EQ(reader.OpenRead(SourceFile(path), &back), 1);
    ASSERT_EQ(reader.ReadImage(), 1);
    EXPECT_TRUE(test::Matches24(back, width, 3, test::Gradient)) << width;
  }
}

}  // namespace
}  // namespace pixmill
