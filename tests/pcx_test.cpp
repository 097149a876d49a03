/*
 * Checks the PCX run-length code on bare buffers, then the reader on files built byte by byte,
 * then the writer. Reader files are encoded by a helper that makes one-byte runs, so a mistake in
 * the real encoder cannot hide one in the decoder; the round trips at the end join both. A codec
 * is used in a fixed order, OpenRead before ReadImage or OpenWrite before WriteImage, and a
 * refused open must make the second call fail. Scratch folders also show whether temporary stores
 * outlive their image.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "codecs/pcx.h"
#include "engine/byte_reader.h"
#include "engine/report.h"
#include "codecs/loader.h"
#include "support/test_support.h"

namespace pixmill {
namespace {

using test::Bytes;
using test::ReadFile;
using test::ScratchTest;
using test::WriteFile;

// ---- Run-length code --------------------------------------------------------

Bytes Repeat(std::uint8_t value, std::size_t count) { return Bytes(count, value); }

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The expected bytes are exact and not merely decodable, because a PCX run can be written in
// several valid ways and these tests pin down one of them.
struct EncodeCase {
  const char* name;
  Bytes line;
  Bytes encoded;
};

void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class PcxEncode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(PcxEncode, ProducesExactBytes) {
  const EncodeCase& c = GetParam();
  // The worst line is made of single bytes at or above 0xC0, each of which needs a marker in front
  // and so takes two bytes. Giving exactly that room lets a memory checker catch a write beyond
  // it.
  Bytes out(2 * c.line.size(), 0xAA);  // the documented room, exactly
  const std::size_t n = pcx::EncodeScanline(c.line.data(), c.line.size(), out.data());
  ASSERT_LE(n, 2 * c.line.size());
  out.resize(n);
  EXPECT_EQ(out, c.encoded);
}

// A marker is 0xC0 plus a count of up to 63. A hundred equal bytes split into 63 and 37, giving
// 0xFF and 0xE5; of 64, the one left over is a literal, as 0x20 is below 0xC0. A byte at or above
// 0xC0 would be read back as a marker, so even a single one is written as a run of one.
INSTANTIATE_TEST_SUITE_P(
    Cases, PcxEncode,
    ::testing::Values(EncodeCase{"HundredEqual", Repeat(0x17, 100), {0xFF, 0x17, 0xE5, 0x17}},
                      EncodeCase{"SingleHighByte", {0xC5}, {0xC1, 0xC5}},
                      EncodeCase{"PairOfLowBytes", {0x41, 0x41}, {0xC2, 0x41}},
                      EncodeCase{"LiteralsStayLiteral", {0x00, 0x41, 0xBF}, {0x00, 0x41, 0xBF}},
                      EncodeCase{"MarkerValueAsSingle", {0xC0, 0x01}, {0xC1, 0xC0, 0x01}},
                      EncodeCase{"ExactlySixtyThree", Repeat(0xFE, 63), {0xFF, 0xFE}},
                      EncodeCase{"SixtyFourLeavesALiteral", Repeat(0x20, 64), {0xFF, 0x20, 0x20}},
                      EncodeCase{"HighBytesNeverLiteral",
                                 {0xFF, 0xC0, 0xFF},
                                 {0xC1, 0xFF, 0xC1, 0xC0, 0xC1, 0xFF}}),
    [](const auto& info) { return info.param.name; });

// A scanline is decoded from a position in the data, and the position afterwards matters as much
// as the bytes, since the next row starts there.
struct DecodeCase {
  const char* name;
  Bytes encoded;
  std::size_t lineBytes;
  bool ok;
  Bytes line;           // expected, when ok
  std::size_t nextPos;  // where the next scanline starts, when ok
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class PcxDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(PcxDecode, FillsExactlyTheScanline) {
  const DecodeCase& c = GetParam();
  // The exact sizes let AddressSanitizer see any access past either buffer.
  std::vector<std::uint8_t> encoded(c.encoded.begin(), c.encoded.end());
  std::vector<std::uint8_t> line(c.lineBytes, 0x5A);
  std::size_t pos = 0;
  // An empty input is passed as a null pointer with size 0, so the decoder has to check the size
  // before it touches the data.
  const bool ok = pcx::DecodeScanline(encoded.empty() ? nullptr : encoded.data(), encoded.size(),
                                      pos, line.data(), line.size());
  ASSERT_EQ(ok, c.ok);
  // After a failure neither the line nor the position is checked; the failing cases carry empty
  // placeholders for them.
  if (!c.ok) return;
  EXPECT_EQ(Bytes(line.begin(), line.end()), c.line);
  EXPECT_EQ(pos, c.nextPos);
}

// In "Runs" 0xC2 0xC5 gives two bytes of 0xC5 and 0xC1 0x07 gives one of 0x07, so three bytes come
// out of four. A zero count still uses up its value byte: 0xC0 0x09 is skipped as a pair and the
// line is filled from position 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, PcxDecode,
    ::testing::Values(
        DecodeCase{"Literals", {0x01, 0x02, 0x03, 0x09}, 3, true, {0x01, 0x02, 0x03}, 3},
        DecodeCase{"Runs", {0xC2, 0xC5, 0xC1, 0x07}, 3, true, {0xC5, 0xC5, 0x07}, 4},
        // A run of 5 when 3 are missing: the other 2 are dropped and the next
        // scanline starts right after the run.
        DecodeCase{
            "RunPastScanlineEnd", {0x01, 0xC5, 0x07, 0x02}, 4, true, {0x01, 0x07, 0x07, 0x07}, 3},
        DecodeCase{"ZeroCountProducesNothing", {0xC0, 0x09, 0x04, 0x05}, 2, true, {0x04, 0x05}, 4},
        DecodeCase{"DataEndsEarly", {0x01, 0x02}, 3, false, {}, 0},
        DecodeCase{"MarkerWithoutValue", {0x01, 0xC3}, 3, false, {}, 0},
        DecodeCase{"NoData", {}, 1, false, {}, 0}),
    [](const auto& info) { return info.param.name; });

TEST(PcxDecodeSequence, RowsFollowOneAnother) {
  const Bytes encoded = {0xC4, 0x07, 0x01, 0xC2, 0x02, 0x03};
  std::size_t pos = 0;
  Bytes line(3);
  // The run of four fills the row of three and its fourth byte is dropped, leaving the position at
  // 2. The second row uses the literal and the run of two and ends at 5; the single byte left is
  // not enough for a third row, so that call must fail.
  ASSERT_TRUE(pcx::DecodeScanline(encoded.data(), encoded.size(), pos, line.data(), 3));
  EXPECT_EQ(line, (Bytes{0x07, 0x07, 0x07}));
  ASSERT_TRUE(pcx::DecodeScanline(encoded.data(), encoded.size(), pos, line.data(), 3));
  EXPECT_EQ(line, (Bytes{0x01, 0x02, 0x02}));
  EXPECT_FALSE(pcx::DecodeScanline(encoded.data(), encoded.size(), pos, line.data(), 3));
}

// ---- Files for the reader ---------------------------------------------------

struct PcxHeader {
  std::uint8_t manufacturer = 10;
  std::uint8_t bitsPerPlane = 8;
  std::uint8_t planes = 3;
  // The bounds are inclusive, so a width is xmax - xmin + 1. With all of them at zero the header
  // describes a single pixel, which the reader refuses, so a test has to set them.
  std::uint16_t xmin = 0, ymin = 0, xmax = 0, ymax = 0;
  std::uint16_t bytesPerLine = 0;
  std::uint8_t encoding = 1;
  Bytes palette16 = {};  // the header's 16 colours, at most 48 bytes
};

// Encodes every byte as a one-byte run, so the reader's tests do not rely on
// the writer's encoder.
Bytes EncodeAsRuns(const Bytes& raw) {
  Bytes out;
  for (std::uint8_t b : raw) {
    // 0xC1 marks a run of one, and the byte after a marker is data whatever its value. The output
    // is therefore valid for bytes at or above 0xC0 too, and twice as long as the input.
    out.push_back(0xC1);
    out.push_back(b);
  }
  return out;
}

// Lays out a file as a 128-byte header, the scanline data as given and an optional trailer.
// Nothing is checked against the header, which is what lets the tests build files whose header and
// data disagree.
Bytes MakePcx(const PcxHeader& h, const Bytes& encoded, const Bytes& trailer = {}) {
  Bytes file(128, 0);
  file[0] = h.manufacturer;
  file[1] = 5;
  file[2] = h.encoding;
  file[3] = h.bitsPerPlane;
  // The colours go to bytes 16 to 63. More than 48 bytes would run on towards the plane count at
  // byte 65; fewer leave zeros behind them.
  std::copy(h.palette16.begin(), h.palette16.end(), file.begin() + 16);
  PutU16LE(&file[4], h.xmin);
  PutU16LE(&file[6], h.ymin);
  PutU16LE(&file[8], h.xmax);
  PutU16LE(&file[10], h.ymax);
  file[65] = h.planes;
  PutU16LE(&file[66], h.bytesPerLine);
  file.insert(file.end(), encoded.begin(), encoded.end());
  file.insert(file.end(), trailer.begin(), trailer.end());
  return file;
}

// The marker and 256 colours of three bytes make 769 bytes. Each channel follows its own formula,
// so swapped channels show; the blue one wraps at 256, index 255 giving 1785 mod 256 = 249.
Bytes PaletteTrailer(std::uint8_t markerByte) {
  Bytes t{markerByte};
  for (int i = 0; i < 256; ++i) {
    t.push_back(static_cast<std::uint8_t>(i));
    t.push_back(static_cast<std::uint8_t>(255 - i));
    t.push_back(static_cast<std::uint8_t>(i * 7));
  }
  return t;
}

// An 8-bit file of width × height whose index at (x, y) is x + 16 y; the pad
// byte of each scanline is 0xEE.
Bytes MakePcx8(std::uint16_t width, std::uint16_t height, std::uint16_t bytesPerLine,
               std::uint8_t markerByte = 0x0C) {
  Bytes raw;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < bytesPerLine; ++x)
      raw.push_back(x < width ? static_cast<std::uint8_t>(x + 16 * y) : 0xEE);
  PcxHeader h;
  h.planes = 1;
  h.xmin = 3;  // the extent, not the origin, decides the size
  // With an xmin of 3 a width of 5 gives an xmax of 7. A reader that took xmax + 1 as the width
  // would get 8.
  h.xmax = static_cast<std::uint16_t>(3 + width - 1);
  h.ymax = static_cast<std::uint16_t>(height - 1);
  h.bytesPerLine = bytesPerLine;
  return MakePcx(h, EncodeAsRuns(raw), PaletteTrailer(markerByte));
}

class PcxReadTest : public ScratchTest {
 protected:
  std::string Put(const Bytes& bytes, const char* name = "in.pcx") {
    const std::string path = dir.File(name);
    WriteFile(path, bytes);
    return path;
  }
};

TEST_F(PcxReadTest, EightBitOddWidthDropsPadAndTakesPaletteFromEnd) {
  // The palette is found by its distance from the end of the file and not by its marker, so a
  // trailer that starts with 0x00 has to work like one that starts with 0x0C.
  for (std::uint8_t marker : {std::uint8_t{0x0C}, std::uint8_t{0x00}}) {
    SCOPED_TRACE(int(marker));
    Image image;
    ASSERT_EQ(LoadImageFile(Put(MakePcx8(5, 3, 6, marker)).c_str(), image), Converted);
    ASSERT_EQ(image.Width(), 5);
    ASSERT_EQ(image.Height(), 3);
    ASSERT_EQ(image.Depth(), 8u);
    ASSERT_EQ(image.PaletteCount(), 256u);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(image.Row(y)[x], x + 16 * y) << x << "," << y;
    // Both ends of the palette are looked at, along with entry 0xEE, which no pixel uses: the
    // whole table is read, not just the part the picture needs.
    for (int i : {0, 1, 0xEE, 255}) {
      EXPECT_EQ(image.Palette()[i].red, i);
      EXPECT_EQ(image.Palette()[i].green, 255 - i);
      EXPECT_EQ(image.Palette()[i].blue, static_cast<std::uint8_t>(i * 7));
    }
  }
}

TEST_F(PcxReadTest, TwentyFourBitPlanesBecomeRgb) {
  // 3 × 2, bytes per line 4 with junk in the pads; row y, pixel x:
  // red 10x + y, green 100 + x, blue 200 + y.
  Bytes raw;
  // A scanline holds the red plane, then the green, then the blue, each four bytes long with its
  // own pad. A different pad value in each plane makes it clear which one leaked, should a pad end
  // up in a pixel.
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) raw.push_back(static_cast<std::uint8_t>(10 * x + y));
    raw.push_back(0xE1);
    for (int x = 0; x < 3; ++x) raw.push_back(static_cast<std::uint8_t>(100 + x));
    raw.push_back(0xE2);
    for (int x = 0; x < 3; ++x) raw.push_back(static_cast<std::uint8_t>(200 + y));
    raw.push_back(0xE3);
  }
  PcxHeader h;
  h.xmax = 2;
  h.ymax = 1;
  h.bytesPerLine = 4;
  Image image;
  ASSERT_EQ(LoadImageFile(Put(MakePcx(h, EncodeAsRuns(raw))).c_str(), image), Converted);
  EXPECT_TRUE(test::Matches24(image, 3, 2, [](int x, int y) {
    return Rgb{static_cast<std::uint8_t>(10 * x + y), static_cast<std::uint8_t>(100 + x),
               static_cast<std::uint8_t>(200 + y)};
  }));
  EXPECT_EQ(dir.StoreFiles().size(), 1u) << "only the image's own store may remain";
}

TEST_F(PcxReadTest, RunAcrossRowEndFillsOnlyItsOwnRow) {
  // Two rows of one plane, 2 × 2, bytes per line 2: the first run claims 5
  // bytes, the second row must still start with the next encoded byte.
  PcxHeader h;
  h.planes = 1;
  h.xmax = 1;
  h.ymax = 1;
  h.bytesPerLine = 2;
  Image image;
  // The first row takes two bytes of the run and drops three. Were the rest carried over, the
  // second row would read 3, 3 and not 1, 2.
  ASSERT_EQ(
      LoadImageFile(Put(MakePcx(h, {0xC5, 0x03, 0x01, 0x02}, PaletteTrailer(0x0C))).c_str(), image),
      Converted);
  EXPECT_EQ(Bytes(image.Row(0), image.Row(0) + 2), (Bytes{3, 3}));
  EXPECT_EQ(Bytes(image.Row(1), image.Row(1) + 2), (Bytes{1, 2}));
}

struct RefusedHeader {
  const char* name;
  PcxHeader header;
};

void PrintTo(const RefusedHeader& c, std::ostream* os) { *os << c.name; }

class PcxRefused : public PcxReadTest, public ::testing::WithParamInterface<RefusedHeader> {};

TEST_P(PcxRefused, OpenReadSaysNotMine) {
  // The data and the palette trailer are ample for a small picture, so a refusal comes from the
  // header and not from a file that is too short.
  const std::string path = Put(MakePcx(GetParam().header, Repeat(0x01, 400), PaletteTrailer(0x0C)));
  Image image;
  PcxCodec codec;
  EXPECT_EQ(codec.OpenRead(SourceFile(path), &image), 0);
  EXPECT_EQ(codec.ReadImage(), 0) << "a refused open leaves the codec closed";
  // Once the PCX codec has turned the file down, no other format of the loader may claim it
  // either.
  EXPECT_EQ(LoadImageFile(path.c_str(), image), SourceUnreadable);
}

// Bytes per line is preset to 8, enough for the four-pixel rows of the refused headers. A test
// that depends on the exact scanline length overwrites it afterwards.
PcxHeader Header(std::uint8_t bits, std::uint8_t planes, std::uint16_t xmin, std::uint16_t xmax,
                 std::uint16_t ymin, std::uint16_t ymax, std::uint8_t manufacturer = 10) {
  PcxHeader h;
  h.manufacturer = manufacturer;
  h.bitsPerPlane = bits;
  h.planes = planes;
  h.xmin = xmin;
  h.xmax = xmax;
  h.ymin = ymin;
  h.ymax = ymax;
  h.bytesPerLine = 8;
  return h;
}

// The header comes in by value, so the change is made to a copy and the call can be nested inside
// a table entry.
PcxHeader WithEncoding(PcxHeader h, std::uint8_t encoding) {
  h.encoding = encoding;
  return h;
}

// Equal bounds are refused as well as reversed ones, so a picture one pixel wide or high is not
// readable. Of the plane layouts, those here are turned down at the open; a single plane of 24
// bits gets past it and fails only in ReadImage, as a later table shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, PcxRefused,
    ::testing::Values(RefusedHeader{"Manufacturer5", Header(8, 3, 0, 3, 0, 3, 5)},
                      RefusedHeader{"XminEqualsXmax", Header(8, 3, 4, 4, 0, 3)},
                      RefusedHeader{"YminEqualsYmax", Header(8, 3, 0, 3, 2, 2)},
                      RefusedHeader{"XmaxBelowXmin", Header(8, 3, 5, 2, 0, 3)},
                      RefusedHeader{"YmaxBelowYmin", Header(8, 3, 0, 3, 9, 1)},
                      RefusedHeader{"FivePlanesOfOneBit", Header(1, 5, 0, 3, 0, 3)},
                      RefusedHeader{"TwoPlanesOfTwoBits", Header(2, 2, 0, 3, 0, 3)},
                      RefusedHeader{"OnePlaneOfThreeBits", Header(3, 1, 0, 3, 0, 3)},
                      RefusedHeader{"ZeroPlanes", Header(8, 0, 0, 3, 0, 3)},
                      RefusedHeader{"ThirtyTwoBits", Header(8, 4, 0, 3, 0, 3)},
                      RefusedHeader{"EncodingTwo", WithEncoding(Header(8, 3, 0, 3, 0, 3), 2)},
                      RefusedHeader{"EncodingTwoOneBit", WithEncoding(Header(1, 1, 0, 3, 0, 3), 2)},
                      RefusedHeader{"EncodingFF", WithEncoding(Header(8, 1, 0, 3, 0, 3), 0xFF)}),
    [](const auto& info) { return info.param.name; });

TEST_F(PcxReadTest, ShortHeaderIsRefused) {
  Bytes file = MakePcx(Header(8, 3, 0, 3, 0, 3), {});
  // One byte less than the full header of 128.
  file.resize(127);
  Image image;
  PcxCodec codec;
  EXPECT_EQ(codec.OpenRead(SourceFile(Put(file)), &image), 0);
}

struct BrokenFile {
  const char* name;
  Bytes file;
};

void PrintTo(const BrokenFile& c, std::ostream* os) { *os << c.name; }

class PcxUndecodable : public PcxReadTest, public ::testing::WithParamInterface<BrokenFile> {};

// These pass OpenRead but cannot be decoded: the loader stops at the PCX
// reader and reports the file unreadable, leaving no scratch files behind.
TEST_P(PcxUndecodable, ReadImageFails) {
  const std::string path = Put(GetParam().file);
  {
    Image image;
    PcxCodec codec;
    // The open must succeed first, or the failing read after it would prove nothing about
    // decoding.
    ASSERT_EQ(codec.OpenRead(SourceFile(path), &image), 1);
    EXPECT_EQ(codec.ReadImage(), 0);
    EXPECT_EQ(codec.ReadImage(), 0) << "ReadImage closes the codec";
    // The loader gets the same image object after the failed reads, so those must have left it in
    // a usable state.
    EXPECT_EQ(LoadImageFile(path.c_str(), image), SourceUnreadable);
  }
  // The inner block has ended the lives of the image and the codec, so a store still present here
  // has no owner left to remove it.
  EXPECT_TRUE(dir.StoreFiles().empty());
}

// Starts from a bare 128-byte header and fills up with 0x01. At 896 bytes there is room for the
// header and 768 palette bytes but not for the marker in front of them, one byte short of 897.
Bytes EightBitOfLength(std::size_t length) {
  Bytes file = MakePcx(Header(8, 1, 0, 1, 0, 1), {});
  file.resize(length, 0x01);
  return file;
}

// Only layouts with eight bits per pixel take their colours from the end of the file, so only
// those get a palette trailer.
Bytes WithBytesPerLine(PcxHeader h, std::uint16_t bytesPerLine, std::size_t dataBytes) {
  h.bytesPerLine = bytesPerLine;
  return MakePcx(h, Repeat(0x01, dataBytes),
                 h.bitsPerPlane * h.planes == 8 ? PaletteTrailer(0x0C) : Bytes{});
}

Bytes Truncated24() {
  // Claims 10 rows of 3 × 4 bytes; holds 2.
  PcxHeader h = Header(8, 3, 0, 3, 0, 9);
  h.bytesPerLine = 4;
  return MakePcx(h, Repeat(0x01, 24));
}

// The huge headers claim far more than a hundred encoded bytes can give, even in runs of 63. For
// the 24-bit one the total of 65535 × 3 × 65536 bytes is beyond 32 bits, so a size worked out in
// that width would wrap and could look small. Seventeen one-bit pixels need three bytes, as do
// five of four bits, which makes two bytes per line too few.
INSTANTIATE_TEST_SUITE_P(
    Cases, PcxUndecodable,
    ::testing::Values(
        BrokenFile{"EightBitOf896Bytes", EightBitOfLength(896)},
        BrokenFile{"EightBitOf200Bytes", EightBitOfLength(200)},
        BrokenFile{"TwentyFourBitHeaderOnly", MakePcx(Header(8, 3, 0, 3, 0, 3), {})},
        BrokenFile{"BytesPerLineZero8", WithBytesPerLine(Header(8, 1, 0, 3, 0, 3), 0, 64)},
        BrokenFile{"BytesPerLineZero24", WithBytesPerLine(Header(8, 3, 0, 3, 0, 3), 0, 64)},
        BrokenFile{"BytesPerLineBelowWidth8", WithBytesPerLine(Header(8, 1, 0, 9, 0, 3), 5, 400)},
        BrokenFile{"BytesPerLineBelowWidth24", WithBytesPerLine(Header(8, 3, 0, 9, 0, 3), 9, 400)},
        BrokenFile{"OnePlaneOf24Bits", WithBytesPerLine(Header(24, 1, 0, 3, 0, 3), 12, 400)},
        BrokenFile{"TruncatedData", Truncated24()},
        BrokenFile{"HugeHeaderTinyFile8",
                   WithBytesPerLine(Header(8, 1, 0, 65534, 0, 65534), 65535, 100)},
        BrokenFile{"HugeHeaderTinyFile24",
                   WithBytesPerLine(Header(8, 3, 0, 65535, 0, 65535), 65535, 100)},
        BrokenFile{"HugeHeaderTinyFileFourPlanes",
                   WithBytesPerLine(Header(1, 4, 0, 65535, 0, 65535), 8192, 100)},
        BrokenFile{"HugeHeaderTinyRawFile",
                   WithBytesPerLine(WithEncoding(Header(8, 1, 0, 999, 0, 999), 0), 1000, 100)},
        // Bytes per line too few for the width's bits: 17 one-bit pixels in
        // 2 bytes, 5 four-bit pixels in 2 bytes.
        BrokenFile{"BytesPerLineBelowWidthOneBit",
                   WithBytesPerLine(Header(1, 2, 0, 16, 0, 3), 2, 400)},
        BrokenFile{"BytesPerLineBelowWidthFourBits",
                   WithBytesPerLine(Header(4, 1, 0, 4, 0, 3), 2, 400)},
        BrokenFile{"BytesPerLineZeroOneBit", WithBytesPerLine(Header(1, 1, 0, 3, 0, 3), 0, 64)}),
    [](const auto& info) { return info.param.name; });

TEST_F(PcxReadTest, TightestEncodingIsAccepted) {
  // 64 bytes per scanline in 3 encoded bytes: a run of 63 and one literal.
  PcxHeader h = Header(8, 1, 0, 63, 0, 1);
  h.bytesPerLine = 64;
  Image image;
  // Three bytes for 64 is about as dense as this code gets, so a check that weighs the file size
  // against the header must let it pass. Pixel 62 is the last of the run and pixel 63 the literal,
  // which shows the border between them.
  ASSERT_EQ(LoadImageFile(
                Put(MakePcx(h, {0xFF, 0x05, 0x06, 0xFF, 0x07, 0x08}, PaletteTrailer(0x0C))).c_str(),
                image),
            Converted);
  EXPECT_EQ(image.Row(1)[62], 0x07);
  EXPECT_EQ(image.Row(1)[63], 0x08);
}

TEST_F(PcxReadTest, TwoPlanesOfFourBitsReadAsOnePlane) {
  // planes × bits = 8 with a scanline of 2 × 2 bytes: taken as one plane of
  // 8-bit indices, the first 4 bytes of each scanline.
  PcxHeader h = Header(4, 2, 0, 3, 0, 1);
  h.bytesPerLine = 2;
  Image image;
  // The data bytes are below 0xC0 and so decode as literals, four to a row. The second row
  // starting with 5 shows that a scanline was counted as planes × bytes per line and not as 2
  // bytes.
  ASSERT_EQ(
      LoadImageFile(Put(MakePcx(h, {1, 2, 3, 4, 5, 6, 7, 8}, PaletteTrailer(0x0C))).c_str(), image),
      Converted);
  EXPECT_EQ(Bytes(image.Row(1), image.Row(1) + 4), (Bytes{5, 6, 7, 8}));
}

// ---- The 2 to 16-colour kinds, and raw scanlines ----------------------------

// Header colour i: distinct in every channel.
Bytes HeaderPalette() {
  Bytes palette;
  // The last colour, i = 15, is 241, 15, 75, so the values stay within a byte and no entry equals
  // another.
  for (int i = 0; i < 16; ++i) {
    palette.push_back(static_cast<std::uint8_t>(16 * i + 1));
    palette.push_back(static_cast<std::uint8_t>(255 - 16 * i));
    palette.push_back(static_cast<std::uint8_t>(5 * i));
  }
  return palette;
}

// The lines hold the stored bytes before any encoding, padding included, and the indices hold what
// each pixel should become. The same pair serves the run-length and the raw variant.
struct IndexedCase {
  const char* name;
  std::uint8_t bits;
  std::uint8_t planes;
  std::uint16_t width;
  std::uint16_t bytesPerLine;
  std::vector<Bytes> lines;    // each decoded scanline, planes one after another
  std::vector<Bytes> indices;  // the Image rows
};

void PrintTo(const IndexedCase& c, std::ostream* os) { *os << c.name; }

// Every kind run-length coded and raw (encoding 0).
class PcxIndexedRead : public PcxReadTest,
                       public ::testing::WithParamInterface<std::tuple<IndexedCase, bool>> {};

// No palette trailer is written here, so the colours can only come from the 16 entries of the
// header.
TEST_P(PcxIndexedRead, IndicesAndHeaderColours) {
  const auto& [c, raw] = GetParam();
  Bytes data;
  for (const Bytes& line : c.lines) data.insert(data.end(), line.begin(), line.end());
  PcxHeader h = Header(c.bits, c.planes, 0, static_cast<std::uint16_t>(c.width - 1), 0,
                       static_cast<std::uint16_t>(c.lines.size() - 1));
  h.bytesPerLine = c.bytesPerLine;
  h.palette16 = HeaderPalette();
  // The encoding byte and the form of the data have to change together: raw data under encoding 1
  // would have its bytes at or above 0xC0 taken as run markers.
  h.encoding = raw ? 0 : 1;
  Image image;
  ASSERT_EQ(LoadImageFile(Put(MakePcx(h, raw ? data : EncodeAsRuns(data))).c_str(), image),
            Converted);
  ASSERT_EQ(image.Width(), c.width);
  ASSERT_EQ(image.Height(), static_cast<int>(c.indices.size()));
  ASSERT_EQ(image.Depth(), 8u);
  // Bits and planes multiply into the bits of an index, so four planes of one bit give 16 colours
  // and one plane of two bits gives 4. The image is 8 bits deep in each case, and only the colour
  // count tells the kinds apart.
  const int colours = 1 << (c.bits * c.planes);
  ASSERT_EQ(image.ColorCount(), colours);
  for (int y = 0; y < image.Height(); ++y)
    EXPECT_EQ(Bytes(image.Row(y), image.Row(y) + c.width), c.indices[y]) << "row " << y;
  const Bytes palette = HeaderPalette();
  for (int i = 0; i < colours; ++i) {
    const PaletteEntry& e = image.Palette()[i];
    // Entry i starts at byte 3 × i of the header colours, as red, green and blue.
    const auto at = palette.begin() + 3 * i;
    EXPECT_EQ(Bytes({e.red, e.green, e.blue}), Bytes(at, at + 3)) << "colour " << i;
  }
}

// Combining six layouts with both encodings makes twelve tests. In "OneBit" the byte 10110001
// gives the first eight pixels and the top two bits of the next byte give pixels 8 and 9. In
// "TwoBitPlanes" pixel 1 has a 0 in plane 0 and a 1 in plane 1, so its index is 2; pixel 8 takes
// the top bits of the second byte of each plane, 1 and 0, for an index of 1.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PcxIndexedRead,
    ::testing::Combine(
        ::testing::Values(
            // The first pixel in the high bits; bytes at and above 0xC0 are data.
            IndexedCase{"OneBit", 1, 1, 10, 2, {{0b10110001, 0b01000000}, {0xFF, 0xC0}},
                        {{1, 0, 1, 1, 0, 0, 0, 1, 0, 1}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}}},
            IndexedCase{"TwoBitsPacked", 2, 1, 5, 2, {{0b00011011, 0b11000000}, {0b11100100, 0x40}},
                        {{0, 1, 2, 3, 3}, {3, 2, 1, 0, 1}}},
            // Bytes per line past what the width needs: the rest is padding.
            IndexedCase{"FourBitsPacked", 4, 1, 5, 4,
                        {{0x01, 0x23, 0x4F, 0xEE}, {0xFE, 0xDC, 0xBA, 0x99}},
                        {{0, 1, 2, 3, 4}, {15, 14, 13, 12, 11}}},
            // Plane p holds bit p of each index; pixels 8 on are in byte 1.
            IndexedCase{"TwoBitPlanes", 1, 2, 9, 2,
                        {{0b10101010, 0b10000000, 0b11001100, 0b00000000},
                         {0b01010101, 0b01111111, 0b00110011, 0b11111111}},
                        {{3, 2, 1, 0, 3, 2, 1, 0, 1}, {0, 1, 2, 3, 0, 1, 2, 3, 2}}},
            IndexedCase{"ThreeBitPlanes", 1, 3, 8, 2,
                        {{0b01010101, 0xE1, 0b00110011, 0xE2, 0b00001111, 0xE3},
                         {0b10101010, 0, 0b11001100, 0, 0b11110000, 0}},
                        {{0, 1, 2, 3, 4, 5, 6, 7}, {7, 6, 5, 4, 3, 2, 1, 0}}},
            IndexedCase{"FourBitPlanes", 1, 4, 16, 2,
                        {{0x55, 0x55, 0x33, 0x33, 0x0F, 0x0F, 0x00, 0xFF},
                         {0xAA, 0xAA, 0xCC, 0xCC, 0xF0, 0xF0, 0xFF, 0x00}},
                        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                         {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}}}),
        ::testing::Bool()),
    [](const auto& info) {
      // The encoding has to be part of the name, because GoogleTest needs unique names and each
      // layout occurs twice.
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Raw" : "Runs");
    });

// A two-colour file whose header gives no two colours (Pillow writes zeros)
// is black and white; one that gives two keeps them.
TEST_F(PcxReadTest, TwoColourFilesWithoutColoursAreBlackAndWhite) {
  struct Case {
    const char* name;
    Bytes palette16;
    Bytes first, second;  // the colours of index 0 and 1
  };
  // Only the first two header colours count. The middle case has them equal, and the stray 1 that
  // begins a third colour must not make the header look filled in. In the last case a difference
  // of one in blue is enough for the header colours to be kept.
  for (const Case& c : {Case{"zero", Bytes(48, 0), {0, 0, 0}, {255, 255, 255}},
                        Case{"one colour", {9, 8, 7, 9, 8, 7, 1}, {0, 0, 0}, {255, 255, 255}},
                        Case{"two colours", {9, 8, 7, 9, 8, 6}, {9, 8, 7}, {9, 8, 6}}}) {
    SCOPED_TRACE(c.name);
    PcxHeader h = Header(1, 1, 0, 7, 0, 1);
    h.bytesPerLine = 2;
    h.palette16 = c.palette16;
    Image image;
    // 0x0F is four zero bits and then four ones, so each row shows both indices; the zero after it
    // is the pad byte.
    ASSERT_EQ(LoadImageFile(Put(MakePcx(h, {0x0F, 0, 0x0F, 0})).c_str(), image), Converted);
    ASSERT_EQ(image.ColorCount(), 2);
    EXPECT_EQ(Bytes(image.Row(1), image.Row(1) + 8), (Bytes{0, 0, 0, 0, 1, 1, 1, 1}));
    const PaletteEntry* p = image.Palette();
    EXPECT_EQ(Bytes({p[0].red, p[0].green, p[0].blue}), c.first);
    EXPECT_EQ(Bytes({p[1].red, p[1].green, p[1].blue}), c.second);
  }
}

// Encoding 0 stores the scanlines as they are: bytes at and above 0xC0 are
// pixels, not run markers, in the 8-bit and 24-bit kinds too.
TEST_F(PcxReadTest, RawScanlinesAreReadAsTheyAre) {
  // Three pixels and one pad byte per row. Read as run-length code, the leading 0xC3 0xFF would
  // become three bytes of 0xFF, so the expected first row can only come from raw reading.
  PcxHeader h8 = Header(8, 1, 0, 2, 0, 1);
  h8.bytesPerLine = 4;
  h8.encoding = 0;
  Image gray;
  ASSERT_EQ(LoadImageFile(Put(MakePcx(h8, {0xC3, 0xFF, 0x01, 0xEE, 0xC0, 0xC1, 0xC2, 0xEE},
                                      PaletteTrailer(0x0C)))
                              .c_str(),
                          gray),
            Converted);
  EXPECT_EQ(Bytes(gray.Row(0), gray.Row(0) + 3), (Bytes{0xC3, 0xFF, 0x01}));
  EXPECT_EQ(Bytes(gray.Row(1), gray.Row(1) + 3), (Bytes{0xC0, 0xC1, 0xC2}));
  // The palette at the end of the file is still found when the scanlines are raw.
  EXPECT_EQ(gray.Palette()[0xC3].green, 255 - 0xC3);

  PcxHeader h24 = Header(8, 3, 0, 2, 0, 1);
  h24.bytesPerLine = 4;
  h24.encoding = 0;
  Bytes rows;
  // The values run from 0xC0 to 0xE6, so no byte of the data could pass for a literal in
  // run-length code. Planes lie 16 apart and rows 4 apart, which makes a mixed-up plane or row
  // visible.
  for (int y = 0; y < 2; ++y)
    for (int plane = 0; plane < 3; ++plane) {
      for (int x = 0; x < 3; ++x)
        rows.push_back(static_cast<std::uint8_t>(0xC0 + 16 * plane + 4 * y + x));
      rows.push_back(0xEE);
    }
  Image rgb;
  ASSERT_EQ(LoadImageFile(Put(MakePcx(h24, rows)).c_str(), rgb), Converted);
  EXPECT_TRUE(test::Matches24(rgb, 3, 2, [](int x, int y) {
    const int v = 4 * y + x;
    return Rgb{static_cast<std::uint8_t>(0xC0 + v), static_cast<std::uint8_t>(0xD0 + v),
               static_cast<std::uint8_t>(0xE0 + v)};
  }));
}

Bytes Raw24(std::uint16_t width, std::uint16_t height, std::size_t keptBytes) {
  PcxHeader h = Header(8, 3, 0, static_cast<std::uint16_t>(width - 1), 0,
                       static_cast<std::uint16_t>(height - 1));
  h.bytesPerLine = width;
  h.encoding = 0;
  // The leading size_t makes the product be computed in that type and not in int. The full picture
  // is built first and then cut, so the header goes on claiming rows that the data no longer
  // holds. A scanline has no pad here, since bytes per line equals the width.
  Bytes rows(std::size_t{3} * width * height, 0xC7);
  rows.resize(keptBytes);
  return MakePcx(h, rows);
}

// A file that ends before its last row fails as a truncated file, whether
// its data is run-length coded or raw; never a picture completed from
// nothing (a raw file cut to 90 % once "converted" as run-length data).
TEST_F(PcxReadTest, FilesEndingEarlyAreTruncated) {
  // Sixteen pixels in four planes of two bytes make 8 bytes per row and 32 for the four rows, so
  // the 31 bytes used below are a single byte short.
  PcxHeader planes4 = Header(1, 4, 0, 15, 0, 3);
  planes4.bytesPerLine = 2;
  PcxHeader planes4Raw = planes4;
  planes4Raw.encoding = 0;
  // A complete 20 × 10 picture takes 600 bytes. Cutting at 540 falls exactly on the end of row 9
  // of 10, so a reader that only noticed rows broken off in the middle would miss it; 599 breaks
  // the last row itself.
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"raw 24-bit cut to 90 %", Raw24(20, 10, 540)},
      {"raw 24-bit one byte short", Raw24(20, 10, 599)},
      {"raw four planes", MakePcx(planes4Raw, Repeat(0x11, 31))},
      {"run-length four planes", MakePcx(planes4, EncodeAsRuns(Repeat(0x11, 31)))},
      {"run-length 24-bit", Truncated24()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A report is opened for each file and taken after the load, so the cause checked is the one
    // from this file.
    BeginReport();
    test::ExpectUnreadable(dir, "cut.pcx", c.file, c.name);
    EXPECT_EQ(TakeReport().cause, FailureCause::SourceTruncated);
  }
  // The complete raw file reads.
  Image image;
  // The same builder with nothing cut off reads well, so the failures above come from the missing
  // bytes and not from the layout. Byte 59 of row 9 is the very last one.
  ASSERT_EQ(LoadImageFile(Put(Raw24(20, 10, 600)).c_str(), image), Converted);
  EXPECT_EQ(image.Row(9)[59], 0xC7);
}

// ---- Writer -------------------------------------------------------------------

class PcxWriteTest : public ScratchTest {};

TEST_F(PcxWriteTest, ThreeByTwoFileIsByteExact) {
  // Distinct values below 0xC0 and above 0 encode as literals, so the data
  // equals the raw scanlines with their zero pads at 3, 7 and 11.
  Image image;
  test::Make24(image, 3, 2, [](int x, int y) {
    return Rgb{static_cast<std::uint8_t>(1 + x + 10 * y),
               static_cast<std::uint8_t>(31 + x + 10 * y),
               static_cast<std::uint8_t>(61 + x + 10 * y)};
  });
  const std::string path = dir.File("out.pcx");
  PcxCodec writer;
  ASSERT_EQ(writer.OpenWrite(path, &image, 24), 1);
  ASSERT_EQ(writer.WriteImage(), 1);

  // The whole header is compared, so fields not set here must be written as zeros. The bounds are
  // the last column and row, 2 and 1, and the three bytes per plane are rounded up to an even 4.
  Bytes header(128, 0);
  header[0] = 10;
  header[1] = 5;
  header[2] = 1;
  header[3] = 8;
  PutU16LE(&header[8], 2);
  PutU16LE(&header[10], 1);
  PutU16LE(&header[12], 300);
  PutU16LE(&header[14], 300);
  header[65] = 3;
  PutU16LE(&header[66], 4);
  PutU16LE(&header[70], 800);
  PutU16LE(&header[72], 600);
  // Each line is one scanline: red, green and blue planes of three values and a pad. The second
  // row is the first plus 10, with the pads still zero.
  const Bytes data = {1,  2,  3,  0, 31, 32, 33, 0, 61, 62, 63, 0,
                      11, 12, 13, 0, 41, 42, 43, 0, 71, 72, 73, 0};
  EXPECT_EQ(ReadFile(path), Concat({header, data}));
}

TEST_F(PcxWriteTest, OnePixelIsWrittenThoughNotReadable) {
  Image image;
  test::Make24(image, 1, 1, [](int, int) { return Rgb{0xC7, 0x01, 0xFF}; });
  const std::string path = dir.File("dot.pcx");
  PcxCodec writer;
  ASSERT_EQ(writer.OpenWrite(path, &image, 24), 1);
  ASSERT_EQ(writer.WriteImage(), 1);
  const Bytes file = ReadFile(path);
  ASSERT_EQ(file.size(), 128u + 8u);
  EXPECT_EQ(file[66], 2) << "bytes per line rounded up to even";
  // The raw scanline is C7 00 01 00 FF 00. The two bytes at or above 0xC0 each need a marker in
  // front, so six bytes become eight, and the pads stay literal zeros.
  EXPECT_EQ(Bytes(file.begin() + 128, file.end()),
            (Bytes{0xC1, 0xC7, 0x00, 0x01, 0x00, 0xC1, 0xFF, 0x00}));
  // Xmin = Xmax: the reader refuses one-pixel-wide files.
  PcxCodec reader;
  Image back;
  EXPECT_EQ(reader.OpenRead(SourceFile(path), &back), 0);
}

// Had the encoder gone on over the end of the row, the twelve equal bytes would have come out as
// one run, 0xCC 0xFF, in place of two runs of six.
TEST_F(PcxWriteTest, RunsCrossPlanesButNotScanlines) {
  // A 2 × 2 white image: 3 planes × 2 bytes of 0xFF per scanline, one run of
  // 6 each (no pad: the width is even).
  Image image;
  test::Make24(image, 2, 2, [](int, int) { return Rgb{0xFF, 0xFF, 0xFF}; });
  const std::string path = dir.File("white.pcx");
  PcxCodec writer;
  ASSERT_EQ(writer.OpenWrite(path, &image, 24), 1);
  ASSERT_EQ(writer.WriteImage(), 1);
  const Bytes file = ReadFile(path);
  ASSERT_EQ(file.size(), 128u + 4u);
  EXPECT_EQ(Bytes(file.begin() + 128, file.end()), (Bytes{0xC6, 0xFF, 0xC6, 0xFF}));
}

// The pixel function serves twice, to make the source BMP and to check the loaded result, so a
// case needs no stored picture.
struct RoundTripCase {
  const char* name;
  int width, height;
  test::PixelFn fn;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class PcxRoundTrip : public ScratchTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(PcxRoundTrip, ConvertThenLoadGivesSourcePixels) {
  const RoundTripCase& c = GetParam();
  const std::string bmp = dir.File("src.bmp"), pcx = dir.File("dst.pcx");
  WriteFile(bmp, test::MakeBmp(c.width, c.height, c.fn));
  // The path goes through the public entry points: BMP file to PCX file, then the loader, which
  // has to recognise the PCX by itself.
  ASSERT_EQ(ConvertToPcx(bmp.c_str(), pcx.c_str()), Converted);
  Image image;
  ASSERT_EQ(LoadImageFile(pcx.c_str(), image), Converted);
  EXPECT_TRUE(test::Matches24(image, c.width, c.height, c.fn));
}

// The sizes cover rows with and without a pad byte. The 300-pixel case has runs longer than a
// marker can count: a plane of 300 equal bytes takes four runs of 63 and one of 48. Two by two is
// the smallest picture that the reader accepts.
INSTANTIATE_TEST_SUITE_P(
    Cases, PcxRoundTrip,
    ::testing::Values(
        RoundTripCase{"OddWidthGradient", 37, 19, test::Gradient},
        RoundTripCase{"EvenWidthGradient", 64, 9, test::Gradient},
        RoundTripCase{"LongRunsOfHighBytes", 300, 5,
                      [](int x, int) {
                        // Green changes from 0xC0 to 0x3F halfway, so a run has to stop inside a
                        // plane, between a value that needs a marker and one just outside the
                        // marker range.
                        return Rgb{0xFF, static_cast<std::uint8_t>(x < 150 ? 0xC0 : 0x3F), 0x00};
                      }},
        RoundTripCase{
            "TwoByTwo", 2, 2,
            [](int x, int y) {
              return Rgb{0xC7, static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(0xFF - y)};
            }}),
    [](const auto& info) { return info.param.name; });

TEST_F(PcxWriteTest, ConvertsEightBitSourceToTrueColour) {
  const std::string src = dir.File("in.pcx"), dst = dir.File("out.pcx");
  // The source is an indexed file with pads of its own, width 5 in lines of 6. The writer takes
  // 24-bit images only, so the indices must be turned into their palette colours before they reach
  // it.
  WriteFile(src, MakePcx8(5, 3, 6));
  ASSERT_EQ(ConvertToPcx(src.c_str(), dst.c_str()), Converted);
  Image image;
  ASSERT_EQ(LoadImageFile(dst.c_str(), image), Converted);
  EXPECT_TRUE(test::Matches24(image, 5, 3, [](int x, int y) {
    // The largest index is 4 + 32 = 36, and 36 × 7 = 252 still fits a byte, so the blue values do
    // not wrap here.
    const int i = x + 16 * y;
    return Rgb{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
               static_cast<std::uint8_t>(i * 7)};
  }));
}

TEST_F(PcxWriteTest, EntryPointStatuses) {
  const std::string bmp = dir.File("src.bmp"), pcx = dir.File("dst.pcx");
  WriteFile(bmp, test::MakeBmp(4, 4));
  EXPECT_EQ(ConvertToPcx(nullptr, pcx.c_str()), BadArgument);
  EXPECT_EQ(ConvertToPcx(bmp.c_str(), nullptr), BadArgument);
  // A source that cannot be found is reported before the target is touched, which is why no target
  // file may exist afterwards.
  EXPECT_EQ(ConvertToPcx(dir.File("missing.bmp").c_str(), pcx.c_str()), SourceNotFound);
  EXPECT_FALSE(test::Exists(pcx));
  // The source is good in this call, so the status can only come from the target, whose folder
  // does not exist.
  EXPECT_EQ(ConvertToPcx(bmp.c_str(), dir.File("no/such/folder/x.pcx").c_str()), WriteFailed);
}

TEST_F(PcxWriteTest, OpenWriteRefusesWhatThePcxHeaderCannotHold) {
  // Each refused image breaks one limit. At width 65535 the even line length would be 65536,
  // beyond a 16-bit field; at height 65537 the last row number is 65536, beyond it too. Width
  // 65534 is even already and is the widest that fits. The gray image fails by its depth of 8.
  Image gray, wide, tall, fine;
  ASSERT_EQ(gray.Create(4, 4, 8, 0), 1);
  ASSERT_EQ(wide.Create(65535, 1, 24, 0), 1);  // Xmax fits, the even bytes per line does not
  ASSERT_EQ(tall.Create(1, 65537, 24, 0), 1);
  ASSERT_EQ(fine.Create(65534, 1, 24, 0), 1);
  // The same fine image stands in two cases, refused at a requested depth of 8 and accepted at 24,
  // so the depth argument is checked apart from the image.
  struct Case {
    Image* image;
    std::uint32_t depth;
    int expected;
  } cases[] = {{nullptr, 24, 0}, {&gray, 24, 0}, {&fine, 8, 0},
               {&wide, 24, 0},   {&tall, 24, 0}, {&fine, 24, 1}};
  for (const Case& c : cases) {
    const std::string path = dir.File("out.pcx");
    PcxCodec writer;
    EXPECT_EQ(writer.OpenWrite(path, c.image, c.depth), c.expected);
    EXPECT_TRUE(test::Exists(path)) << "a refused open leaves its empty file";
    if (c.expected == 1) {
      ASSERT_EQ(writer.WriteImage(), 1);
      // Bytes per line is 65534, or 0xFFFE, stored with the low byte first.
      EXPECT_EQ(ReadFile(path)[66], 0xFE);
      EXPECT_EQ(ReadFile(path)[67], 0xFF);
    } else {
      // After a refused open the writer must not write a partial file: the call fails and the file
      // keeps its length of zero.
      EXPECT_EQ(writer.WriteImage(), 0);
      EXPECT_TRUE(ReadFile(path).empty());
    }
  }
}

}  // namespace
}  // namespace pixmill
