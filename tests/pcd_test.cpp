/*
 * Builds image packs in memory, writes them to a scratch file and decodes them through PcdReader
 * directly or through the loader, comparing the pixels that come out. A pack is all zeros but for
 * its signature; a test paints single row pairs at the offset of one resolution, and since
 * unpainted pairs decode to a green of 0, 154, 0, reading from a wrong place shows up as a wrong
 * colour. ReadImage depends on a successful OpenRead, which picks the resolution, while the loader
 * takes the 768 × 512 one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "codecs/bmp.h"
#include "codecs/pcd.h"
#include "codecs/loader.h"
#include "engine/report.h"
#include "support/test_support.h"

namespace pixmill {
namespace {

using test::Bytes;
using test::ScratchTest;
using test::WriteFile;

constexpr std::size_t kMiB = 1'048'576;

// The index is the resolution number handed to OpenRead, and the offset is the file position of
// the first row pair of that resolution.
struct Layout {
  int index;
  int width, height;
  std::size_t offset;
};
// A picture takes width × height × 3 / 2 bytes, so the three areas do not overlap: the first ends
// at 0x2000 + 0x9000 = 0xB000, the second at 0xB800 + 0x24000 = 0x2F800, and the third at 0xC0000,
// which is within a pack of one MiB.
constexpr Layout kLayouts[] = {
    {0, 192, 128, 0x2000}, {1, 384, 256, 0xB800}, {2, 768, 512, 0x30000}};

// A synthetic image pack: zeros with the pack signature in its second
// sector (as much of it as `size` holds).
Bytes MakePack(std::size_t size = kMiB, bool signature = true) {
  // The buffer is first made large enough for the seven signature bytes at 0x800, so the copy
  // stays inside it, and only then cut to the size asked for. A size of 0x806 therefore keeps six
  // letters of the signature.
  Bytes pack(std::max<std::size_t>(size, 0x807), 0);
  if (signature) std::memcpy(&pack[0x800], "PCD_IPI", 7);
  pack.resize(size);
  return pack;
}

// Writes luminance and chrominance of one pixel of a row pair; x is even and
// both pixels x and x + 1 share the chroma.
void SetPair(Bytes& pack, const Layout& l, int pair, int x, std::uint8_t yFirst,
             std::uint8_t ySecond, std::uint8_t c1, std::uint8_t c2) {
  // A row pair fills 3 × width bytes: two rows of luminance, then half a row of the first chroma
  // value and half a row of the second. At width 192, pair 1 starts 576 bytes after the offset,
  // with its chroma halves at 384 and 480 bytes into the pair.
  const std::size_t base = l.offset + static_cast<std::size_t>(pair) * 3 * l.width;
  pack[base + x] = pack[base + x + 1] = yFirst;
  pack[base + l.width + x] = pack[base + l.width + x + 1] = ySecond;
  pack[base + 2 * l.width + x / 2] = c1;
  pack[base + 2 * l.width + l.width / 2 + x / 2] = c2;
}

// Chroma 156 and 137 is the neutral pair, giving equal red, green and blue, so the luminance alone
// sets the gray: 100 becomes 141, and 255 becomes white.
void SetWholePair(Bytes& pack, const Layout& l, int pair, std::uint8_t yFirst,
                  std::uint8_t ySecond) {
  for (int x = 0; x < l.width; x += 2) SetPair(pack, l, pair, x, yFirst, ySecond, 156, 137);
}

::testing::AssertionResult RowIs(const Image& image, int y, Rgb c) {
  for (int x = 0; x < image.Width(); ++x) {
    const std::uint8_t* p = image.Row(y) + 3 * x;
    if (p[0] != c.r || p[1] != c.g || p[2] != c.b)
      return ::testing::AssertionFailure() << "row " << y << " pixel " << x << " is " << int(p[0])
                                           << "," << int(p[1]) << "," << int(p[2]);
  }
  return ::testing::AssertionSuccess();
}

class PcdTest : public ScratchTest {
 protected:
  // The name is fixed, so each call replaces the file of the call before; a test has one pack on
  // disk at a time.
  std::string Put(const Bytes& bytes) {
    const std::string path = dir.File("image.pcd");
    WriteFile(path, bytes);
    return path;
  }
};

TEST_F(PcdTest, EachResolutionReadsItsSizeFromItsOffset) {
  constexpr Rgb kGray{141, 141, 141}, kWhite{255, 255, 255}, kBlack{0, 0, 0}, kZeros{0, 154, 0};
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.index);
    // Neutral chroma in the first and the last pair; every other pair is all
    // zero bytes. Read from any other offset, the first rows would differ.
    Bytes pack = MakePack();
    SetWholePair(pack, l, 0, 100, 0);
    // The last pair is height / 2 - 1, so at height 128 it is pair 63 and covers rows 126 and 127.
    // Reaching it correctly needs the right width and height as well as the right offset.
    SetWholePair(pack, l, l.height / 2 - 1, 255, 100);
    Image image;
    PcdReader reader;
    ASSERT_EQ(reader.OpenRead(SourceFile(Put(pack)), &image, l.index), 1);
    ASSERT_EQ(reader.ReadImage(), 1);
    ASSERT_EQ(image.Width(), l.width);
    ASSERT_EQ(image.Height(), l.height);
    ASSERT_EQ(image.Depth(), 24u);
    EXPECT_TRUE(RowIs(image, 0, kGray));
    EXPECT_TRUE(RowIs(image, 1, kBlack));
    EXPECT_TRUE(RowIs(image, 2, kZeros));
    EXPECT_TRUE(RowIs(image, l.height - 2, kWhite));
    EXPECT_TRUE(RowIs(image, l.height - 1, kGray));
    // The image is still alive here and keeps one store of its own, so a count above one would
    // mean that the reader left its working files behind.
    EXPECT_EQ(dir.StoreFiles().size(), 1u) << "the row-pair stores are gone";
  }
}

struct ColourCase {
  const char* name;
  std::uint8_t y, c1, c2;
  Rgb rgb;
};

// The sums are clamped at both ends: the negative red and blue of the all-zero case become 0, and
// the blue of the mixed case, 269.744, becomes 255.
constexpr ColourCase kColours[] = {
    {"Black", 0, 156, 137, {0, 0, 0}},
    {"Gray", 100, 156, 137, {141, 141, 141}},
    {"WhiteClamped", 255, 156, 137, {255, 255, 255}},  // 359.4 each
    {"AllZero", 0, 0, 0, {0, 154, 0}},                 // -180.76, 154.51, -317.13
    // 180.158 + 0.001 - 48.952; 180.158 - 17.398 + 24.935; 180.158 + 89.586
    {"Mixed", 128, 200, 100, {131, 188, 255}},
};

TEST_F(PcdTest, ColourConversionCases) {
  const Layout& l = kLayouts[0];
  Bytes pack = MakePack();
  for (std::size_t i = 0; i < std::size(kColours); ++i) {
    const ColourCase& c = kColours[i];
    // Two rows by two columns share one chroma pair, so each case gets a block of its own: case 4
    // takes pixels 8 and 9 in both rows of pair 0.
    SetPair(pack, l, 0, static_cast<int>(2 * i), c.y, c.y, c.c1, c.c2);
  }
  Image image;
  PcdReader reader;
  ASSERT_EQ(reader.OpenRead(SourceFile(Put(pack)), &image, 0), 1);
  ASSERT_EQ(reader.ReadImage(), 1);
  for (std::size_t i = 0; i < std::size(kColours); ++i) {
    const ColourCase& c = kColours[i];
    for (int row = 0; row < 2; ++row)
      for (std::size_t x = 2 * i; x < 2 * i + 2; ++x) {
        const std::uint8_t* p = image.Row(row) + 3 * x;
        EXPECT_EQ(Bytes(p, p + 3), (Bytes{c.rgb.r, c.rgb.g, c.rgb.b}))
            << c.name << " row " << row << " pixel " << x;
      }
  }
}

struct OpenCase {
  const char* name;
  std::size_t size;
  bool signature;
  int resolution;
  int expected;
};

// GoogleTest finds this overload by argument type and prints the case name in messages in place of
// the raw bytes of the struct.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class PcdOpen : public PcdTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(PcdOpen, AcceptsSignedPacksOfAnySizeAndKnownResolutions) {
  const OpenCase& c = GetParam();
  Image image;
  PcdReader reader;
  EXPECT_EQ(reader.OpenRead(SourceFile(Put(MakePack(c.size, c.signature))), &image, c.resolution), c.expected);
  // Only refused opens go on to ReadImage. Some accepted packs, such as the one of 0x807 bytes,
  // hold no picture, so an accepted open says nothing about whether the read would succeed.
  if (c.expected == 0) {
    EXPECT_EQ(reader.ReadImage(), 0) << "a refused open leaves it closed";
  }
}

// Only the low byte of the resolution number is used: 0x102 acts as 2 and is accepted, while -1
// has the low byte 0xFF and is refused like 3.
INSTANTIATE_TEST_SUITE_P(Cases, PcdOpen,
                         ::testing::Values(OpenCase{"OneByteBelowMiB", kMiB - 1, true, 2, 1},
                                           OpenCase{"ExactlyMiB", kMiB, true, 2, 1},
                                           OpenCase{"EndingWithTheSignature", 0x807, true, 2, 1},
                                           OpenCase{"EndingInTheSignature", 0x806, true, 0, 0},
                                           OpenCase{"Index0", kMiB, true, 0, 1},
                                           OpenCase{"Index1", kMiB, true, 1, 1},
                                           OpenCase{"Index3", kMiB, true, 3, 0},
                                           OpenCase{"NegativeIndex", kMiB, true, -1, 0},
                                           OpenCase{"LowByteOfIndexCounts", kMiB, true, 0x102, 1},
                                           OpenCase{"NoSignature", 2 * kMiB, false, 2, 0}),
                         [](const auto& info) { return info.param.name; });

// The file's size counts only as far as it must hold the picture: the
// planes of the requested resolution, the base image's for the loader.
TEST_F(PcdTest, FilesHoldingTheirPictureReadWhateverTheirSize) {
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.index);
    // The first byte after the picture; for index 0 this is 0x2000 + 192 × 128 × 3 / 2 = 0xB000,
    // so the pack ends exactly with the last chroma byte.
    const std::size_t end = l.offset + static_cast<std::size_t>(l.width) * l.height * 3 / 2;
    Bytes pack = MakePack(end);
    SetWholePair(pack, l, l.height / 2 - 1, 255, 100);  // the very last bytes
    {
      Image image;
      PcdReader reader;
      ASSERT_EQ(reader.OpenRead(SourceFile(Put(pack)), &image, l.index), 1);
      ASSERT_EQ(reader.ReadImage(), 1);
      EXPECT_TRUE(RowIs(image, l.height - 2, {255, 255, 255}));
      EXPECT_TRUE(RowIs(image, l.height - 1, {141, 141, 141}));
    }
    // With one byte gone the open still succeeds, since the signature is intact, and it is
    // ReadImage that finds the data too short.
    pack.pop_back();
    {
      BeginReport();
      Image image;
      PcdReader reader;
      ASSERT_EQ(reader.OpenRead(SourceFile(Put(pack)), &image, l.index), 1);
      EXPECT_EQ(reader.ReadImage(), 0);
      EXPECT_EQ(TakeReport().cause, FailureCause::SourceTruncated);
      EXPECT_EQ(image.Width(), 0) << "refused before a picture is made";
    }
    // Both images and readers have gone out of scope by now, so no store may be left at all, after
    // the good read or after the failed one.
    EXPECT_TRUE(dir.StoreFiles().empty());
  }
  // Through the loader: a 768 × 512 base image in a file of 768 KiB.
  Bytes base = MakePack(0x30000 + 768 * 512 * 3 / 2);
  SetWholePair(base, kLayouts[2], 0, 100, 255);
  Image image;
  ASSERT_EQ(LoadImageFile(Put(base).c_str(), image), Converted);
  EXPECT_TRUE(RowIs(image, 0, {141, 141, 141}));
  base.resize(base.size() - 1);
  EXPECT_EQ(LoadImageFile(Put(base).c_str(), image), SourceUnreadable);
}

// One pack differs from the signature in its last letter only, the other has the right letters one
// byte too late, so neither a shorter comparison nor a search near the offset would pass.
TEST_F(PcdTest, SignatureMustBeExactAndInPlace) {
  Bytes wrong = MakePack(kMiB, false);
  std::memcpy(&wrong[0x800], "PCD_IPX", 7);
  Bytes shifted = MakePack(kMiB, false);
  std::memcpy(&shifted[0x801], "PCD_IPI", 7);
  for (const Bytes& pack : {wrong, shifted}) {
    Image image;
    PcdReader reader;
    EXPECT_EQ(reader.OpenRead(SourceFile(Put(pack)), &image, 2), 0);
  }
}

TEST_F(PcdTest, LoaderTakesSignedPacksOnly) {
  Image image;
  EXPECT_EQ(LoadImageFile(Put(MakePack(2 * kMiB, false)).c_str(), image), SourceUnreadable)
      << "a large file of unknown content is not a picture";

  Bytes pack = MakePack();
  SetWholePair(pack, kLayouts[2], 0, 100, 100);
  ASSERT_EQ(LoadImageFile(Put(pack).c_str(), image), Converted);
  ASSERT_EQ(image.Width(), 768);
  ASSERT_EQ(image.Height(), 512);
  EXPECT_TRUE(RowIs(image, 1, {141, 141, 141}));
  // Row 511 was never painted and must show the colour of zero bytes, which ties the bottom of the
  // picture to the 768 × 512 area too.
  EXPECT_TRUE(RowIs(image, 511, {0, 154, 0}));

  EXPECT_EQ(LoadImageFile(dir.Path().c_str(), image), SourceUnreadable) << "a folder";
}

TEST_F(PcdTest, ConvertsToBmp) {
  Bytes pack = MakePack();
  // The two rows of the pair differ, white above black, so a BMP stored or read back upside down
  // would not pass.
  SetWholePair(pack, kLayouts[2], 0, 255, 0);
  const std::string bmp = dir.File("out.bmp");
  ASSERT_EQ(ConvertToBmp(Put(pack).c_str(), bmp.c_str()), Converted);
  Image image;
  ASSERT_EQ(LoadImageFile(bmp.c_str(), image), Converted);
  EXPECT_TRUE(RowIs(image, 0, {255, 255, 255}));
  EXPECT_TRUE(RowIs(image, 1, {0, 0, 0}));
}

TEST_F(PcdTest, ReadImageWithoutOpenFails) {
  Image image;
  PcdReader reader;
  // A reader that was never opened refuses to read, yet closing it counts as success.
  EXPECT_EQ(reader.ReadImage(), 0);
  EXPECT_EQ(reader.Close(), 1);
}

}  // namespace
}  // namespace pixmill
