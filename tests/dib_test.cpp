/*
 * Checks the reading of Windows and OS/2 bitmaps at three depths: the run-length decoder alone,
 * the header parser alone, then whole files through LoadImageFile. The first two are tables of
 * cases fed to a parameterized test. The header cases and the whole files share one set of
 * builders: an Info is adjusted by small helpers, InfoHeader turns it into bytes, and
 * WithFileHeader puts the 14-byte file header before it and the palette, masks and pixels after
 * it. Headerless cases leave that last step out. Damaged files are then checked for the cause they
 * report and, where stated, for being refused before a picture is made.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "codecs/dib.h"
#include "codecs/loader.h"
#include "engine/byte_reader.h"
#include "engine/report.h"
#include "support/test_support.h"

namespace pixmill {
namespace {

using test::Bytes;
using test::ScratchTest;

// ---- Run-length decoding ------------------------------------------------------

struct RleCase {
  const char* name;
  std::uint32_t bits;
  std::uint32_t width, rows;
  bool bottomUp;
  Bytes encoded;
  // What DecodeRle must return. True does not mean that the picture was filled: an early
  // end-of-bitmap code or a delta past the last row counts as complete and leaves gaps. False
  // means the data ran out first.
  bool complete;
  Bytes indices;  // rows × width, top row first; 0xEE where nothing was written
};

// GoogleTest finds this overload by argument type, so it has to stay in the namespace of RleCase.
// Without it a failing case would be shown as a dump of the struct's raw bytes.
void PrintTo(const RleCase& c, std::ostream* os) { *os << c.name; }

class DibRle : public ::testing::TestWithParam<RleCase> {};

TEST_P(DibRle, DecodesIntoExactlyThePicture) {
  const RleCase& c = GetParam();
  // One byte per pixel for four-bit data too, with no row padding. The fill tells a skipped pixel
  // from one written as 0, so a case can't use 0xEE as a real index.
  Bytes out(c.width * c.rows, 0xEE);  // exactly the picture: any overrun shows
  const Bytes encoded = c.encoded;    // its own buffer, sized exactly
  EXPECT_EQ(dib::DecodeRle(encoded.data(), encoded.size(), c.bits, c.width, c.rows, c.bottomUp,
                           out.data()),
            c.complete);
  // Compared after a failed decode as well, so the table also fixes which pixels are written
  // before the data gives out.
  EXPECT_EQ(out, c.indices);
}

// Must equal the fill value in the test body above, which spells it out again.
constexpr std::uint8_t E = 0xEE;

// Codes come in pairs of count and value; a count of 0 introduces end of row (0), end of bitmap
// (1), a delta (2) or a literal group (3 and up). In Rle8DeltaSkipsRightAndDown, 1 1 writes index
// 1 at column 0, the delta 2 1 moves from column 1 to column 3 of the next row, and 1 2 lands at 1
// × 4 + 3 = 7. A run never wraps: 200 fours in a row of three write three, and the next row starts
// after the end-of-row code. A literal group longer than the data writes nothing.
INSTANTIATE_TEST_SUITE_P(
    Codes, DibRle,
    ::testing::Values(
        // Bottom-up: the first row decoded is the picture's last.
        RleCase{"Rle8RunsBottomUp", 8, 3, 2, true, {3, 7, 0, 0, 2, 9, 1, 5, 0, 1}, true,
                {9, 9, 5, 7, 7, 7}},
        RleCase{"Rle8TopDown", 8, 3, 2, false, {3, 7, 0, 0, 3, 9, 0, 1}, true, {7, 7, 7, 9, 9, 9}},
        RleCase{"Rle8RunCutAtTheRowEnd", 8, 3, 2, false, {200, 4, 0, 0, 1, 6, 0, 1}, true,
                {4, 4, 4, 6, E, E}},
        // A literal group of three is padded to four bytes.
        RleCase{"Rle8LiteralGroupPadded", 8, 4, 1, false, {0, 3, 1, 2, 3, 0, 1, 8, 0, 1}, true,
                {1, 2, 3, 8}},
        RleCase{"Rle8LiteralGroupCutAtTheRowEnd", 8, 2, 2, false, {0, 4, 1, 2, 3, 4, 0, 0, 2, 5, 0, 1},
                true, {1, 2, 5, 5}},
        RleCase{"Rle8DeltaSkipsRightAndDown", 8, 4, 3, false, {1, 1, 0, 2, 2, 1, 1, 2, 0, 1}, true,
                {1, E, E, E, E, E, E, 2, E, E, E, E}},
        RleCase{"Rle8DeltaPastTheLastRowEnds", 8, 2, 2, false, {1, 3, 0, 2, 0, 9, 1, 4}, true,
                {3, E, E, E}},
        RleCase{"Rle8EndOfBitmapEarly", 8, 2, 2, false, {2, 3, 0, 1}, true, {3, 3, E, E}},
        RleCase{"Rle8LastRowWithoutEndCode", 8, 2, 2, false, {2, 3, 0, 0, 2, 4, 0, 0}, true,
                {3, 3, 4, 4}},
        RleCase{"Rle8DataEndsInARow", 8, 2, 2, false, {2, 3, 0, 0, 1}, false, {3, 3, E, E}},
        RleCase{"Rle8DataEndsWithTheLastPixel", 8, 2, 2, false, {2, 3, 0, 0, 2, 4}, true,
                {3, 3, 4, 4}},
        RleCase{"Rle8DataEndsOnePixelShort", 8, 2, 2, false, {2, 3, 0, 0, 1, 4}, false,
                {3, 3, 4, E}},
        RleCase{"Rle8LiteralGroupPastTheData", 8, 4, 1, false, {0, 4, 1, 2}, false, {E, E, E, E}},
        RleCase{"Rle8DeltaCutShort", 8, 2, 2, false, {0, 2, 1}, false, {E, E, E, E}},
        // RLE4: runs alternate the two nibbles, groups hold two a byte.
        RleCase{"Rle4RunAlternatesNibbles", 4, 5, 1, false, {5, 0x12, 0, 1}, true, {1, 2, 1, 2, 1}},
        RleCase{"Rle4LiteralGroupOddCount", 4, 4, 1, false, {0, 3, 0x34, 0x50, 1, 0x70, 0, 1},
                true, {3, 4, 5, 7}},
        RleCase{"Rle4RunCutAtTheRowEnd", 4, 3, 2, false, {9, 0xAB, 0, 0, 3, 0xC0, 0, 1}, true,
                {0xA, 0xB, 0xA, 0xC, 0, 0xC}}));

// ---- Headers --------------------------------------------------------------------

Bytes Le32(std::uint32_t v) {
  Bytes b(4);
  PutU32LE(b.data(), v);
  return b;
}

Bytes Le16(std::uint16_t v) {
  Bytes b(2);
  PutU16LE(b.data(), v);
  return b;
}

// The two arguments must be different vectors: inserting a vector's own range into itself is
// undefined.
void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// The defaults describe an uncompressed 2 × 2 picture of eight bits behind a 40-byte header; cases
// change only what they are about.
struct Info {
  // Written into the header and also its real length in bytes. 12 selects the short layout with
  // 16-bit width and height.
  std::uint32_t size = 40;
  std::int32_t width = 2;
  // Negative for rows stored top-down, as in a height of -2 for two rows.
  std::int32_t height = 2;
  std::uint16_t planes = 1;
  std::uint16_t bits = 8;
  std::uint32_t compression = 0;
  // 0 asks for the full table of the depth, so eight bits then mean 256 entries.
  std::uint32_t colorsUsed = 0;
  // These reach the file only when `size` is above 40. With a 40-byte header the masks belong in
  // the bytes that follow it.
  std::uint32_t masks[3] = {};
};

// An information header of `size` bytes (the V4/V5 fields beyond the masks
// are zero).
Bytes InfoHeader(const Info& i) {
  Bytes h;
  Append(h, Le32(i.size));
  // The 12-byte header ends after the bit depth: it has no compression, colour count or masks, so
  // those fields of Info are ignored here.
  if (i.size == 12) {
    Append(h, Le16(static_cast<std::uint16_t>(i.width)));
    Append(h, Le16(static_cast<std::uint16_t>(i.height)));
    Append(h, Le16(i.planes));
    Append(h, Le16(i.bits));
    return h;
  }
  Append(h, Le32(static_cast<std::uint32_t>(i.width)));
  // The cast keeps the bit pattern, so a height of -2 is stored as 0xFFFFFFFE and reads back as
  // negative.
  Append(h, Le32(static_cast<std::uint32_t>(i.height)));
  Append(h, Le16(i.planes));
  Append(h, Le16(i.bits));
  Append(h, Le32(i.compression));
  // Image size and the two resolutions, left at zero.
  for (int k = 0; k < 3; ++k) Append(h, Le32(0));
  Append(h, Le32(i.colorsUsed));
  Append(h, Le32(0));
  for (std::uint32_t m : i.masks) Append(h, Le32(m));
  // Works in both directions. The vector holds 52 bytes by now, 40 of fields and 12 of masks: a
  // size of 16 cuts it after the bit depth, 40 drops the masks, and 124 adds 72 zero bytes.
  h.resize(i.size, 0);
  return h;
}

// File header + information header + `rest` (masks, palette, pixels); the
// pixel offset `pixelsAt` bytes into `rest`.
Bytes WithFileHeader(const Bytes& info, const Bytes& rest, std::size_t pixelsAt) {
  Bytes f = {'B', 'M'};
  Append(f, Le32(static_cast<std::uint32_t>(14 + info.size() + rest.size())));
  Append(f, Le32(0));
  // The stored offset counts from the start of the file: a 40-byte header and a palette of 1024
  // bytes give 14 + 40 + 1024 = 1078. It isn't checked against `rest`, so a case can point it at
  // the very end of the file.
  Append(f, Le32(static_cast<std::uint32_t>(14 + info.size() + pixelsAt)));
  Append(f, info);
  Append(f, rest);
  return f;
}

struct HeaderCase {
  const char* name;
  Bytes file;
  dib::HeaderVerdict verdict;
  // This and the offset are compared only for accepted files, so refused cases leave them out. It
  // stays 0 for pictures without a palette.
  std::uint32_t paletteCount = 0;
  std::uint64_t pixelOffset = 0;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class DibHeaders : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(DibHeaders, AcceptOnlySoundLayouts) {
  const HeaderCase& c = GetParam();
  dib::Layout layout;
  const Bytes file = c.file;
  // Asserted, not expected, because the layout is worth comparing only when the verdict is the
  // right one.
  ASSERT_EQ(dib::ParseHeaders(file.data(), file.size(), file.size(), layout), c.verdict);
  if (c.verdict != dib::HeaderVerdict::Accepted) return;
  EXPECT_EQ(layout.paletteCount, c.paletteCount);
  EXPECT_EQ(layout.pixelOffset, c.pixelOffset);
}

Bytes Padding(std::size_t n) { return Bytes(n, 0); }

// The helpers from here on take an Info by value and return the changed copy, so they nest:
// Using(With(8), 3) is an eight-bit header that names three colours.
Info With(std::uint16_t bits, std::uint32_t compression = 0, std::uint32_t size = 40) {
  Info i;
  i.bits = bits;
  i.compression = compression;
  i.size = size;
  return i;
}

Info Masked(Info i, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  i.masks[0] = r;
  i.masks[1] = g;
  i.masks[2] = b;
  return i;
}

Info Sized(Info i, std::int32_t width, std::int32_t height) {
  i.width = width;
  i.height = height;
  return i;
}

Info Using(Info i, std::uint32_t colors) {
  i.colorsUsed = colors;
  return i;
}

Info Planes(Info i, std::uint16_t planes) {
  i.planes = planes;
  return i;
}

using V = dib::HeaderVerdict;

// Palette cases tie count and offset together: three colours of four bytes put the pixels at 14 +
// 40 + 12 = 66, while 300 colours at one bit fall back to the two that the depth allows.
// Compression 3 depends on the header: bit fields after 40 bytes, Huffman coding in the 64-byte
// OS/2 header. UnsupportedKind is for a bitmap recognised but not read, NotABitmap for fields that
// contradict each other or the file's length. The mask 0xA800 has gaps between its bits, and
// 0x1F0000 lies wholly above a 16-bit pixel.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DibHeaders,
    ::testing::Values(
        HeaderCase{"Palette8", WithFileHeader(InfoHeader(With(8)), Padding(1024 + 8), 1024),
                   V::Accepted, 256, 14 + 40 + 1024},
        HeaderCase{"ColoursUsedShortenThePalette",
                   WithFileHeader(InfoHeader(Using(With(8), 3)), Padding(12 + 8), 12), V::Accepted,
                   3, 14 + 40 + 12},
        HeaderCase{"ColoursUsedBeyondTheDepthAreIgnored",
                   WithFileHeader(InfoHeader(Using(With(1), 300)), Padding(8 + 8), 8), V::Accepted,
                   2, 14 + 40 + 8},
        HeaderCase{"Os2CoreHeaderHasThreeByteEntries",
                   WithFileHeader(InfoHeader(With(4, 0, 12)), Padding(48 + 4), 48), V::Accepted, 16,
                   14 + 12 + 48},
        HeaderCase{"Os2V2HeaderOfSixteenBytes",
                   WithFileHeader(InfoHeader(With(24, 0, 16)), Padding(16), 0), V::Accepted, 0,
                   14 + 16},
        HeaderCase{"Os2V2HuffmanIsNotRead",
                   WithFileHeader(InfoHeader(With(1, 3, 64)), Padding(16), 8), V::UnsupportedKind},
        HeaderCase{"EmbeddedJpegIsNotRead",
                   WithFileHeader(InfoHeader(With(0, 4)), Padding(16), 0), V::UnsupportedKind},
        HeaderCase{"BitFieldsAfterThe40ByteHeader",
                   WithFileHeader(InfoHeader(With(16, 3)),
                                  [] {
                                    // Red, green and blue masks, 12 bytes between header and
                                    // pixels, which is why the pixel offset is 12 into this block.
                                    Bytes m = Le32(0xF800);
                                    Append(m, Le32(0x07E0));
                                    Append(m, Le32(0x001F));
                                    Append(m, Padding(8));
                                    return m;
                                  }(),
                                  12),
                   V::Accepted, 0, 14 + 40 + 12},
        HeaderCase{"BitFieldsInsideTheV5Header",
                   WithFileHeader(InfoHeader(Masked(With(32, 3, 124), 0xFF, 0xFF00, 0xFF0000)),
                                  Padding(16), 0),
                   V::Accepted, 0, 14 + 124},
        HeaderCase{"BitFieldsAllZero",
                   WithFileHeader(InfoHeader(With(32, 3, 124)), Padding(16), 0), V::NotABitmap},
        HeaderCase{"BitFieldsScatteredMask",
                   WithFileHeader(InfoHeader(Masked(With(16, 3, 56), 0xA800, 0x7E0, 0x1F)),
                                  Padding(8), 0),
                   V::NotABitmap},
        HeaderCase{"BitFieldsWiderThan16Bits",
                   WithFileHeader(InfoHeader(Masked(With(16, 3, 56), 0x1F0000, 0x3E0, 0x1F)),
                                  Padding(8), 0),
                   V::NotABitmap},
        HeaderCase{"MasksCutOffByTheFileEnd", WithFileHeader(InfoHeader(With(16, 3)), Le32(0xF800), 0),
                   V::NotABitmap},
        HeaderCase{"PaletteCutOffByTheFileEnd",
                   WithFileHeader(InfoHeader(With(8)), Padding(100), 0), V::NotABitmap},
        HeaderCase{"NoPixelsAfterTheOffset",
                   WithFileHeader(InfoHeader(With(24)), Padding(0), 0), V::NotABitmap},
        HeaderCase{"Rle8NeedsEightBits", WithFileHeader(InfoHeader(With(4, 1)), Padding(80), 64),
                   V::NotABitmap},
        HeaderCase{"ZeroWidth", WithFileHeader(InfoHeader(Sized(With(24), 0, 2)), Padding(16), 0),
                   V::NotABitmap},
        HeaderCase{"ZeroHeight", WithFileHeader(InfoHeader(Sized(With(24), 2, 0)), Padding(16), 0),
                   V::NotABitmap},
        HeaderCase{"ThreeBitsIsNoDepth", WithFileHeader(InfoHeader(With(3)), Padding(64), 32),
                   V::NotABitmap},
        HeaderCase{"HeaderLongerThanTheFile",
                   [] {
                     Bytes f = WithFileHeader(InfoHeader(With(24)), Padding(8), 0);
                     // Offset 14 is the header's own size field. It is patched afterwards because
                     // InfoHeader would really produce 4000 bytes if asked for that size; here the
                     // file stays at 62.
                     PutU32LE(f.data() + 14, 4000);
                     return f;
                   }(),
                   V::NotABitmap},
        // Headerless: the palette and masks come right after the header.
        HeaderCase{"HeaderlessPalette4",
                   [] {
                     Bytes f = InfoHeader(With(4));
                     // Sixteen entries of four bytes, then half of the 8 bytes that two padded
                     // rows need. The headers are still accepted: missing pixel rows show up only
                     // when the file is loaded.
                     Append(f, Padding(64 + 4));
                     return f;
                   }(),
                   V::Accepted, 16, 40 + 64},
        HeaderCase{"HeaderlessBitFields",
                   [] {
                     Bytes f = InfoHeader(With(32, 3));
                     Append(f, Le32(0xFF0000));
                     Append(f, Le32(0xFF00));
                     Append(f, Le32(0xFF));
                     Append(f, Padding(16));
                     return f;
                   }(),
                   V::Accepted, 0, 40 + 12},
        HeaderCase{"HeaderlessNeedsOnePlane",
                   [] {
                     // With no signature in front, the header fields alone have to identify a
                     // bitmap, so a plane count other than 1 is refused.
                     Bytes f = InfoHeader(Planes(With(24), 3));
                     Append(f, Padding(16));
                     return f;
                   }(),
                   V::NotABitmap},
        HeaderCase{"HeaderlessNeedsAKnownHeaderSize",
                   [] {
                     Bytes f = InfoHeader(With(24, 0, 48));
                     Append(f, Padding(16));
                     return f;
                   }(),
                   V::NotABitmap},
        HeaderCase{"TooShortForAHeader", Bytes{'B', 'M', 0, 0}, V::NotABitmap}));

// ---- Whole files through the loader ---------------------------------------------

class DibFiles : public ScratchTest {
 protected:
  // Returns the path so that the call can sit inside LoadImageFile's argument; the temporary
  // string behind c_str() lives until that full expression ends.
  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = dir.File(name);
    test::WriteFile(path, bytes);
    return path;
  }
};

// Two-bit indices, which neither ImageMagick nor Pillow reads: four to a
// byte, high bits first, each row padded to four bytes.
TEST_F(DibFiles, TwoBitPaletteRows) {
  // Palette entries are stored blue, green, red, unused. The entry built from 30 is therefore blue
  // 30, green 31, red 32, which the checks on entry 2 rely on.
  Bytes rest;
  for (std::uint8_t v : {10, 20, 30, 40})
    Append(rest, {v, static_cast<std::uint8_t>(v + 1), static_cast<std::uint8_t>(v + 2), 0});
  // Bottom row first: 3 2 1 0 1, then 0 1 2 3 0.
  Append(rest, {0xE4, 0x40, 0, 0, 0x1B, 0x00, 0, 0});
  // Five pixels of two bits take two bytes, padded to four. 0xE4 is 11 10 01 00, so 3 2 1 0, and
  // the top two bits of 0x40 give the fifth pixel, 1.
  Info info = Sized(With(2), 5, 2);
  Image image;
  ASSERT_EQ(LoadImageFile(Write("two.bmp", WithFileHeader(InfoHeader(info), rest, 16)).c_str(),
                          image),
            Converted);
  ASSERT_EQ(image.Depth(), 8u);
  ASSERT_EQ(image.ColorCount(), 256);
  const Bytes top(image.Row(0), image.Row(0) + 5), bottom(image.Row(1), image.Row(1) + 5);
  EXPECT_EQ(top, (Bytes{0, 1, 2, 3, 0}));
  EXPECT_EQ(bottom, (Bytes{3, 2, 1, 0, 1}));
  EXPECT_EQ(image.Palette()[2].red, 32);
  EXPECT_EQ(image.Palette()[2].blue, 30);
  EXPECT_EQ(image.Palette()[4].red, 0) << "entries past the table are black";
}

// A 16-bit pixel's channels widened by repeating their bits: 5-bit 16 is
// 132, 6-bit 1 is 4; a 32-bit pixel's alpha byte is dropped.
TEST_F(DibFiles, ChannelsWidenByRepeatingTheirBits) {
  Bytes rest = Le32(0xF800);
  Append(rest, Le32(0x07E0));
  Append(rest, Le32(0x001F));
  // Red 16, green 1, blue 31. Widened, red is 16 × 8 + 16 / 4 = 132, green is 1 × 4 + 0 = 4, and
  // blue is 248 + 7 = 255.
  const std::uint16_t pixel = (16 << 11) | (1 << 5) | 31;
  Append(rest, Le16(pixel));
  // Fills the two-byte row up to four bytes.
  Append(rest, Padding(2));
  Image image;
  ASSERT_EQ(LoadImageFile(Write("565.bmp", WithFileHeader(InfoHeader(Sized(With(16, 3), 1, 1)),
                                                          rest, 12))
                              .c_str(),
                          image),
            Converted);
  ASSERT_EQ(image.Depth(), 24u);
  EXPECT_EQ(image.Row(0)[0], 132);
  EXPECT_EQ(image.Row(0)[1], 4);
  EXPECT_EQ(image.Row(0)[2], 255);

  // In the file this is 33 22 11 80: blue, green, red, alpha. The picture's rows hold red first,
  // hence 11 22 33 below.
  Bytes argb = Le32(0x80112233);
  Image wide;
  ASSERT_EQ(LoadImageFile(Write("argb.bmp", WithFileHeader(InfoHeader(Sized(With(32), 1, 1)), argb, 0))
                              .c_str(),
                          wide),
            Converted);
  EXPECT_EQ(Bytes(wide.Row(0), wide.Row(0) + 3), (Bytes{0x11, 0x22, 0x33}));
}

// The 24-bit reader keeps every file it took: a headerless 24-bit DIB,
// which it refuses, is read here; a bitmap with a file header still goes
// to BmpCodec.
TEST_F(DibFiles, HeaderlessTwentyFourBitsAndTopDownRows) {
  Bytes dibFile = InfoHeader(Sized(With(24), 1, -2));
  // Two rows of one pixel, three bytes and one of padding each. Stored blue first, 1 2 3 comes out
  // as 3 2 1.
  Append(dibFile, {1, 2, 3, 0, 4, 5, 6, 0});
  Image image;
  ASSERT_EQ(LoadImageFile(Write("clip.dib", dibFile).c_str(), image), Converted);
  EXPECT_EQ(Bytes(image.Row(0), image.Row(0) + 3), (Bytes{3, 2, 1})) << "top-down: first row on top";
  EXPECT_EQ(Bytes(image.Row(1), image.Row(1) + 3), (Bytes{6, 5, 4}));
}

struct DamagedCase {
  const char* name;
  Bytes file;
  FailureCause cause;
  bool beforeAPicture;  // refused before any pixel store is made
};

void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

// Takes the parameter through WithParamInterface because ScratchTest already brings in the
// GoogleTest base; TestWithParam would add a second one.
class DibDamaged : public ScratchTest, public ::testing::WithParamInterface<DamagedCase> {};

// A zeroed table of 256 four-byte entries, then two rows of two indices padded to four bytes:
// exactly the 8 pixel bytes a 2 × 2 picture needs.
Bytes Palette8x2x2() {
  Bytes rest = Padding(1024);
  Append(rest, {1, 2, 0, 0, 3, 4, 0, 0});
  return rest;
}

TEST_P(DibDamaged, FailsWithTheirCause) {
  const DamagedCase& c = GetParam();
  // Has to come before the load, and TakeReport after it, so that the cause compared is the one
  // from this file.
  BeginReport();
  test::ExpectUnreadable(dir, c.name, c.file, c.name,
                         c.beforeAPicture ? test::Refusal::BeforeAPicture : test::Refusal::AnyTime);
  EXPECT_EQ(TakeReport().cause, c.cause);
}

// Uncompressed rows have a length known from the headers, so a shortage is found before a picture
// is made: 30000 rows of four bytes need 120000 and 8 are there. Two rows of 1 << 30 bytes come to
// 2^31, one more than a signed 32-bit integer holds. Run-length data shows its shortage only while
// being decoded, so that case may fail at any time.
INSTANTIATE_TEST_SUITE_P(
    Files, DibDamaged,
    ::testing::Values(
        DamagedCase{"CutInTheRows",
                    [] {
                      Bytes f = WithFileHeader(InfoHeader(With(8)), Palette8x2x2(), 1024);
                      // Leaves 3 of the 8 pixel bytes. Header, palette and pixel offset remain
                      // valid, so the failure is a truncated picture and not an unknown file.
                      f.resize(f.size() - 5);
                      return f;
                    }(),
                    FailureCause::SourceTruncated, true},
        DamagedCase{"HeightClaimsMoreRows",
                    WithFileHeader(InfoHeader(Sized(With(8), 2, 30000)), Palette8x2x2(), 1024),
                    FailureCause::SourceTruncated, true},
        DamagedCase{"WidthClaimsMorePixels",
                    WithFileHeader(InfoHeader(Sized(With(8), 1 << 30, 2)), Palette8x2x2(), 1024),
                    FailureCause::SourceTruncated, true},
        DamagedCase{"RleEndsBeforeItsLastRow",
                    [] {
                      Bytes rest = Padding(1024);
                      // One full row and its end-of-row code, with neither a second row nor an
                      // end-of-bitmap code after it.
                      Append(rest, {2, 1, 0, 0});
                      return WithFileHeader(InfoHeader(With(8, 1)), rest, 1024);
                    }(),
                    FailureCause::SourceTruncated, false},
        // A mask whose bits are not one group has no level for its values:
        // no reader takes the file, which is named by its signature.
        DamagedCase{"ScatteredMask",
                    [] {
                      Bytes rest = Le32(0xA800);
                      Append(rest, Le32(0x07E0));
                      Append(rest, Le32(0x001F));
                      Append(rest, Padding(8));
                      return WithFileHeader(InfoHeader(With(16, 3)), rest, 12);
                    }(),
                    FailureCause::UnsupportedKind, true}));

// A file past 1 MiB is still offered to this reader: the Photo CD reader
// before it takes only files with its signature.
TEST_F(DibFiles, FilesPastOneMebibyteReachTheReader) {
  // The square has to stay above 1,048,576 bytes for the test to mean anything; 1100 gives
  // 1,210,000.
  const std::int32_t side = 1100;  // 1100 × 1100 8-bit rows: 1.2 MB of pixels
  Bytes rest = Padding(1024);
  // Red is the third byte of a four-byte entry, so entry 7 keeps it at 4 × 7 + 2 = 30.
  rest[4 * 7 + 2] = 0xAB;  // palette entry 7: red 0xAB
  Bytes pixels(static_cast<std::size_t>(side) * side, 7);  // 1100 is a multiple of 4: no padding
  Append(rest, pixels);
  Image image;
  ASSERT_EQ(LoadImageFile(Write("big.bmp", WithFileHeader(InfoHeader(Sized(With(8), side, side)),
                                                          rest, 1024))
                              .c_str(),
                          image),
            Converted);
  EXPECT_EQ(image.Width(), side);
  EXPECT_EQ(image.Row(side - 1)[side - 1], 7);
  EXPECT_EQ(image.Palette()[7].red, 0xAB);
}

// A tiny run-length file cannot ask for a huge picture: its end-of-bitmap
// code would leave it almost empty.
TEST_F(DibFiles, TinyRunLengthFileClaimingAHugePictureIsRefused) {
  Bytes rest = Padding(1024);
  // Just the end-of-bitmap code. The file is 14 + 40 + 1024 + 2 = 1080 bytes, yet claims 60000 ×
  // 60000 = 3.6 billion pixels, so the refusal has to come before memory is taken for them.
  Append(rest, {0, 1});
  test::ExpectUnreadable(dir, "huge-rle.bmp",
                         WithFileHeader(InfoHeader(Sized(With(8, 1), 60000, 60000)), rest, 1024),
                         "huge run-length canvas", test::Refusal::BeforeAPicture);
}

}  // namespace
}  // namespace pixmill
