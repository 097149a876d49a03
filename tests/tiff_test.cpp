// TIFF reading and writing. Fixtures are written with libtiff itself or by
// hand; written files are checked by parsing their directory and strips.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "codecs/bmp.h"
#include "codecs/tiff.h"
#include "engine/byte_reader.h"
#include "engine/report.h"
#include "codecs/loader.h"
#include "file_size_limit.h"
#include "support/test_support.h"

namespace pixmill {
namespace {

using test::Bytes;
using test::PixelFn;
using test::ScratchTest;
using TiffFile = ScratchTest;

// ---- Fixture files ---------------------------------------------------------

struct TiffPage {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint16_t bitsPerSample = 8;
  std::uint16_t samplesPerPixel = 1;
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  bool associatedAlpha = false;      // the fourth sample of an RGB page
  // WriteTiff cuts this vector into three equal parts, so its length must be divisible by three.
  // An empty vector writes no colour map.
  std::vector<std::uint16_t> colormap;  // red, green, blue tables, 1 << bitsPerSample each
  // Each row is handed to libtiff as it stands, already packed to the page's bits per sample. Row
  // y of plane k sits at index k * height + y. WriteTiff looks here only while `samples` is empty.
  std::vector<Bytes> rows;              // per plane when separate: plane 0 rows first
  // Pages given sample by sample instead of `rows` (packed here, so tiles of
  // any sample width can be cut from them):
  std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  std::uint16_t predictor = PREDICTOR_NONE;
  std::vector<std::uint16_t> extraSamples;  // kinds of the samples after the colour ones
  std::uint32_t tileSide = 0;               // 0: strips of two rows
  std::optional<std::pair<double, double>> sampleRange;  // SMinSampleValue, SMaxSampleValue
  // Raw sample words (the bit patterns of floats), per plane when separate
  // (plane 0 rows first), each row holding width × samples-in-the-plane.
  std::vector<std::vector<std::uint64_t>> samples;
};

// Samples as libtiff takes them: whole host-order words for 8, 16, 24, 32
// and 64 bits, otherwise a bit string, first sample in the high bits.
Bytes PackSamples(const std::uint64_t* values, std::size_t count, std::uint16_t bits) {
  // Packs one row or one tile line at a time, so each call starts on a byte boundary. Whole-byte
  // widths are stored lowest byte first, which is host order on a little-endian machine. Other
  // widths run on from sample to sample without gaps.
  Bytes out;
  if (bits % 8 == 0) {
    for (std::size_t i = 0; i < count; ++i)
      for (int b = 0; b < bits / 8; ++b) out.push_back(static_cast<std::uint8_t>(values[i] >> (8 * b)));
    return out;
  }
  // Rounded up to whole bytes: 21 samples of 12 bits are 252 bits and take 32 bytes, with the last
  // 4 bits left at zero. The zero fill matters because the loop below only ever sets bits.
  out.assign((count * bits + 7) / 8, 0);
  for (std::size_t i = 0; i < count; ++i)
    for (int b = 0; b < bits; ++b)
      if ((values[i] >> (bits - 1 - b)) & 1) {
        // Position counted from the row's first bit. Sample 1 of a 12-bit row starts at bit 12,
        // which is byte 1 under the mask 0x80 >> 4 = 0x08.
        const std::size_t at = i * bits + static_cast<std::size_t>(b);
        out[at / 8] |= static_cast<std::uint8_t>(0x80 >> (at % 8));
      }
  return out;
}

// Writes the pixel data of the page whose tags WriteTiff has just set, as scanlines or as tiles.
// `samples` must hold height rows for each plane. The return type is void because gtest's ASSERT_
// macros leave the function with a plain return.
void WriteSampleData(TIFF* tif, const TiffPage& p) {
  const bool separate = p.planar == PLANARCONFIG_SEPARATE;
  // Separate planes mean one pass per sample, each row holding one value per pixel. An interleaved
  // page takes one pass whose rows hold all samples of each pixel side by side.
  const std::uint32_t planes = separate ? p.samplesPerPixel : 1;
  const std::uint32_t perPixel = separate ? 1 : p.samplesPerPixel;
  for (std::uint32_t plane = 0; plane < planes; ++plane) {
    const auto* rows = &p.samples[plane * p.height];
    if (p.tileSide == 0) {
      for (std::uint32_t y = 0; y < p.height; ++y) {
        Bytes row = PackSamples(rows[y].data(), rows[y].size(), p.bitsPerSample);
        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, static_cast<std::uint16_t>(plane)), 1);
      }
      continue;
    }
    // Tiles have their full size even where they hang over the picture. On a 21 by 19 page with
    // side 16 the second tile column starts at x = 16: columns 16 to 20 come from the page and the
    // other 11 stay zero. The lower tiles likewise have 3 real lines and 13 of zeros.
    const std::uint32_t side = p.tileSide;
    for (std::uint32_t ty = 0; ty < p.height; ty += side)
      for (std::uint32_t tx = 0; tx < p.width; tx += side) {
        Bytes tile;
        for (std::uint32_t y = ty; y < ty + side; ++y) {
          std::vector<std::uint64_t> line(std::size_t{side} * perPixel, 0);  // padding past the edge
          // The test of y sits in this loop so that a line below the picture never indexes `rows`;
          // it is still packed as zeros, which keeps the tile at its full number of lines.
          for (std::uint32_t x = tx; x < tx + side && x < p.width && y < p.height; ++x)
            for (std::uint32_t k = 0; k < perPixel; ++k)
              line[(x - tx) * perPixel + k] = rows[y][x * perPixel + k];
          // Packed line by line because each line of a tile starts on a byte boundary. For 16
          // pixels of three 12-bit samples that is 576 bits, or 72 bytes a line.
          const Bytes packed = PackSamples(line.data(), line.size(), p.bitsPerSample);
          tile.insert(tile.end(), packed.begin(), packed.end());
        }
        // TIFFWriteTile gives back a byte count, or -1 on failure, so success is tested as not
        // negative instead of as 1, the success value of TIFFWriteScanline.
        ASSERT_GE(TIFFWriteTile(tif, tile.data(), tx, ty, 0, static_cast<std::uint16_t>(plane)), 0);
      }
  }
}

// Writes one directory per page into a new file. Tags have to be set before the page's first
// scanline or tile, and some depend on earlier ones: the predictor is known only once the
// compression is chosen, the colour map's length follows from the bits per sample, and the number
// of extra samples is checked against the samples per pixel.
void WriteTiff(const std::string& path, const std::vector<TiffPage>& pages) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  for (const TiffPage& p : pages) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bitsPerSample);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samplesPerPixel);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, p.planar);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, p.orientation);
    if (p.tileSide != 0) {
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, p.tileSide);
      TIFFSetField(tif, TIFFTAG_TILELENGTH, p.tileSide);
    } else {
      // A 19-row page thus gets 10 strips, the last with a single row. The suffix makes the
      // argument an unsigned 32-bit value, the type libtiff reads from its variable argument list
      // for this tag.
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2u);  // several strips even for small pages
    }
    if (p.sampleFormat != SAMPLEFORMAT_UINT) TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, p.sampleFormat);
    if (p.predictor != PREDICTOR_NONE) TIFFSetField(tif, TIFFTAG_PREDICTOR, p.predictor);
    if (!p.extraSamples.empty()) {
      // The page is const, so a copy supplies the pointer. libtiff copies the array during the
      // call, which lets the vector go at the end of the block; the colour map below relies on the
      // same.
      std::vector<std::uint16_t> kinds = p.extraSamples;
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(kinds.size()), kinds.data());
    }
    if (p.sampleRange) {
      TIFFSetField(tif, TIFFTAG_SMINSAMPLEVALUE, p.sampleRange->first);
      TIFFSetField(tif, TIFFTAG_SMAXSAMPLEVALUE, p.sampleRange->second);
    }
    if (p.associatedAlpha) {
      const std::uint16_t extra[] = {EXTRASAMPLE_ASSOCALPHA};
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (!p.colormap.empty()) {
      // Entries in one table. The three tables lie end to end, so green starts at n and blue at 2
      // * n; a map of 768 values gives n = 256.
      const std::size_t n = p.colormap.size() / 3;
      std::vector<std::uint16_t> map = p.colormap;
      TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
    }
    const std::uint32_t planes = p.planar == PLANARCONFIG_SEPARATE ? p.samplesPerPixel : 1;
    // A page is given either as sample words or as ready rows. The condition in the loop below
    // switches the row path off when there are samples, so no data is written twice.
    if (!p.samples.empty()) WriteSampleData(tif, p);
    for (std::uint32_t plane = 0; plane < planes && p.samples.empty(); ++plane)
      for (std::uint32_t y = 0; y < p.height; ++y) {
        // A copy, because TIFFWriteScanline takes a non-const buffer and may change it in place,
        // for instance while swapping bytes or applying a predictor.
        Bytes row = p.rows[plane * p.height + y];
        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, static_cast<std::uint16_t>(plane)), 1);
      }
    // Ends the page and leaves libtiff with a fresh directory, so no tag of this page carries over
    // to the next one.
    ASSERT_EQ(TIFFWriteDirectory(tif), 1);
  }
  TIFFClose(tif);
}

// One row of 1-bit samples, first pixel in the high bit.
Bytes PackBits1(const std::vector<int>& bits) {
  // Thirteen pixels need two bytes, with the last three bits unused and zero. Pixel 8 goes to the
  // high bit of the second byte.
  Bytes row((bits.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) row[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
  return row;
}

// Rows of `samples` bytes per pixel from `pixel`.
std::vector<Bytes> ByteRows(std::uint32_t width, std::uint32_t height,
                            const std::function<Bytes(int x, int y)>& pixel) {
  // The bytes returned by `pixel` are joined without padding, so it has to return the same number
  // for each pixel or the row would not have the length the page's tags imply.
  std::vector<Bytes> rows;
  for (std::uint32_t y = 0; y < height; ++y) {
    Bytes row;
    for (std::uint32_t x = 0; x < width; ++x) {
      const Bytes p = pixel(static_cast<int>(x), static_cast<int>(y));
      row.insert(row.end(), p.begin(), p.end());
    }
    rows.push_back(row);
  }
  return rows;
}

Bytes RgbOf(Rgb c) { return {c.r, c.g, c.b}; }
// The cast keeps the low eight bits, so an argument above 255 wraps just as a byte computed with
// the same formula does: 889 becomes 121.
Rgb Gray(int v) {
  const auto g = static_cast<std::uint8_t>(v);
  return {g, g, g};
}
// Meant for indices 0 to 3, where no channel leaves the range of a byte: red runs 10, 70, 130,
// 190, green 250, 200, 150, 100 and blue 0, 33, 66, 99. The three channels differ at each index,
// so exchanged tables would show.
Rgb PaletteColor(int i) {
  return {static_cast<std::uint8_t>(i * 60 + 10), static_cast<std::uint8_t>(250 - i * 50),
          static_cast<std::uint8_t>(i * 33)};
}

// Lays out the red, green and blue tables end to end and fills the first four entries of each, so
// `entries` must be at least 4 and pixels should use indices 0 to 3. Multiplying by 257 spreads a
// byte over 16 bits: 70 becomes 17990, or 0x4646, and 255 becomes 65535.
std::vector<std::uint16_t> ColormapOf(int entries) {
  std::vector<std::uint16_t> map(3 * static_cast<std::size_t>(entries), 0);
  for (int i = 0; i < 4; ++i) {
    const Rgb c = PaletteColor(i);
    map[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(c.r * 257);
    map[static_cast<std::size_t>(entries + i)] = static_cast<std::uint16_t>(c.g * 257);
    map[static_cast<std::size_t>(2 * entries + i)] = static_cast<std::uint16_t>(c.b * 257);
  }
  return map;
}

// ---- Reading -------------------------------------------------------------

struct ReadCase {
  // Becomes part of the test's name, where gtest takes only letters, digits and underscores, and
  // must differ from the other cases' names.
  const char* name;
  // A function, so a page's rows are built when its own test runs and not when the table is set
  // up.
  std::function<TiffPage()> page;
  PixelFn expected;  // as Image row 0 = top of the picture
};

// The stored rows come from test::Gradient, so test::Gradient is also the expected picture as long
// as the caller leaves the rows in this order.
TiffPage RgbPage(std::uint32_t w, std::uint32_t h, std::uint16_t compression) {
  TiffPage p;
  p.width = w;
  p.height = h;
  p.samplesPerPixel = 3;
  p.photometric = PHOTOMETRIC_RGB;
  p.compression = compression;
  p.rows = ByteRows(w, h, [](int x, int y) { return RgbOf(test::Gradient(x, y)); });
  return p;
}

TiffPage GrayPage(std::uint32_t w, std::uint32_t h) {
  TiffPage p;
  p.width = w;
  p.height = h;
  // At the 5 by 4 size the tests use, the highest value is 4 * 50 + 3 = 203, so nothing wraps.
  // Tests that read this page repeat the formula as their expected picture.
  p.rows = ByteRows(w, h, [](int x, int y) { return Bytes{static_cast<std::uint8_t>(x * 50 + y)}; });
  return p;
}

// A local static is built on the first call, whether that comes from the registration of the tests
// or from a running test, so the table does not depend on the order in which globals are
// initialised. The tests refer to it by index.
const std::vector<ReadCase>& ReadCases() {
  static const std::vector<ReadCase> cases = {
      {"BilevelBlackIsZero",
       [] {
         TiffPage p;
         p.width = 13;
         p.height = 3;
         p.bitsPerSample = 1;
         for (int y = 0; y < 3; ++y) {
           std::vector<int> bits;
           // A set bit is the higher sample value and so white here. The 13 pixels end inside the
           // second byte, which shows whether the reader stops at the width and not at the byte.
           for (int x = 0; x < 13; ++x) bits.push_back((x + y) % 3 == 0);
           p.rows.push_back(PackBits1(bits));
         }
         return p;
       },
       [](int x, int y) { return Gray((x + y) % 3 == 0 ? 255 : 0); }},
      {"BilevelWhiteIsZero",
       [] {
         TiffPage p;
         p.width = 9;
         p.height = 2;
         p.bitsPerSample = 1;
         p.photometric = PHOTOMETRIC_MINISWHITE;
         for (int y = 0; y < 2; ++y) {
           std::vector<int> bits;
           // With white as zero a set bit is black, so the diagonal comes out as 0 and the rest as
           // 255. The ninth pixel is alone in the second byte of its row.
           for (int x = 0; x < 9; ++x) bits.push_back(x == y);
           p.rows.push_back(PackBits1(bits));
         }
         return p;
       },
       [](int x, int y) { return Gray(x == y ? 0 : 255); }},
      {"Gray", [] { return GrayPage(5, 4); }, [](int x, int y) { return Gray(x * 50 + y); }},
      {"Palette",
       [] {
         TiffPage p;
         p.width = 7;
         p.height = 3;
         p.photometric = PHOTOMETRIC_PALETTE;
         // Samples of 8 bits call for 256 entries per table even though the picture uses four. The
         // unused ones stay black, so an index read wrongly is likely to show.
         p.colormap = ColormapOf(256);
         p.rows = ByteRows(7, 3, [](int x, int y) { return Bytes{static_cast<std::uint8_t>((x + y) % 4)}; });
         return p;
       },
       [](int x, int y) { return PaletteColor((x + y) % 4); }},
      {"Rgb", [] { return RgbPage(11, 6, COMPRESSION_NONE); }, test::Gradient},
      {"RgbLzw", [] { return RgbPage(11, 6, COMPRESSION_LZW); }, test::Gradient},
      {"RgbDeflate", [] { return RgbPage(11, 6, COMPRESSION_ADOBE_DEFLATE); }, test::Gradient},
      {"RgbPackBits", [] { return RgbPage(11, 6, COMPRESSION_PACKBITS); }, test::Gradient},
      {"RgbSeparatePlanes",
       [] {
         TiffPage p = RgbPage(6, 4, COMPRESSION_NONE);
         p.planar = PLANARCONFIG_SEPARATE;
         // RgbPage has filled in interleaved rows. They have to go before the plane rows are
         // added, because WriteTiff finds row y of a plane at plane * 4 + y and would otherwise
         // start with the old ones.
         p.rows.clear();
         for (int plane = 0; plane < 3; ++plane)
           for (int y = 0; y < 4; ++y) {
             Bytes row;
             for (int x = 0; x < 6; ++x) row.push_back(RgbOf(test::Gradient(x, y))[static_cast<std::size_t>(plane)]);
             p.rows.push_back(row);
           }
         return p;
       },
       test::Gradient},
      // Alpha is dropped; associated alpha leaves the colour samples as stored.
      {"RgbAlpha",
       [] {
         TiffPage p = RgbPage(5, 3, COMPRESSION_NONE);
         p.samplesPerPixel = 4;
         p.associatedAlpha = true;
         p.rows = ByteRows(5, 3, [](int x, int y) {
           Bytes px = RgbOf(test::Gradient(x, y));
           // Colour stored with associated alpha is already multiplied by it, so no colour sample
           // may exceed the alpha. Taking the largest of the three keeps each pixel valid while
           // the colours stay those of test::Gradient.
           px.push_back(static_cast<std::uint8_t>(std::max({px[0], px[1], px[2]})));
           return px;
         });
         return p;
       },
       test::Gradient},
      {"HeightOne", [] { return RgbPage(9, 1, COMPRESSION_NONE); }, test::Gradient},
      {"OddHeight", [] { return RgbPage(4, 5, COMPRESSION_NONE); }, test::Gradient},
      // Stored bottom row first: libtiff's orientation handling puts it right.
      {"BottomLeftOrigin",
       [] {
         TiffPage p = RgbPage(4, 5, COMPRESSION_NONE);
         p.orientation = ORIENTATION_BOTLEFT;
         // Stored row 0 now holds the picture's row 4. A reader that ignored the tag would deliver
         // the picture upside down.
         std::reverse(p.rows.begin(), p.rows.end());
         return p;
       },
       test::Gradient},
  };
  return cases;
}

// The parameter is an index into ReadCases(), not the case itself.
class TiffReadTest : public ScratchTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(TiffReadTest, ReadsAsRgb) {
  const ReadCase& c = ReadCases()[GetParam()];
  const TiffPage page = c.page();
  const std::string path = dir.File("in.tif");
  WriteTiff(path, {page});
  Image image;
  ASSERT_EQ(LoadImageFile(path.c_str(), image), Converted);
  // Bilevel, gray and palette sources must also arrive as plain 24-bit pictures without a colour
  // table.
  EXPECT_EQ(image.ColorCount(), 0);
  EXPECT_TRUE(test::Matches24(image, static_cast<int>(page.width), static_cast<int>(page.height),
                              c.expected));
  // Released before the count, so that a store belonging to the picture itself is not mistaken for
  // one the reader left in the folder.
  image.Release();
  EXPECT_TRUE(dir.StoreFiles().empty()) << "the raster's store stayed behind";
}

// The index range follows the size of the table, so a case added there is run without a change
// here.
INSTANTIATE_TEST_SUITE_P(Kinds, TiffReadTest, ::testing::Range<std::size_t>(0, ReadCases().size()),
                         [](const auto& info) { return std::string(ReadCases()[info.param].name); });

TEST_F(TiffFile, TiffMultiPageYieldsTheFirstPage) {
  const std::string path = dir.File("pages.tif");
  // The second page differs in size and in colour, so reading it by mistake fails on the
  // dimensions already.
  WriteTiff(path, {GrayPage(5, 4), RgbPage(8, 8, COMPRESSION_NONE)});
  Image image;
  ASSERT_EQ(LoadImageFile(path.c_str(), image), Converted);
  EXPECT_TRUE(test::Matches24(image, 5, 4, [](int x, int y) { return Gray(x * 50 + y); }));
}

TEST_F(TiffFile, TiffPagesBeyondTheFirstAreNoted) {
  const std::string target = dir.File("out.bmp");
  // The single page is the counterpart: it must bring no note at all. The report is taken after
  // each conversion, so each round looks at its own notes.
  for (std::size_t pages : {1u, 3u}) {
    const std::string path = dir.File("pages" + std::to_string(pages) + ".tif");
    WriteTiff(path, std::vector<TiffPage>(pages, GrayPage(5, 4)));
    ASSERT_EQ(ConvertToBmp(path.c_str(), target.c_str()), Converted);
    const ConversionReport report = TakeReport();
    if (pages == 1) {
      EXPECT_TRUE(report.notes.empty());
    } else {
      ASSERT_EQ(report.notes.size(), 1u);
      EXPECT_EQ(report.notes[0].kind, NoteKind::PageOfPages);
      // The note carries the total number of pages, 3, and not the 2 that were left out.
      EXPECT_EQ(report.notes[0].count, 3u);
    }
  }
}

// ---- Orientation -------------------------------------------------------------

// The upright picture, three letters wide and two high:  a b c
//                                                        d e f
Rgb LetterColor(char letter) {
  // For the letters a to f, k runs from 0 to 5: red climbs from 10 to 210, green falls from 200 to
  // 50, and blue wraps, with e giving 308 % 256 = 52. The six colours are all different, so a
  // misplaced pixel cannot pass for another.
  const int k = letter - 'a';
  return {static_cast<std::uint8_t>(k * 40 + 10), static_cast<std::uint8_t>(200 - k * 30),
          static_cast<std::uint8_t>(k * 77 % 256)};
}
// Reads the six letters as two rows of three: (1, 1) is index 4, the letter e.
Rgb Upright(int x, int y) { return LetterColor("abcdef"[y * 3 + x]); }

struct OrientationCase {
  std::uint16_t orientation;
  std::vector<std::string> stored;  // the letters of the stored rows, row 0 first
};

// What each tag value says the stored rows are, in the words of the format:
// 5 to 8 store the picture on its side.
const OrientationCase kOrientations[] = {
    {1, {"abc", "def"}},                // row 0 top, column 0 left
    {2, {"cba", "fed"}},                // row 0 top, column 0 right
    {3, {"fed", "cba"}},                // row 0 bottom, column 0 right
    {4, {"def", "abc"}},                // row 0 bottom, column 0 left
    {5, {"ad", "be", "cf"}},            // row 0 left side, column 0 top
    {6, {"cf", "be", "ad"}},            // row 0 right side, column 0 top
    {7, {"fc", "eb", "da"}},            // row 0 right side, column 0 bottom
    {8, {"da", "eb", "fc"}},            // row 0 left side, column 0 bottom
};

// Each orientation is stored in each of these ways, since turning the picture round is separate
// work for whole rows, for padded tiles and for samples that have to be scaled first.
enum class StoredAs { Rgb8Strips, Rgb8Tiles, Float32Strips };

const char* StoredAsName(StoredAs kind) {
  switch (kind) {
    case StoredAs::Rgb8Strips: return "Rgb8Strips";
    case StoredAs::Rgb8Tiles: return "Rgb8Tiles";
    case StoredAs::Float32Strips: return "Float32Strips";
  }
  return "";
}

// The size is taken from the stored letters, so orientations 5 to 8 give a page two wide and three
// high although the upright picture is three wide and two high.
TiffPage OrientedPage(const OrientationCase& c, StoredAs kind) {
  TiffPage p;
  p.height = static_cast<std::uint32_t>(c.stored.size());
  p.width = static_cast<std::uint32_t>(c.stored[0].size());
  p.samplesPerPixel = 3;
  p.photometric = PHOTOMETRIC_RGB;
  p.orientation = c.orientation;
  if (kind == StoredAs::Float32Strips) {
    p.bitsPerSample = 32;
    p.sampleFormat = SAMPLEFORMAT_IEEEFP;
  }
  // The page then fits in a single 16 by 16 tile that is mostly padding. Turning the whole tile
  // instead of the picture inside it would bring zeros into view.
  if (kind == StoredAs::Rgb8Tiles) p.tileSide = 16;
  for (const std::string& letters : c.stored) {
    std::vector<std::uint64_t> row;
    for (char letter : letters) {
      const Rgb color = LetterColor(letter);
      for (std::uint8_t level : {color.r, color.g, color.b}) {
        const float f = static_cast<float>(level) / 255.0f;
        // Holds the level itself for 8-bit samples. For floats it is overwritten with the bit
        // pattern of level / 255, so level 255 is stored as 1.0f, which is 0x3F800000.
        std::uint32_t bits = level;
        if (kind == StoredAs::Float32Strips) std::memcpy(&bits, &f, 4);
        row.push_back(bits);
      }
    }
    p.samples.push_back(row);
  }
  return p;
}

class TiffOrientationTest
    : public ScratchTest,
      public ::testing::WithParamInterface<std::tuple<OrientationCase, StoredAs>> {};

// Whichever way the picture was stored, it comes out upright, as viewers
// show it; through the RGBA interface and through the sample reader alike.
TEST_P(TiffOrientationTest, ComesOutUpright) {
  const auto& [c, kind] = GetParam();
  const std::string path = dir.File("oriented.tif");
  WriteTiff(path, {OrientedPage(c, kind)});
  Image image;
  ASSERT_EQ(LoadImageFile(path.c_str(), image), Converted);
  // The expected size is 3 by 2 for each tag value, so for 5 to 8 the reader has to exchange width
  // and height as well as move the pixels.
  EXPECT_TRUE(test::Matches24(image, 3, 2, Upright));
}

// Eight orientations times three ways of storing give 24 tests, with names such as
// Orientation6Rgb8Tiles.
INSTANTIATE_TEST_SUITE_P(
    Values, TiffOrientationTest,
    ::testing::Combine(::testing::ValuesIn(kOrientations),
                       ::testing::Values(StoredAs::Rgb8Strips, StoredAs::Rgb8Tiles,
                                         StoredAs::Float32Strips)),
    [](const auto& info) {
      return "Orientation" + std::to_string(std::get<0>(info.param).orientation) +
             StoredAsName(std::get<1>(info.param));
    });

// ---- Deep and packed samples -------------------------------------------------

// A varied raw value of `bits` bits for pixel (x, y), sample s.
std::uint64_t RawValue(std::uint16_t bits, int x, int y, int s) {
  // Shifting a 64-bit value by 64 is undefined in C++, so the full mask is written out for that
  // width.
  const std::uint64_t top = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
  // These products are computed as int before the cast. They stay in range for x up to 29 and y up
  // to 110, which covers the 21 by 19 pages; a larger page would overflow.
  std::uint64_t h = static_cast<std::uint64_t>(x * 73856093 ^ y * 19349663 ^ (s + 1) * 83492791);
  h *= 0x9E3779B97F4A7C15ull;
  // Brings higher bits down, because the mask at the end keeps only the lowest ones, just two of
  // them for the 2-bit case.
  h ^= h >> 29;
  // The ends of the range appear too.
  if ((x + y + s) % 7 == 0) return top;
  // The test for the top value comes first and wins where both hold, as at (0, 0) for sample 0.
  // Pixel (11, 0) of sample 0 is one that yields 0.
  if ((x + 2 * y + s) % 11 == 0) return 0;
  return h & top;
}

// An integer sample of `bits` bits at 8 bits: its share of the range, rounded.
std::uint8_t ByRange(std::uint64_t v, std::uint16_t bits) {
  // The range ends at 2^bits - 1, so full scale gives exactly 255. A 4-bit 7 gives 7 * 255 / 15 =
  // 119, and a 12-bit 1000 gives 62.27, rounded to 62.
  const double top = std::ldexp(1.0, bits) - 1.0;
  return static_cast<std::uint8_t>(std::lround(static_cast<double>(v) * 255.0 / top));
}

// A float sample for level L: a little off the level's centre, so rounding
// decides; the first column lies outside the range at both ends.
double FloatFor(int level, int x, int y) {
  // Even rows give -0.75 and odd rows 2.5, to be clamped to 0 and 255. In the other columns the
  // value is 0.3 of a level off, so level 100 becomes 100.3 / 255 or 99.7 / 255 and cutting off
  // the fraction instead of rounding would give 99 for the latter.
  if (x == 0) return y % 2 ? 2.5 : -0.75;
  return (level + ((x + y) % 2 ? 0.3 : -0.3)) / 255.0;
}
// Spreads the levels over 0 to 255 and differs between samples of one pixel, so exchanged channels
// show. Sample 0 of pixel (0, 0) has level 11 and sample 1 has 64.
int LevelFor(int x, int y, int s) { return (x * 37 + y * 91 + s * 53 + 11) % 256; }
// The level a reader should arrive at for FloatFor's value. The two must treat the first column
// alike: there the level is the clamped end of the range whatever LevelFor says.
int ExpectedFloatLevel(int x, int y, int s) {
  if (x == 0) return y % 2 ? 255 : 0;
  return LevelFor(x, y, s);
}

// Gives the bit pattern as an integer, since the samples of a page are kept as raw words and
// PackSamples splits them into bytes. The widths handled are 64 and 32, with any other taken as
// 16.
std::uint64_t FloatBits(double v, std::uint16_t bits) {
  if (bits == 64) {
    std::uint64_t w;
    std::memcpy(&w, &v, 8);
    return w;
  }
  if (bits == 32) {
    const float f = static_cast<float>(v);
    std::uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
  }
  // Half precision, nearest: only normal values and zero occur here.
  if (v == 0.0) return 0;
  const std::uint64_t sign = v < 0 ? 0x8000 : 0;
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(v), &exponent);  // [0.5, 1)
  // frexp's fraction times 2048 lies between 1024 and 2048. Taking off 1024 removes the leading
  // one that the format implies and leaves the ten stored bits: 2.5 has fraction 0.625, so 1280 -
  // 1024 = 256.
  auto mantissa = static_cast<std::uint64_t>(std::lround(fraction * 2048.0)) - 1024;
  // A fraction just below 1 can round up to 2048. The mantissa then has an eleventh bit, which is
  // carried into the exponent instead of spilling over it.
  if (mantissa == 1024) mantissa = 0, ++exponent;
  // The bias is 15, but frexp's fraction is half of the 1.m form, hence 14. For 2.5 the exponent
  // is 2, so the word is 16 << 10 | 256 = 0x4100. Values need an exponent of at least -13 to be
  // normal; the smallest one used, 0.3 / 255, has -9.
  return sign | (static_cast<std::uint64_t>(exponent + 14) << 10) | mantissa;
}

// One way of storing samples, from which DeepPage makes both the file and the expected picture.
// The table fills it in by position, so a new field belongs at the end with a default, or the
// existing rows shift.
struct DeepCase {
  const char* name;
  std::uint16_t bits;
  std::uint16_t format = SAMPLEFORMAT_UINT;
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  // Samples that carry colour. Those listed in `extra` come on top of them and are expected to be
  // dropped.
  std::uint16_t colourSamples = 1;
  std::vector<std::uint16_t> extra = {};
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint32_t tileSide = 0;
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint16_t predictor = PREDICTOR_NONE;
  // The values that stand for black and white in a float page. Without it the page has no such
  // tags and 0 to 1 is expected.
  std::optional<std::pair<double, double>> range = std::nullopt;
};

// gtest finds this by argument lookup and uses it to print the parameter; without it a failure
// would show the structure as raw bytes.
void PrintTo(const DeepCase& c, std::ostream* os) { *os << c.name; }

constexpr std::uint16_t kUnassociated = EXTRASAMPLE_UNASSALPHA;
constexpr std::uint16_t kFloat = SAMPLEFORMAT_IEEEFP;
constexpr std::uint16_t kRgb = PHOTOMETRIC_RGB;
constexpr std::uint16_t kPlanes = PLANARCONFIG_SEPARATE;

// Serves two tests: TiffDeepTest reads each case whole, and BrokenDeepFilesFail cuts each one
// short and expects a refusal. A new row takes part in both.
const DeepCase kDeepCases[] = {
    {"Gray10", 10},
    {"Gray12Lzw", 12, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISBLACK, 1, {}, PLANARCONFIG_CONTIG, 0, COMPRESSION_LZW},
    {"Gray12WhiteIsZero", 12, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISWHITE},
    {"Gray14Deflate", 14, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISBLACK, 1, {}, PLANARCONFIG_CONTIG, 0, COMPRESSION_ADOBE_DEFLATE},
    {"Gray12Alpha", 12, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISBLACK, 1, {kUnassociated}},
    {"Rgb10Planes", 10, SAMPLEFORMAT_UINT, kRgb, 3, {}, kPlanes},
    {"Rgb12Tiles", 12, SAMPLEFORMAT_UINT, kRgb, 3, {}, PLANARCONFIG_CONTIG, 16},
    {"Rgb14", 14, SAMPLEFORMAT_UINT, kRgb, 3},
    {"Gray24", 24},
    {"Gray32", 32},
    {"Rgb32PlanesTiles", 32, SAMPLEFORMAT_UINT, kRgb, 3, {}, kPlanes, 16},
    {"RgbHalf", 16, kFloat, kRgb, 3},
    {"RgbHalfAlphaPlanes", 16, kFloat, kRgb, 3, {kUnassociated}, kPlanes},
    {"GrayFloat", 32, kFloat},
    {"GrayFloatTiles", 32, kFloat, PHOTOMETRIC_MINISBLACK, 1, {}, PLANARCONFIG_CONTIG, 16},
    {"RgbFloatPlanesPredictor", 32, kFloat, kRgb, 3, {}, kPlanes, 0, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_FLOATINGPOINT},
    {"GrayFloatOwnRange", 32, kFloat, PHOTOMETRIC_MINISBLACK, 1, {}, PLANARCONFIG_CONTIG, 0, COMPRESSION_NONE, PREDICTOR_NONE, std::pair{-2.0, 6.0}},
    {"RgbDoublePlanesTiles", 64, kFloat, kRgb, 3, {}, kPlanes, 16},
    {"Gray4Alpha", 4, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISBLACK, 1, {kUnassociated}},
    {"Rgb4Alpha", 4, SAMPLEFORMAT_UINT, kRgb, 3, {EXTRASAMPLE_ASSOCALPHA}},
    {"Palette4Alpha", 4, SAMPLEFORMAT_UINT, PHOTOMETRIC_PALETTE, 1, {kUnassociated}},
    {"Gray2AlphaPlanes", 2, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISBLACK, 1, {kUnassociated}, kPlanes},
};

// The palette of the 4-bit cases: 16-bit entries of level × 257.
Rgb Palette4Color(std::uint64_t index) {
  // Takes indices 0 to 15, which keep each channel within a byte: red reaches 255, green falls to
  // 60 and blue reaches 115.
  const auto i = static_cast<int>(index);
  return {static_cast<std::uint8_t>(i * 17), static_cast<std::uint8_t>(255 - i * 13),
          static_cast<std::uint8_t>(i * 5 + 40)};
}

// The page of a case and the picture it holds.
TiffPage DeepPage(const DeepCase& c, std::uint32_t width, std::uint32_t height, PixelFn& expected) {
  // Builds the page and, through `expected`, the picture a correct reader makes of it. Both sides
  // draw on the same functions of x, y and the sample number, so a change to how a sample is
  // stored must be matched in the closure at the end.
  TiffPage p;
  p.width = width;
  p.height = height;
  p.bitsPerSample = c.bits;
  p.sampleFormat = c.format;
  p.photometric = c.photometric;
  p.samplesPerPixel = static_cast<std::uint16_t>(c.colourSamples + c.extra.size());
  p.extraSamples = c.extra;
  p.planar = c.planar;
  p.tileSide = c.tileSide;
  p.compression = c.compression;
  p.predictor = c.predictor;
  p.sampleRange = c.range;
  const bool isFloat = c.format == SAMPLEFORMAT_IEEEFP;
  // FloatFor works on a scale from 0 to 1, and these ends stretch it. With -2 to 6 its 0.5 is
  // stored as 2, while the first column's 2.5 and -0.75 become 18 and -8, still outside the range.
  const double low = c.range ? c.range->first : 0.0, high = c.range ? c.range->second : 1.0;
  auto sample = [&](int x, int y, int s) -> std::uint64_t {
    // Extra samples of a float page are a constant 0.5 and those of an integer page are varied.
    // Neither enters the expected picture, so one that leaks into a colour shows up.
    if (!isFloat || s >= c.colourSamples) return isFloat ? FloatBits(0.5, c.bits) : RawValue(c.bits, x, y, s);
    return FloatBits(low + FloatFor(LevelFor(x, y, s), x, y) * (high - low), c.bits);
  };
  const int n = p.samplesPerPixel;
  const bool separate = c.planar == PLANARCONFIG_SEPARATE;
  // Rows are added plane by plane, in the order WriteSampleData indexes them. Four separate planes
  // of 19 rows make 76 rows of one sample per pixel; an interleaved page has 19 rows of n samples
  // per pixel.
  for (int plane = 0; plane < (separate ? n : 1); ++plane)
    for (std::uint32_t y = 0; y < height; ++y) {
      std::vector<std::uint64_t> row;
      for (std::uint32_t x = 0; x < width; ++x)
        for (int s = separate ? plane : 0; s < (separate ? plane + 1 : n); ++s)
          row.push_back(sample(static_cast<int>(x), static_cast<int>(y), s));
      p.samples.push_back(row);
    }
  // Sixteen entries fit a 4-bit palette and no other width. The channel is the outer loop because
  // the three tables have to lie one after the other.
  if (c.photometric == PHOTOMETRIC_PALETTE) {
    for (int channel = 0; channel < 3; ++channel)
      for (std::uint64_t i = 0; i < 16; ++i) {
        const Rgb color = Palette4Color(i);
        const std::uint8_t level = channel == 0 ? color.r : channel == 1 ? color.g : color.b;
        p.colormap.push_back(static_cast<std::uint16_t>(level * 257));
      }
  }
  // Captures by value, since the function is called after DeepPage has returned and its locals are
  // gone.
  expected = [c, isFloat](int x, int y) {
    if (c.photometric == PHOTOMETRIC_PALETTE) return Palette4Color(RawValue(c.bits, x, y, 0));
    std::uint8_t level[3];
    for (int s = 0; s < c.colourSamples; ++s) {
      level[s] = isFloat ? static_cast<std::uint8_t>(ExpectedFloatLevel(x, y, s))
                         : ByRange(RawValue(c.bits, x, y, s), c.bits);
      // Turned round after scaling: a 12-bit 2047 gives level 127 and so 128, the same result as
      // scaling its complement 2048.
      if (c.photometric == PHOTOMETRIC_MINISWHITE) level[s] = static_cast<std::uint8_t>(255 - level[s]);
    }
    return c.colourSamples == 1 ? Rgb{level[0], level[0], level[0]} : Rgb{level[0], level[1], level[2]};
  };
  return p;
}

class TiffDeepTest : public ScratchTest, public ::testing::WithParamInterface<DeepCase> {};

// Sizes with partial strips and edge tiles; extra samples dropped.
TEST_P(TiffDeepTest, ReadsAt8BitsByTheSampleRange) {
  // Strips of two rows leave one row for the tenth strip. Tiles of 16 make a 2 by 2 grid in which
  // the right ones hold 5 columns and the lower ones 3 rows of the picture. The odd width also
  // makes 10-, 12- and 14-bit rows of single samples end inside a byte.
  constexpr std::uint32_t kWidth = 21, kHeight = 19;
  PixelFn expected;
  const TiffPage page = DeepPage(GetParam(), kWidth, kHeight, expected);
  const std::string path = dir.File("deep.tif");
  WriteTiff(path, {page});
  Image image;
  ASSERT_EQ(LoadImageFile(path.c_str(), image), Converted);
  EXPECT_TRUE(test::Matches24(image, kWidth, kHeight, expected));
  image.Release();
  EXPECT_TRUE(dir.StoreFiles().empty()) << "a scratch store stayed behind";
}

INSTANTIATE_TEST_SUITE_P(Kinds, TiffDeepTest, ::testing::ValuesIn(kDeepCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Writing -------------------------------------------------------------

struct IfdEntry {
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  // Widened to 32 bits whatever the type in the file, so tests can compare SHORT and LONG entries
  // in the same way.
  std::vector<std::uint32_t> values;
};

struct ParsedTiff {
  bool littleEndian = false;
  // Ordered by tag, so walking through it gives ascending numbers whatever order the file has them
  // in.
  std::map<std::uint16_t, IfdEntry> tags;
  Bytes pixels;  // the strips in order
};

// Reads the first directory of a little-endian file and gathers its strips.
::testing::AssertionResult ParseTiff(const Bytes& file, ParsedTiff& out) {
  // Walks the file by hand instead of through libtiff, so the bytes are judged by a second reader.
  // The reads are checked against the file's size, and their results decide whether parsing goes
  // on.
  const ByteReader r(file.data(), file.size());
  std::uint16_t magic = 0, entries = 0;
  std::uint32_t ifd = 0;
  out.littleEndian = file.size() >= 2 && file[0] == 'I' && file[1] == 'I';
  // The order counts: the directory's offset is read from byte 4 before it is used to find the
  // number of entries.
  if (!out.littleEndian || !r.U16LE(2, magic) || magic != 42 || !r.U32LE(4, ifd) ||
      !r.U16LE(ifd, entries))
    return ::testing::AssertionFailure() << "not a little-endian TIFF";
  for (std::uint32_t i = 0; i < entries; ++i) {
    // The directory starts with a 2-byte count, followed by entries of 12 bytes, so entry 3 begins
    // 38 bytes in.
    const std::size_t at = ifd + 2 + 12 * std::size_t{i};
    std::uint16_t tag = 0;
    IfdEntry e;
    if (!r.U16LE(at, tag) || !r.U16LE(at + 2, e.type) || !r.U32LE(at + 4, e.count))
      return ::testing::AssertionFailure() << "directory cut short";
    // SHORT is taken as two bytes and any other type as four, which fits files whose entries are
    // all SHORT or LONG.
    const std::size_t size = e.type == TIFF_SHORT ? 2 : 4;
    // Values that take no more than four bytes lie in the entry itself; beyond that the same field
    // holds their offset. One BitsPerSample value is found in place, but three of them take 6
    // bytes and are stored elsewhere.
    std::uint32_t where = static_cast<std::uint32_t>(at + 8);
    if (size * e.count > 4) r.U32LE(at + 8, where);
    for (std::uint32_t k = 0; k < e.count; ++k) {
      std::uint16_t v16 = 0;
      std::uint32_t v32 = 0;
      const bool ok = size == 2 ? r.U16LE(where + 2 * k, v16) : r.U32LE(where + 4 * k, v32);
      if (!ok) return ::testing::AssertionFailure() << "tag " << tag << " points outside";
      e.values.push_back(size == 2 ? v16 : v32);
    }
    out.tags[tag] = e;
  }
  // A missing tag gets an empty entry from operator[], which the next check turns into a failure,
  // so a successful parse adds nothing to the map. Adding the second entry does not disturb the
  // first reference, because a std::map leaves its elements where they are.
  const auto& offsets = out.tags[TIFFTAG_STRIPOFFSETS].values;
  const auto& counts = out.tags[TIFFTAG_STRIPBYTECOUNTS].values;
  if (offsets.empty() || offsets.size() != counts.size())
    return ::testing::AssertionFailure() << "no strips";
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    // Checked before the iterators below are formed, since stepping past the end of the vector
    // would be undefined.
    if (!r.Has(offsets[i], counts[i])) return ::testing::AssertionFailure() << "strip outside";
    out.pixels.insert(out.pixels.end(), file.begin() + offsets[i],
                      file.begin() + offsets[i] + counts[i]);
  }
  return ::testing::AssertionSuccess();
}

std::vector<std::uint32_t> One(std::uint32_t v) { return {v}; }

class TiffWriteTest : public ScratchTest {
 protected:
  static constexpr int kWidth = 200, kHeight = 100;  // several default strips

  // Converts a gradient bitmap through the public entry point and parses the result. It also sets
  // `target`, so tests must call it before they read the file again.
  void Convert(int grayscale, ParsedTiff& parsed) {
    const std::string source = dir.File("in.bmp");
    target = dir.File("out.Tif");
    test::WriteFile(source, test::MakeBmp(kWidth, kHeight));
    ASSERT_EQ(ConvertToTiff(source.c_str(), target.c_str(), grayscale), Converted);
    ASSERT_TRUE(ParseTiff(test::ReadFile(target), parsed));
  }

  void ExpectCommonTags(const ParsedTiff& t, std::uint32_t samples) {
    std::vector<std::uint16_t> names;
    for (const auto& [tag, entry] : t.tags) names.push_back(tag);
    // The whole list is compared, so an extra tag fails the test just as a missing one does. The
    // one difference between the two kinds of file is tag 320, the colour map of the gray one.
    std::vector<std::uint16_t> want = {256, 257, 258, 259, 262, 273, 274, 277, 278, 279, 284};
    if (samples == 1) want.push_back(320);
    EXPECT_EQ(names, want);
    EXPECT_EQ(t.tags.at(256).values, One(kWidth));
    EXPECT_EQ(t.tags.at(257).values, One(kHeight));
    // BitsPerSample holds one value per sample: three eights for a colour file, one for a gray
    // file.
    EXPECT_EQ(t.tags.at(258).values, std::vector<std::uint32_t>(samples, 8));
    EXPECT_EQ(t.tags.at(259).values, One(1));
    EXPECT_EQ(t.tags.at(274).values, One(1));
    EXPECT_EQ(t.tags.at(277).values, One(samples));
    EXPECT_EQ(t.tags.at(284).values, One(1));
    // The strip height is left to the writer and read from the file. It must not be 0, because the
    // strip count below divides by it.
    const std::uint32_t rowsPerStrip = t.tags.at(278).values.at(0);
    ASSERT_GE(rowsPerStrip, 1u);
    // Rounded up, so a shorter last strip counts too: strips of 13 rows, say, would make 8 of them
    // for 100 rows.
    EXPECT_EQ(t.tags.at(273).count, (kHeight + rowsPerStrip - 1) / rowsPerStrip);
  }

  std::string target;
};

TEST_F(TiffWriteTest, ColourFileHoldsTheRgbRows) {
  ParsedTiff t;
  Convert(0, t);
  ExpectCommonTags(t, 3);
  // Photometric value 2 is RGB.
  EXPECT_EQ(t.tags.at(262).values, One(2));
  Image expected;
  test::Make24(expected, kWidth, kHeight);
  // The strips joined in order must equal the pixel buffer byte for byte, which also rules out
  // padding between rows. Loading the file again afterwards checks the reader against the same
  // picture.
  EXPECT_EQ(t.pixels, Bytes(expected.Pixels(), expected.Pixels() + expected.PixelBytes()));
  Image back;
  ASSERT_EQ(LoadImageFile(target.c_str(), back), Converted);
  EXPECT_TRUE(test::Matches24(back, kWidth, kHeight, test::Gradient));
}

TEST_F(TiffWriteTest, GrayFileHoldsGrayLevelsWithARampColormap) {
  ParsedTiff t;
  Convert(1, t);
  ExpectCommonTags(t, 1);
  // Photometric value 3 is a palette picture: the gray levels are stored as indices into the ramp
  // checked below.
  EXPECT_EQ(t.tags.at(262).values, One(3));
  const IfdEntry& map = t.tags.at(320);
  ASSERT_EQ(map.count, 768u);
  for (std::uint32_t table = 0; table < 3; ++table) {
    for (std::uint32_t i = 0; i < 256; ++i)
      ASSERT_EQ(map.values[table * 256 + i], i * 256) << "table " << table << " entry " << i;
    // The ramp is i * 256 and not i * 257, so its last entry is 65280 and stays short of 65535.
    EXPECT_EQ(map.values[table * 256 + 255], 65280u);
  }
  // The expected bytes are worked out pixel by pixel with GrayLevel, one byte each and row by row,
  // as the strips hold them.
  Bytes gray;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const Rgb c = test::Gradient(x, y);
      gray.push_back(GrayLevel(c.r, c.g, c.b));
    }
  EXPECT_EQ(t.pixels, gray);
}

TEST_F(TiffWriteTest, OnlyFlagOneMeansGray) {
  // Neither a larger number nor a negative one counts as a request for gray, so the files must
  // have three samples.
  for (int flag : {2, -1}) {
    ParsedTiff t;
    Convert(flag, t);
    EXPECT_EQ(t.tags.at(277).values, One(3)) << flag;
  }
}

struct WriteForm {
  const char* name;
  // Depth and palette size of the source image, not of the file; each form is written at 24 and at
  // 8 bits.
  std::uint32_t depth;
  std::int32_t colorCount;
};

void PrintTo(const WriteForm& c, std::ostream* os) { *os << c.name; }

class TiffWriteFormTest : public ScratchTest, public ::testing::WithParamInterface<WriteForm> {};

// Every Image form is written as its 24-bit or gray-level picture; a
// 32-bit one here is opaque (transparency, which is kept, is tested below).
TEST_P(TiffWriteFormTest, ConvertsOnItsOwnCopy) {
  const WriteForm& f = GetParam();
  Image image;
  ASSERT_EQ(image.Create(9, 4, f.depth, f.colorCount), 1);
  // Runs only for the palette form, as the other forms have a count of 0.
  for (int i = 0; i < f.colorCount; ++i)
    image.Palette()[i] = {static_cast<std::uint8_t>(i * 9), 77, static_cast<std::uint8_t>(255 - i), 0};
  // In a 32-bit row the first byte of each pixel is alpha and is set to 255. Palette indices are
  // taken modulo the number of colours, so with 12 colours they stay within 0 to 11.
  for (int y = 0; y < 4; ++y)
    for (int i = 0; i < image.RowBytes(); ++i)
      image.Row(y)[i] = f.depth == 32 && i % 4 == 0
                            ? 255
                            : static_cast<std::uint8_t>((i * 7 + y) % (f.colorCount > 0 ? f.colorCount : 256));
  for (std::uint32_t depth : {24u, 8u}) {
    Image expected;
    // ConvertDepth gives the reference in each round before the codec is handed the image, and the
    // file must hold exactly those bytes.
    ASSERT_EQ(image.ConvertDepth(expected, depth, 0), 1);
    const std::string path = dir.File("out" + std::to_string(depth) + ".tif");
    TiffCodec codec;
    ASSERT_EQ(codec.OpenWrite(path, &image, depth), 1);
    ASSERT_EQ(codec.WriteImage(), 1);
    // No compression was asked for, so the strips can be compared with the pixels without
    // decoding.
    ParsedTiff t;
    ASSERT_TRUE(ParseTiff(test::ReadFile(path), t));
    EXPECT_EQ(t.pixels, Bytes(expected.Pixels(), expected.Pixels() + expected.PixelBytes())) << depth;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, TiffWriteFormTest,
                         ::testing::Values(WriteForm{"Rgb", 24, 0}, WriteForm{"Gray", 8, 0},
                                           WriteForm{"Palette", 8, 12}, WriteForm{"Argb", 32, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// What libtiff itself reads back from a written file: its tags and the
// scanlines, as the samples are stored.
struct ReadBack {
  std::uint16_t compression = 0, predictor = 0, samples = 0, extra = 0, extraKind = 0;
  std::uint32_t rowsPerStrip = 0, strips = 0;
  Bytes samplesRead;
};

// If the file cannot be opened the result keeps its zeros, and the caller's check of the sample
// count then fails.
ReadBack ReadWithLibtiff(const std::string& path) {
  ReadBack r;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return r;
  std::uint32_t height = 0;
  std::uint16_t* kinds = nullptr;
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &r.compression);
  // The predictor tag belongs to the compression schemes that use one. For an uncompressed file
  // the query fails and the value is set to PREDICTOR_NONE here.
  if (!TIFFGetField(tif, TIFFTAG_PREDICTOR, &r.predictor)) r.predictor = PREDICTOR_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &r.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &r.rowsPerStrip);
  // `kinds` points into libtiff's own memory, so the value has to be copied out before the file is
  // closed.
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &r.extra, &kinds) && r.extra > 0) r.extraKind = kinds[0];
  r.strips = TIFFNumberOfStrips(tif);
  Bytes line(static_cast<std::size_t>(TIFFScanlineSize64(tif)));
  for (std::uint32_t y = 0; y < height; ++y) {
    // Stopping early leaves `samplesRead` short, which the caller notices by comparing its size.
    if (TIFFReadScanline(tif, line.data(), y, 0) < 0) break;
    r.samplesRead.insert(r.samplesRead.end(), line.begin(), line.end());
  }
  TIFFClose(tif);
  return r;
}

// Every compression of each kind of file decodes through libtiff to the
// samples of the uncompressed one; compressed colour files take the
// horizontal predictor and strips of about 256 KiB, and transparency goes
// into an unassociated alpha sample.
TEST_F(TiffFile, CompressionsAndAlphaDecodeToTheSamePixels) {
  constexpr int kWidth = 400, kHeight = 800;  // several strips when compressed
  struct Form {
    const char* name;
    std::uint32_t imageDepth, writtenDepth;
    std::uint16_t samples;
  };
  // The fourth sample follows from the image and not from the requested depth: the 32-bit picture
  // is also written at 24. The gray file starts from a colour image, so its conversion is covered
  // too.
  for (const Form f : {Form{"rgb", 24, 24, 3}, Form{"gray", 24, 8, 1}, Form{"rgba", 32, 24, 4}}) {
    Image image;
    ASSERT_EQ(image.Create(kWidth, kHeight, f.imageDepth, 0), 1);
    // All bytes are filled alike, alpha included, so the 32-bit picture has varied transparency.
    for (int y = 0; y < kHeight; ++y)
      for (int i = 0; i < image.RowBytes(); ++i)
        image.Row(y)[i] = static_cast<std::uint8_t>((i / 5 + y / 3) * 7 + (i * y) % 5);
    Bytes uncompressed;
    // None has to come first, since its samples are what the two compressed files are compared
    // with.
    for (TiffCompression c : {TiffCompression::None, TiffCompression::Lzw, TiffCompression::Deflate}) {
      const std::string path = dir.File(std::string(f.name) + std::to_string(static_cast<int>(c)) + ".tif");
      TiffCodec codec;
      ASSERT_EQ(codec.OpenWrite(path, &image, f.writtenDepth, c), 1);
      ASSERT_EQ(codec.WriteImage(), 1);
      const ReadBack r = ReadWithLibtiff(path);
      const std::string label = std::string(f.name) + " compression " + std::to_string(static_cast<int>(c));
      EXPECT_EQ(r.samples, f.samples) << label;
      EXPECT_EQ(r.extra, f.samples == 4 ? 1 : 0) << label;
      if (f.samples == 4) {
        EXPECT_EQ(r.extraKind, EXTRASAMPLE_UNASSALPHA) << label;
      }
      // Stops the test when a scanline failed to decode. A colour file must give 400 * 800 * 3 =
      // 960000 bytes.
      ASSERT_EQ(r.samplesRead.size(), std::size_t{kWidth} * kHeight * f.samples) << label;
      if (c == TiffCompression::None) {
        uncompressed = r.samplesRead;
        EXPECT_EQ(r.compression, COMPRESSION_NONE) << label;
        EXPECT_EQ(r.predictor, PREDICTOR_NONE) << label;
        continue;
      }
      EXPECT_EQ(r.samplesRead, uncompressed) << label;
      EXPECT_EQ(r.compression, c == TiffCompression::Lzw ? COMPRESSION_LZW : COMPRESSION_ADOBE_DEFLATE)
          << label;
      // The single gray sample is written without a predictor, even when compressed.
      EXPECT_EQ(r.predictor, f.samples == 1 ? PREDICTOR_NONE : PREDICTOR_HORIZONTAL) << label;
      // Size of a full strip before compression. A colour row takes 1200 bytes, so the two bounds
      // below allow 214 to 218 rows a strip; gray rows of 400 bytes allow 641 to 655, which still
      // splits the 800 rows in two.
      const std::uint64_t stripBytes = std::uint64_t{r.rowsPerStrip} * kWidth * f.samples;
      EXPECT_GT(r.strips, 1u) << label;
      EXPECT_LE(stripBytes, 256u * 1024) << label;
      EXPECT_GT(stripBytes, 250u * 1024) << label;
    }
    if (f.samples == 4) {
      // A R G B as R G B A.
      EXPECT_EQ(Bytes(uncompressed.begin(), uncompressed.begin() + 4),
                Bytes({image.Row(0)[1], image.Row(0)[2], image.Row(0)[3], image.Row(0)[0]}));
    }
  }
}

TEST_F(TiffFile, TiffOpenWriteRefusesBadRequestsWithoutAFile) {
  Image image;
  test::Make24(image, 3, 3);
  Image empty;
  const std::string path = dir.File("out.tif");
  TiffCodec codec;
  // 32 is refused as well: a file with alpha is asked for with depth 24 and a 32-bit image.
  for (std::uint32_t depth : {0u, 1u, 16u, 32u}) EXPECT_EQ(codec.OpenWrite(path, &image, depth), 0);
  EXPECT_EQ(codec.OpenWrite(path, &empty, 24), 0);
  EXPECT_EQ(codec.OpenWrite(path, nullptr, 24), 0);
  // Checked after all the refused calls, so none of them may have created the file on its way to
  // failing.
  EXPECT_FALSE(test::Exists(path));
  // With no file open, reading and writing report failure while closing still reports success.
  EXPECT_EQ(codec.WriteImage(), 0);
  EXPECT_EQ(codec.ReadImage(), 0);
  EXPECT_EQ(codec.Close(), 1);
  EXPECT_EQ(ConvertToTiff(nullptr, path.c_str(), 0), BadArgument);
  EXPECT_EQ(ConvertToTiff(path.c_str(), nullptr, 0), BadArgument);
}

TEST_F(TiffFile, TiffWriteErrorFailsWriteImage) {
  PIXMILL_SKIP_ON_WINDOWS("no file size limit to make a write fail");
  constexpr int kSide = 300;
  // 270000 bytes. Together with the 8-byte header this is the second limit, under which all pixels
  // fit and the first byte after them does not.
  constexpr rlim_t kPixelBytes = kSide * kSide * 3;
  // Failing inside the pixel data, then only at the directory that the
  // final flush writes after the last strip.
  for (rlim_t limit : {rlim_t{20000}, 8 + kPixelBytes}) {
    Image image;
    test::Make24(image, kSide, kSide);
    const std::string path = dir.File("out" + std::to_string(limit) + ".tif");
    TiffCodec codec;
    ASSERT_EQ(codec.OpenWrite(path, &image, 24), 1);
    // Set after OpenWrite has succeeded, so it is WriteImage that meets the limit and has to
    // report it.
    test::FileSizeLimit guard(limit);
    ASSERT_TRUE(guard.Active());
    EXPECT_EQ(codec.WriteImage(), 0) << "limit " << limit;
  }
}

// ---- Refused and hostile files ---------------------------------------------

struct Field {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t value;
};

// A one-strip little-endian TIFF made by hand: header, `pixels` at offset 8,
// then the directory. Fields must be in tag order.
Bytes HandMadeTiff(const std::vector<Field>& fields, const Bytes& pixels) {
  // The last four bytes are the directory's offset, filled in once the pixels have been added.
  Bytes file = {'I', 'I', 42, 0, 0, 0, 0, 0};
  file.insert(file.end(), pixels.begin(), pixels.end());
  // A directory has to begin at an even offset, so an odd number of pixel bytes gets one byte of
  // padding.
  if (file.size() % 2) file.push_back(0);
  PutU32LE(file.data() + 4, static_cast<std::uint32_t>(file.size()));
  const std::size_t ifd = file.size();
  // Room for the 2-byte count, the entries and the 4-byte offset of the next directory. That
  // offset stays zero, which marks this directory as the last.
  file.resize(ifd + 2 + 12 * fields.size() + 4, 0);
  PutU16LE(file.data() + ifd, static_cast<std::uint16_t>(fields.size()));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::uint8_t* e = file.data() + ifd + 2 + 12 * i;
    PutU16LE(e, fields[i].tag);
    PutU16LE(e + 2, fields[i].type);
    // Each field holds a single value, so it always fits in the entry and needs no offset.
    PutU32LE(e + 4, 1);
    // A SHORT occupies the first two bytes of the value field; the other two stay zero from the
    // resize.
    if (fields[i].type == TIFF_SHORT)
      PutU16LE(e + 8, static_cast<std::uint16_t>(fields[i].value));
    else
      PutU32LE(e + 8, fields[i].value);
  }
  return file;
}

Bytes GrayTiff(std::uint32_t width, std::uint32_t height, std::uint16_t compression,
               const Bytes& pixels, std::uint32_t stripOffset = 8) {
  // The sizes are not checked against `pixels`, so callers can claim any dimensions. The default
  // strip offset of 8 is where HandMadeTiff puts the pixels; another value points the strip
  // elsewhere without moving them.
  return HandMadeTiff({{256, TIFF_LONG, width},
                       {257, TIFF_LONG, height},
                       {258, TIFF_SHORT, 8},
                       {259, TIFF_SHORT, compression},
                       {262, TIFF_SHORT, PHOTOMETRIC_MINISBLACK},
                       {273, TIFF_LONG, stripOffset},
                       {277, TIFF_SHORT, 1},
                       {278, TIFF_LONG, height},
                       {279, TIFF_LONG, static_cast<std::uint32_t>(pixels.size())}},
                      pixels);
}

class TiffHostileTest : public ScratchTest {
 protected:
  void ExpectUnreadable(const Bytes& bytes, const std::string& what,
                        test::Refusal refusal = test::Refusal::AnyTime) {
    test::ExpectUnreadable(dir, "bad.tif", bytes, what, refusal);
  }
};

// The control for the tests below: the same builder with sound values must give a readable file,
// so a refusal there comes from the value that was changed.
TEST_F(TiffHostileTest, HandMadeFixtureReads) {
  const std::string path = dir.File("ok.tif");
  test::WriteFile(path, GrayTiff(3, 2, COMPRESSION_NONE, {0, 50, 100, 150, 200, 250}));
  Image image;
  ASSERT_EQ(LoadImageFile(path.c_str(), image), Converted);
  EXPECT_TRUE(test::Matches24(image, 3, 2, [](int x, int y) { return Gray((y * 3 + x) * 50); }));
}

TEST_F(TiffHostileTest, BrokenFilesFail) {
  const Bytes pixels(6, 9);
  ExpectUnreadable({'I', 'I', 42, 0}, "header only");
  // The offset reads as 0x7FFFFFF0, far beyond the 8 bytes of the file.
  ExpectUnreadable({'I', 'I', 42, 0, 0xF0, 0xFF, 0xFF, 0x7F}, "directory outside the file");
  ExpectUnreadable(GrayTiff(0, 2, COMPRESSION_NONE, pixels), "width 0");
  ExpectUnreadable(GrayTiff(3, 2, COMPRESSION_NONE, pixels, 0x7FFFFFF0), "strip far outside");
  // Header, 6 pixels and a directory of nine fields come to 128 bytes. A strip starting 3 bytes
  // before the end has half of its 6 bytes inside the file, so checking the start alone is not
  // enough.
  const auto fileSize = static_cast<std::uint32_t>(GrayTiff(3, 2, COMPRESSION_NONE, pixels).size());
  ExpectUnreadable(GrayTiff(3, 2, COMPRESSION_NONE, pixels, fileSize - 3), "strip running off the end");
}

// A one-strip gray file of `bits`-bit samples in a given sample format.
Bytes DeepGrayTiff(std::uint32_t width, std::uint32_t height, std::uint16_t bits, std::uint16_t format,
                   std::uint16_t compression, const Bytes& pixels, std::uint32_t stripOffset = 8) {
  // SampleFormat, tag 339, goes last because the fields have to be in ascending order.
  return HandMadeTiff({{256, TIFF_LONG, width},
                       {257, TIFF_LONG, height},
                       {258, TIFF_SHORT, bits},
                       {259, TIFF_SHORT, compression},
                       {262, TIFF_SHORT, PHOTOMETRIC_MINISBLACK},
                       {273, TIFF_LONG, stripOffset},
                       {277, TIFF_SHORT, 1},
                       {278, TIFF_LONG, height},
                       {279, TIFF_LONG, static_cast<std::uint32_t>(pixels.size())},
                       {339, TIFF_SHORT, format}},
                      pixels);
}

// Four 12-bit samples 0x000, 0xFFF, 0x7FF and 0x800, packed by hand: each
// level is its share of 4095, rounded.
TEST_F(TiffHostileTest, HandPacked12BitSamplesRoundToTheNearestLevel) {
  const std::string path = dir.File("twelve.tif");
  // The samples run across byte borders: 000 FFF 7FF 800 in hexadecimal becomes 00 0F FF 7F F8 00.
  // The middle two scale to 127.47 and 127.53, so they land on different levels only if the reader
  // rounds.
  test::WriteFile(path, DeepGrayTiff(4, 1, 12, SAMPLEFORMAT_UINT, COMPRESSION_NONE,
                                     {0x00, 0x0F, 0xFF, 0x7F, 0xF8, 0x00}));
  Image image;
  ASSERT_EQ(LoadImageFile(path.c_str(), image), Converted);
  const int levels[] = {0, 255, 127, 128};
  EXPECT_TRUE(test::Matches24(image, 4, 1, [&](int x, int) { return Gray(levels[x]); }));
}

TEST_F(TiffHostileTest, BrokenDeepFilesFail) {
  constexpr auto kEarly = test::Refusal::BeforeAPicture;
  // Exactly the 96 bits the page needs, so the size cannot be the reason for a refusal where
  // another value is the broken one.
  const Bytes twelveBytes(12, 0x5A);  // 4 × 2 samples of 12 bits
  const auto fileSize = static_cast<std::uint32_t>(
      DeepGrayTiff(4, 2, 12, SAMPLEFORMAT_UINT, COMPRESSION_NONE, twelveBytes).size());
  ExpectUnreadable(DeepGrayTiff(4, 2, 12, SAMPLEFORMAT_UINT, COMPRESSION_NONE, twelveBytes, fileSize - 5),
                   "strip running off the end", kEarly);
  ExpectUnreadable(DeepGrayTiff(4, 2, 12, SAMPLEFORMAT_INT, COMPRESSION_NONE, twelveBytes),
                   "signed samples", kEarly);
  ExpectUnreadable(DeepGrayTiff(4, 2, 8, SAMPLEFORMAT_IEEEFP, COMPRESSION_NONE, twelveBytes),
                   "8-bit floats", kEarly);
  // 48 bytes are what eight samples of 48 bits take, which leaves the sample width as the reason
  // for the refusal.
  ExpectUnreadable(DeepGrayTiff(4, 2, 48, SAMPLEFORMAT_UINT, COMPRESSION_NONE, Bytes(48, 1)),
                   "48-bit integers", kEarly);
  // Checked without kEarly, because noise in the codes comes to light only when the strip is
  // decoded, and a picture may exist by then.
  ExpectUnreadable(DeepGrayTiff(4, 2, 12, SAMPLEFORMAT_UINT, COMPRESSION_LZW, twelveBytes),
                   "LZW codes that are noise");
  // The claimed picture would unpack to 1.35 GB, out of a strip of twelve bytes.
  ExpectUnreadable(DeepGrayTiff(30000, 30000, 12, SAMPLEFORMAT_UINT, COMPRESSION_ADOBE_DEFLATE, twelveBytes),
                   "huge picture in a tiny file", kEarly);
  ExpectUnreadable(DeepGrayTiff(30000, 30000, 32, SAMPLEFORMAT_IEEEFP, COMPRESSION_NONE, twelveBytes),
                   "huge float picture in a tiny file", kEarly);

  // Files cut short wherever the cut falls: in the strips or tiles, or in the
  // directory written after them.
  for (const DeepCase& c : kDeepCases) {
    PixelFn unused;
    const std::string whole = dir.File("whole.tif");
    WriteTiff(whole, {DeepPage(c, 21, 19, unused)});
    const Bytes bytes = test::ReadFile(whole);
    // The fixed length of 200 needs each whole file to be at least that long, or the copy below
    // would run past its end; keep this in mind when adding a very small case.
    for (std::size_t keep : {bytes.size() * 3 / 5, bytes.size() - 7, std::size_t{200}})
      ExpectUnreadable(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep)),
                       std::string(c.name) + " cut to " + std::to_string(keep));
  }
}

TEST_F(TiffHostileTest, HugeDimensionsInATinyFileFailWithoutARaster) {
  const Bytes pixels(16, 0);
  constexpr auto kEarly = test::Refusal::BeforeAPicture;
  // At four bytes per pixel 40000 by 40000 needs 6.4 billion bytes, more than 32 bits can count.
  // The 30000 by 30000 pages need 3.6 billion, which still fits, so they have to be refused for
  // what so small a file can hold.
  ExpectUnreadable(GrayTiff(40000, 40000, COMPRESSION_NONE, pixels), "raster past 32 bits", kEarly);
  ExpectUnreadable(GrayTiff(30000, 30000, COMPRESSION_NONE, pixels), "uncompressed", kEarly);
  ExpectUnreadable(GrayTiff(30000, 30000, COMPRESSION_ADOBE_DEFLATE, pixels), "deflate", kEarly);
  ExpectUnreadable(GrayTiff(30000, 30000, COMPRESSION_PACKBITS, pixels), "packbits", kEarly);
  ExpectUnreadable(GrayTiff(30000, 30000, COMPRESSION_LZW, pixels), "lzw", kEarly);
  // Schemes with no known bound on their expansion get a generous one.
  ExpectUnreadable(GrayTiff(30000, 30000, COMPRESSION_JPEG, pixels), "jpeg", kEarly);
  ExpectUnreadable(GrayTiff(30000, 30000, COMPRESSION_CCITTFAX4, pixels), "fax", kEarly);
}

// libtiff's RGBA reading leaves strips it cannot decode black and still
// reports success; such a file must not "convert" into an empty picture.
TEST_F(TiffHostileTest, SchemeThisLibraryCannotDecodeIsUnreadable) {
  // Sixteen bytes are just enough for 4 by 4 gray pixels, so the compression tag is what has to
  // cause the refusal.
  const Bytes pixels(16, 0x7F);
  ExpectUnreadable(GrayTiff(4, 4, 65000, pixels), "unknown scheme", test::Refusal::BeforeAPicture);
  ExpectUnreadable(GrayTiff(4, 4, COMPRESSION_JP2000, pixels), "JPEG 2000",
                   test::Refusal::BeforeAPicture);
}

// ---- A source that changes while it is read ----------------------------------

#ifdef __linux__
// Truncates `path` to `size` bytes as soon as the `nth` pixel-store file is
// created in `folder` (watched with inotify), from a thread of its own.
class TruncateAtStore {
 public:
  TruncateAtStore(const std::string& folder, std::string path, off_t size, int nth)
      : path_(std::move(path)), size_(size), nth_(nth), fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    // The watch is in place before the constructor returns. The kernel queues events from then on,
    // so a store created before the thread first runs is not missed.
    if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_CREATE);
    thread_ = std::thread([this] { Watch(); });
  }
  // The thread is joined before the descriptor is closed, since it may still be polling it. The
  // wait is short because each poll ends after 20 milliseconds at the latest.
  ~TruncateAtStore() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  // Can be asked while the thread is still running, as the flag is atomic. It is true only once
  // truncate has succeeded.
  bool Truncated() const { return truncated_; }

 private:
  void Watch() {
    // Aligned for the event structure, because the bytes read are looked at in place through a
    // pointer to it.
    alignas(inotify_event) char buffer[4096];
    int seen = 0;
    while (!stop_ && !truncated_) {
      pollfd p{fd_, POLLIN, 0};
      // The timeout lets the loop look at the stop flag. If inotify could not be set up the
      // descriptor is negative, which poll ignores, so the thread just waits to be stopped.
      if (poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        // Events vary in length with the name that follows them. The position moves on before the
        // `continue` below, or a skipped event would be looked at forever.
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        // The tests run from left to right, so `seen` grows only for names that begin with the
        // store prefix. Other files created in the folder do not bring the cut forward.
        if (e->len == 0 || std::string(e->name).rfind(TempFilePrefix, 0) != 0 || ++seen != nth_) continue;
        truncated_ = truncate(path_.c_str(), size_) == 0;
        // One attempt is made at the chosen store, whether or not it succeeds, and the thread then
        // ends.
        return;
      }
    }
  }

  std::string path_;
  off_t size_;
  int nth_;
  int fd_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> truncated_{false};
  std::thread thread_;
};

// A noisy picture: LZW cannot shrink it, so its strips fill the file.
Rgb Noise(int x, int y) {
  // Unsigned arithmetic wraps by definition, so the same x and y always give the same colour, and
  // the function can serve both as the source and as the expected picture.
  std::uint32_t h = static_cast<std::uint32_t>(x) * 2654435761u ^ static_cast<std::uint32_t>(y) * 40503u;
  h ^= h >> 15;
  h *= 2246822519u;
  return {static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h >> 16)};
}

TiffPage NoisePage(std::uint32_t w, std::uint32_t h) {
  TiffPage p;
  p.width = w;
  p.height = h;
  p.samplesPerPixel = 3;
  p.photometric = PHOTOMETRIC_RGB;
  p.compression = COMPRESSION_LZW;
  p.rows = ByteRows(w, h, [](int x, int y) { return RgbOf(Noise(x, y)); });
  return p;
}
#endif  // __linux__

// libtiff is never given a mapping of the source, which another program
// could cut short under it.
TEST_F(TiffFile, TiffSourceIsNeverMapped) {
#ifndef __linux__
  GTEST_SKIP() << "reads the process's mappings from /proc";
#else
  const std::string path = dir.File("mapped-or-not.tif");
  WriteTiff(path, {RgbPage(64, 48, COMPRESSION_LZW)});
  Image image;
  TiffCodec codec;
  // The mappings are read between OpenRead and ReadImage, while the codec has the source open;
  // after the read there might be nothing left to see.
  ASSERT_EQ(codec.OpenRead(SourceFile(path), &image), 1);
  std::ifstream maps("/proc/self/maps");
  // The kernel lists the path of each mapped file in this text, so the source's path must not
  // occur in it.
  const std::string all((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all.find(path), std::string::npos) << "the source is mapped";
  // Reading the picture afterwards shows that the codec really had the source open during the
  // check.
  ASSERT_EQ(codec.ReadImage(), 1);
  EXPECT_TRUE(test::Matches24(image, 64, 48, test::Gradient));
#endif
}

#ifdef __linux__
// The header and directory first, then one strip of gray samples, then a
// long run of zeros that makes the file slow to read whole.
Bytes DirectoryFirstGrayTiff(std::uint32_t width, std::uint32_t height) {
  const std::vector<Field> fields = {{256, TIFF_LONG, width},        {257, TIFF_LONG, height},
                                     {258, TIFF_SHORT, 8},           {259, TIFF_SHORT, COMPRESSION_NONE},
                                     {262, TIFF_SHORT, PHOTOMETRIC_MINISBLACK}, {273, TIFF_LONG, 0},
                                     {277, TIFF_SHORT, 1},           {278, TIFF_LONG, height},
                                     {279, TIFF_LONG, width * height}};
  // For nine fields this is 8 + 2 + 108 + 4 = 122. The strip offset, 0 in the list above, is
  // replaced by this value in the loop.
  const std::uint32_t pixelsAt = static_cast<std::uint32_t>(8 + 2 + 12 * fields.size() + 4);
  Bytes file = {'I', 'I', 42, 0, 8, 0, 0, 0};
  file.resize(pixelsAt, 0);
  PutU16LE(file.data() + 8, static_cast<std::uint16_t>(fields.size()));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::uint8_t* e = file.data() + 10 + 12 * i;
    PutU16LE(e, fields[i].tag);
    PutU16LE(e + 2, fields[i].type);
    PutU32LE(e + 4, 1);
    const std::uint32_t value = fields[i].tag == 273 ? pixelsAt : fields[i].value;
    if (fields[i].type == TIFF_SHORT) PutU16LE(e + 8, static_cast<std::uint16_t>(value));
    else PutU32LE(e + 8, value);
  }
  // Pixel (x, y) is byte y * width + x of the strip, and its value is that index times 7, cut to
  // eight bits.
  for (std::uint32_t i = 0; i < width * height; ++i) file.push_back(static_cast<std::uint8_t>(i * 7));
  return file;
}
#endif  // __linux__

// Cut while it is being read, the source fails as truncated instead of
// converting into a picture of whatever was read by then.
TEST_F(TiffFile, TiffSourceThatShrinksWhileReadIsTruncated) {
#ifndef __linux__
  GTEST_SKIP() << "watches the temporary folder with inotify";
#else
  const std::string path = dir.File("shrinking.tif");
  // The moment is the creation of the reader's first store, at the start of
  // the read; a loaded machine may be late for it, so up to three tries.
  bool seenTruncated = false;
  for (int attempt = 0; attempt < 3 && !seenTruncated; ++attempt) {
    // Written anew in each round, because the round before has cut it.
    test::WriteFile(path, DirectoryFirstGrayTiff(16, 8));
    ASSERT_EQ(truncate(path.c_str(), off_t{256} << 20), 0);  // a sparse tail of zeros
    Image image;
    TiffCodec codec;
    BeginReport();
    // Set up once the file has its full length and before the codec opens it. The directory takes
    // 122 bytes and the 128 pixels end at byte 250, so a cut at 300 removes nothing but zeros: the
    // failure has to come from noticing that the file shrank, not from missing pixels.
    TruncateAtStore cut(dir.Path(), path, 300, 1);
    const bool opened = codec.OpenRead(SourceFile(path), &image) == 1;
    const bool decoded = opened && codec.ReadImage() == 1;
    codec.Close();
    const ConversionReport report = TakeReport();
    ASSERT_TRUE(cut.Truncated());
    // A cut that came too late proves nothing about truncation, so the picture is checked and
    // another try is made.
    if (decoded) {
      // Read whole before the cut: then the picture is the file's own.
      EXPECT_TRUE(test::Matches24(image, 16, 8, [](int x, int y) { return Gray((y * 16 + x) * 7); }));
      continue;
    }
    EXPECT_TRUE(opened) << "the directory lies before the cut";
    EXPECT_EQ(report.cause, FailureCause::SourceTruncated);
    seenTruncated = true;
  }
  EXPECT_TRUE(seenTruncated) << "the cut never came while the file was read";
  EXPECT_TRUE(dir.StoreFiles().empty());
#endif
}

// Through the program: another program cuts a large LZW source short while
// it is being decoded. The run goes on, says what became of each file, and
// leaves nothing behind.
TEST_F(TiffFile, TiffSourceCutDuringDecodingLeavesTheRunStanding) {
#ifndef __linux__
  GTEST_SKIP() << "watches the temporary folder with inotify";
#else
  constexpr std::uint32_t kWidth = 1600, kHeight = 1200;
  const std::string big = dir.File("big.tif"), good = dir.File("good.bmp"), out = dir.File("out");
  WriteTiff(big, {NoisePage(kWidth, kHeight)});
  test::WriteFile(good, test::MakeBmp(6, 4));
  const auto size = static_cast<off_t>(test::ReadFile(big).size());
  // The second store of the conversion: the picture's, made once the reader
  // has looked at the strips and is about to decode them.
  TruncateAtStore cut(dir.Path(), big, size / 3, 2);
  // With exec the program takes the shell's place, so the status from pclose is the program's own,
  // including a signal that ended it.
  const std::string command = "exec " + std::string(PIXMILL_CLI) + " -j 1 -f bmp -o " + out + " " + big + " " + good;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string lines;
  std::array<char, 4096> buffer{};
  // Reads until the program closes its output. The pipe is emptied before pclose waits, so the
  // program cannot hang on a full one.
  for (std::size_t n; (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) lines.append(buffer.data(), n);
  const int status = pclose(pipe);
  ASSERT_TRUE(cut.Truncated());
  // Reading a mapped file beyond its new end raises a signal, so an ordinary exit is asserted
  // before the exit code is looked at.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  // The bytes were all in hand before the cut came: the picture converts whole.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(lines, "Converted " + big + " " + out + "/big.Bmp\nConverted " + good + " " + out + "/good.Bmp\n");
  Image back;
  ASSERT_EQ(LoadImageFile((out + "/big.Bmp").c_str(), back), Converted);
  EXPECT_TRUE(test::Matches24(back, kWidth, kHeight, Noise));
  // The exact list of names also shows that no partly written file was left beside the two
  // results.
  EXPECT_EQ(test::ScratchDir::EntriesOf(out), (std::vector<std::string>{"big.Bmp", "good.Bmp"}));
  back.Release();
  EXPECT_TRUE(dir.StoreFiles().empty());
#endif
}

TEST_F(TiffFile, TiffReaderRefusesOtherFormats) {
  const std::string path = dir.File("in.bmp");
  test::WriteFile(path, test::MakeBmp(3, 3));
  Image image;
  TiffCodec codec;
  // One codec is asked several times in a row without a Close in between: first a bitmap, then a
  // folder in place of a file, then a name that does not exist.
  EXPECT_EQ(codec.OpenRead(SourceFile(path), &image), 0);
  EXPECT_EQ(codec.OpenRead(SourceFile(dir.Path()), &image), 0);
  EXPECT_EQ(codec.OpenRead(SourceFile(dir.File("missing.tif")), &image), 0);
  EXPECT_EQ(codec.OpenRead(SourceFile(path), nullptr), 0);
}

}  // namespace
}  // namespace pixmill
