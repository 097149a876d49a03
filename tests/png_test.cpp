// PNG reading and writing. Fixtures are written with libpng itself; written
// files are checked chunk by chunk and decoded with libpng's simplified API,
// which shares nothing with our reader.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "codecs/png.h"
#include "engine/byte_reader.h"
#include "engine/report.h"
#include "codecs/loader.h"
#include "support/test_support.h"

namespace pixmill {
namespace {

using test::Bytes;
using test::ScratchTest;
using PngFile = ScratchTest;

// ---- Fixture files ---------------------------------------------------------

struct PngFixture {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  int bitDepth = 8;
  int colorType = PNG_COLOR_TYPE_RGB;
  bool interlaced = false;
  std::vector<png_color> palette;
  std::vector<png_byte> paletteAlpha;            // tRNS of a palette file
  std::optional<png_color_16> transparentColor;  // tRNS of a gray or RGB file
  double gamma = 0;                              // a gAMA chunk when above 0
  bool srgb = false;
  std::vector<Bytes> rows;  // as stored: packed samples, 16-bit big-endian
};

// Trivial locals only: the error jump lands here.
bool EncodeFixture(png_structp png, png_infop info, std::FILE* file, const PngFixture* fixture,
                   png_bytep* rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, fixture->width, fixture->height, fixture->bitDepth, fixture->colorType,
               fixture->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!fixture->palette.empty())
    png_set_PLTE(png, info, fixture->palette.data(), static_cast<int>(fixture->palette.size()));
  if (!fixture->paletteAlpha.empty())
    png_set_tRNS(png, info, fixture->paletteAlpha.data(), static_cast<int>(fixture->paletteAlpha.size()),
                 nullptr);
  if (fixture->transparentColor) {
    png_color_16 color = *fixture->transparentColor;
    png_set_tRNS(png, info, nullptr, 0, &color);
  }
  if (fixture->gamma > 0) png_set_gAMA(png, info, fixture->gamma);
  if (fixture->srgb) png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

void WritePng(const std::string& path, const PngFixture& fixture) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows;
  for (const Bytes& row : fixture.rows) rows.push_back(const_cast<png_bytep>(row.data()));
  const bool ok = EncodeFixture(png, info, file, &fixture, rows.data());
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
  ASSERT_TRUE(ok);
}

// Packs one row of samples at the given bit depth, first sample in the high bits.
Bytes PackRow(const std::vector<int>& samples, int bitDepth) {
  Bytes row;
  if (bitDepth == 16) {
    for (int v : samples) {
      row.push_back(static_cast<std::uint8_t>(v >> 8));
      row.push_back(static_cast<std::uint8_t>(v));
    }
    return row;
  }
  row.assign((samples.size() * static_cast<std::size_t>(bitDepth) + 7) / 8, 0);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::size_t bit = i * static_cast<std::size_t>(bitDepth);
    row[bit / 8] |= static_cast<std::uint8_t>(samples[i] << (8 - bitDepth - bit % 8));
  }
  return row;
}

using Samples = std::function<std::vector<int>(int x, int y)>;  // one pixel as stored

std::vector<Bytes> MakeRows(int width, int height, int bitDepth, const Samples& pixel) {
  std::vector<Bytes> rows;
  for (int y = 0; y < height; ++y) {
    std::vector<int> samples;
    for (int x = 0; x < width; ++x)
      for (int v : pixel(x, y)) samples.push_back(v);
    rows.push_back(PackRow(samples, bitDepth));
  }
  return rows;
}

png_color PaletteColor(int i) {
  return {static_cast<png_byte>(i * 16), static_cast<png_byte>(255 - i * 16),
          static_cast<png_byte>(i * 7 + 3)};
}

std::vector<png_color> MakePalette(int n) {
  std::vector<png_color> palette;
  for (int i = 0; i < n; ++i) palette.push_back(PaletteColor(i));
  return palette;
}

Bytes ImageBytes(const Image& image) {
  Bytes bytes;
  for (int y = 0; y < image.Height(); ++y)
    bytes.insert(bytes.end(), image.Row(y), image.Row(y) + image.RowBytes());
  return bytes;
}

// ---- Reading: every colour type and bit depth, interlaced or not ----------

struct ReadCase {
  const char* name;
  int colorType;
  int bitDepth;
  int width;
  int height;
  Samples stored;
  std::uint32_t depth;
  std::int32_t colorCount;
  std::function<Bytes(int x, int y)> expected;  // the Image bytes of one pixel
  int paletteEntries = 0;
  std::vector<png_byte> paletteAlpha = {};
  std::optional<png_color_16> transparentColor = std::nullopt;
};

// A 16-bit sample near a rounding point of the 8-bit scale, or an end.
int Deep(int x, int y) {
  static constexpr int kOffsets[] = {-128, 127, 128, -129, 0};
  const int k = (x * 37 + y * 101) % 256;
  return std::clamp(k * 257 + kOffsets[(x + y) % 5], 0, 65535);
}

int Scaled(int v) { return (v + 128) / 257; }

Bytes B(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

const std::vector<ReadCase>& ReadCases() {
  static const std::vector<ReadCase> cases = {
      {"Gray1", PNG_COLOR_TYPE_GRAY, 1, 10, 3, [](int x, int y) { return std::vector{(x + y) % 2}; },
       8, 0, [](int x, int y) { return B({(x + y) % 2 * 255}); }},
      {"Gray2", PNG_COLOR_TYPE_GRAY, 2, 7, 3, [](int x, int y) { return std::vector{(x + y) % 4}; },
       8, 0, [](int x, int y) { return B({(x + y) % 4 * 85}); }},
      // tRNS must not turn the gray samples into gray+alpha pairs.
      {"Gray2Transparent", PNG_COLOR_TYPE_GRAY, 2, 7, 3,
       [](int x, int y) { return std::vector{(x * 3 + y) % 4}; }, 8, 0,
       [](int x, int y) { return B({(x * 3 + y) % 4 * 85}); }, 0, {}, png_color_16{0, 0, 0, 0, 1}},
      {"Gray4", PNG_COLOR_TYPE_GRAY, 4, 5, 4,
       [](int x, int y) { return std::vector{(x * 3 + y) % 16}; }, 8, 0,
       [](int x, int y) { return B({(x * 3 + y) % 16 * 17}); }},
      {"Gray8", PNG_COLOR_TYPE_GRAY, 8, 5, 3, [](int x, int y) { return std::vector{x * 40 + y}; },
       8, 0, [](int x, int y) { return B({x * 40 + y}); }},
      {"GrayAlpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 6, 3,
       [](int x, int y) { return std::vector{x * 30 + y, 255 - x}; }, 8, 0,
       [](int x, int y) { return B({x * 30 + y}); }},
      {"Palette1", PNG_COLOR_TYPE_PALETTE, 1, 11, 2,
       [](int x, int y) { return std::vector{(x + y) % 2}; }, 8, 2,
       [](int x, int y) { return B({(x + y) % 2}); }, 2},
      {"Palette4", PNG_COLOR_TYPE_PALETTE, 4, 9, 5,
       [](int x, int y) { return std::vector{(x + 2 * y) % 16}; }, 8, 16,
       [](int x, int y) { return B({(x + 2 * y) % 16}); }, 16},
      // Palette transparency must not expand the indices to RGBA.
      {"Palette8Transparent", PNG_COLOR_TYPE_PALETTE, 8, 4, 4,
       [](int x, int y) { return std::vector{(x + y) % 3}; }, 8, 3,
       [](int x, int y) { return B({(x + y) % 3}); }, 3, {0, 128, 255}},
      {"Rgb8", PNG_COLOR_TYPE_RGB, 8, 6, 4,
       [](int x, int y) { return std::vector{x * 40, y * 60, 255 - x - y}; }, 24, 0,
       [](int x, int y) { return B({x * 40, y * 60, 255 - x - y}); }},
      {"Rgb8Transparent", PNG_COLOR_TYPE_RGB, 8, 3, 2,
       [](int x, int y) { return std::vector{x, y, 7}; }, 24, 0,
       [](int x, int y) { return B({x, y, 7}); }, 0, {}, png_color_16{0, 1, 1, 7, 0}},
      {"Rgba8", PNG_COLOR_TYPE_RGBA, 8, 5, 3,
       [](int x, int y) { return std::vector{x * 50, y * 80, 9, 255 - x * 10 - y}; }, 32, 0,
       [](int x, int y) { return B({255 - x * 10 - y, x * 50, y * 80, 9}); }},
      // 16-bit samples are rounded, (v + 128) / 257: the values straddle
      // the rounding points (v = 257 k ± 128) and the ends of the range.
      {"Gray16", PNG_COLOR_TYPE_GRAY, 16, 7, 3,
       [](int x, int y) { return std::vector{Deep(x, y)}; }, 8, 0,
       [](int x, int y) { return B({Scaled(Deep(x, y))}); }},
      {"GrayAlpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, 6, 3,
       [](int x, int y) { return std::vector{Deep(x, y), Deep(y, x)}; }, 8, 0,
       [](int x, int y) { return B({Scaled(Deep(x, y))}); }},
      {"Gray16Transparent", PNG_COLOR_TYPE_GRAY, 16, 5, 2,
       [](int x, int y) { return std::vector{Deep(x, y)}; }, 8, 0,
       [](int x, int y) { return B({Scaled(Deep(x, y))}); }, 0, {}, png_color_16{0, 0, 0, 0, 127}},
      {"Rgb16", PNG_COLOR_TYPE_RGB, 16, 5, 4,
       [](int x, int y) { return std::vector{Deep(x, y), Deep(x + 3, y), Deep(y, x)}; }, 24, 0,
       [](int x, int y) {
         return B({Scaled(Deep(x, y)), Scaled(Deep(x + 3, y)), Scaled(Deep(y, x))});
       }},
      {"Rgba16", PNG_COLOR_TYPE_RGBA, 16, 4, 3,
       [](int x, int y) { return std::vector{Deep(x, y), Deep(x + 1, y), Deep(y, x), Deep(x, 2)}; },
       32, 0,
       [](int x, int y) {
         return B({Scaled(Deep(x, 2)), Scaled(Deep(x, y)), Scaled(Deep(x + 1, y)),
                   Scaled(Deep(y, x))});
       }},
  };
  return cases;
}

class PngReadTest : public ScratchTest,
                    public ::testing::WithParamInterface<std::tuple<std::size_t, bool>> {};

TEST_P(PngReadTest, DecodesToTheImageLayout) {
  const ReadCase& c = ReadCases()[std::get<0>(GetParam())];
  PngFixture fixture;
  fixture.width = static_cast<std::uint32_t>(c.width);
  fixture.height = static_cast<std::uint32_t>(c.height);
  fixture.bitDepth = c.bitDepth;
  fixture.colorType = c.colorType;
  fixture.interlaced = std::get<1>(GetParam());
  fixture.palette = MakePalette(c.paletteEntries);
  fixture.paletteAlpha = c.paletteAlpha;
  fixture.transparentColor = c.transparentColor;
  fixture.rows = MakeRows(c.width, c.height, c.bitDepth, c.stored);
  const std::string path = dir.File("in.png");
  WritePng(path, fixture);

  Image image;
  ASSERT_EQ(LoadImageFile(path.c_str(), image), Converted);
  EXPECT_EQ(image.Width(), c.width);
  EXPECT_EQ(image.Height(), c.height);
  EXPECT_EQ(image.Depth(), c.depth);
  EXPECT_EQ(image.ColorCount(), c.colorCount);
  Bytes expected;
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) {
      const Bytes pixel = c.expected(x, y);
      expected.insert(expected.end(), pixel.begin(), pixel.end());
    }
  EXPECT_EQ(ImageBytes(image), expected);
  for (int i = 0; i < c.paletteEntries; ++i) {
    const png_color want = PaletteColor(i);
    const PaletteEntry& got = image.Palette()[i];
    EXPECT_EQ(std::vector({got.red, got.green, got.blue}),
              std::vector({want.red, want.green, want.blue}))
        << "palette entry " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    ColorTypes, PngReadTest,
    ::testing::Combine(::testing::Range<std::size_t>(0, ReadCases().size()), ::testing::Bool()),
    [](const auto& info) {
      return std::string(ReadCases()[std::get<0>(info.param)].name) +
             (std::get<1>(info.param) ? "Interlaced" : "Progressive");
    });

// ---- Gamma -----------------------------------------------------------------

std::uint8_t Corrected(int v, double fileGamma) {
  return static_cast<std::uint8_t>(
      std::floor(255.0 * std::pow(v / 255.0, 1.0 / (fileGamma * 2.2)) + 0.5));
}

struct GammaCase {
  const char* name;
  int colorType;
  double gamma;
  bool srgb;
  bool corrected;  // samples follow Corrected(v, gamma), else stay as stored
};

void PrintTo(const GammaCase& c, std::ostream* os) { *os << c.name; }

class PngGammaTest : public ScratchTest, public ::testing::WithParamInterface<GammaCase> {};

TEST_P(PngGammaTest, SamplesFollowTheFileGamma) {
  const GammaCase& c = GetParam();
  const int channels = c.colorType == PNG_COLOR_TYPE_RGB ? 3 : 1;
  PngFixture fixture;
  fixture.width = 256;
  fixture.colorType = c.colorType;
  fixture.gamma = c.gamma;
  fixture.srgb = c.srgb;
  fixture.rows = MakeRows(256, 1, 8, [channels](int x, int) {
    return channels == 3 ? std::vector{x, 255 - x, x / 2} : std::vector{x};
  });
  const std::string path = dir.File("gamma.png");
  WritePng(path, fixture);
  Image image;
  ASSERT_EQ(LoadImageFile(path.c_str(), image), Converted);
  const Bytes& stored = fixture.rows[0];
  const Bytes got = ImageBytes(image);
  ASSERT_EQ(got.size(), stored.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    const int want = c.corrected ? Corrected(stored[i], c.gamma) : stored[i];
    ASSERT_NEAR(got[i], want, 1) << "sample " << i << " stored as " << int(stored[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PngGammaTest,
    ::testing::Values(GammaCase{"RgbNoChunk", PNG_COLOR_TYPE_RGB, 0, false, false},
                      GammaCase{"RgbDisplayGamma", PNG_COLOR_TYPE_RGB, 1 / 2.2, false, false},
                      GammaCase{"RgbLinear", PNG_COLOR_TYPE_RGB, 1.0, false, true},
                      GammaCase{"GrayLinear", PNG_COLOR_TYPE_GRAY, 1.0, false, true},
                      // sRGB wins over a gAMA chunk beside it.
                      GammaCase{"RgbSrgb", PNG_COLOR_TYPE_RGB, 0, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PngFile, PngPaletteColoursIgnoreTheFileGamma) {
  PngFixture fixture;
  fixture.width = 16;
  fixture.colorType = PNG_COLOR_TYPE_PALETTE;
  fixture.palette = MakePalette(16);
  fixture.gamma = 1.0;
  fixture.rows = MakeRows(16, 1, 8, [](int x, int) { return std::vector{15 - x}; });
  const std::string path = dir.File("palette.png");
  WritePng(path, fixture);
  Image image;
  ASSERT_EQ(LoadImageFile(path.c_str(), image), Converted);
  ASSERT_EQ(image.ColorCount(), 16);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(image.Row(0)[i], 15 - i);
    EXPECT_EQ(image.Palette()[i].red, PaletteColor(i).red);
    EXPECT_EQ(image.Palette()[i].green, PaletteColor(i).green);
    EXPECT_EQ(image.Palette()[i].blue, PaletteColor(i).blue);
  }
}

// ---- Refused and hostile files -----------------------------------------------

// Every 16-bit gray level against the rounding rule. A file gamma that the
// 8-bit kinds would correct is corrected here too (libpng does it before
// the rounding, through an 11-bit table): at the levels an 8-bit file can
// hold too, the result is the 8-bit twin's to a level, and the curve
// between them never goes back.
TEST_F(PngFile, PngSixteenBitLevelsRoundAndFollowTheGammaRules) {
  for (const double gamma : {0.0, 1.0}) {
    SCOPED_TRACE(gamma);
    PngFixture fixture;
    fixture.width = 256;
    fixture.height = 256;
    fixture.bitDepth = 16;
    fixture.colorType = PNG_COLOR_TYPE_GRAY;
    fixture.gamma = gamma;
    fixture.rows = MakeRows(256, 256, 16, [](int x, int y) { return std::vector{y * 256 + x}; });
    const std::string path = dir.File("levels.png");
    WritePng(path, fixture);
    Image image;
    ASSERT_EQ(LoadImageFile(path.c_str(), image), Converted);
    ASSERT_EQ(image.Depth(), 8u);
    int previous = 0;
    for (int v = 0; v < 65536; ++v) {
      const int got = image.Row(v / 256)[v % 256];
      if (gamma == 0) {
        ASSERT_EQ(got, Scaled(v)) << "level " << v;
        continue;
      }
      ASSERT_GE(got, previous) << "level " << v;
      previous = got;
      if (v % 257 == 0) {
        ASSERT_NEAR(got, Corrected(v / 257, gamma), 1) << "level " << v;
      }
    }
  }
}

Bytes Chunk(const char* type, const Bytes& data) {
  Bytes chunk(8);
  PutU32BE(chunk.data(), static_cast<std::uint32_t>(data.size()));
  std::memcpy(chunk.data() + 4, type, 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  const auto crc = static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), chunk.data() + 4,
                                                    static_cast<uInt>(data.size() + 4)));
  chunk.resize(chunk.size() + 4);
  PutU32BE(chunk.data() + chunk.size() - 4, crc);
  return chunk;
}

// A PNG made by hand: signature, IHDR, one IDAT of `pixels` deflated, IEND.
Bytes HandMadePng(std::uint32_t width, std::uint32_t height, int colorType, const Bytes& pixels) {
  Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr(13);
  PutU32BE(ihdr.data(), width);
  PutU32BE(ihdr.data() + 4, height);
  ihdr[8] = 8;
  ihdr[9] = static_cast<std::uint8_t>(colorType);
  Bytes deflated(compressBound(static_cast<uLong>(pixels.size())));
  uLongf length = deflated.size();
  compress(deflated.data(), &length, pixels.data(), static_cast<uLong>(pixels.size()));
  deflated.resize(length);
  for (const Bytes& chunk : {Chunk("IHDR", ihdr), Chunk("IDAT", deflated), Chunk("IEND", {})})
    file.insert(file.end(), chunk.begin(), chunk.end());
  return file;
}

#ifndef _WIN32
// Loads `path` in a child process whose address space may grow by only
// `headroom` bytes: what libpng allocates shows as a failed load there.
int StatusWithAddressSpaceHeadroom(const std::string& path, std::size_t headroom) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::size_t pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%zu", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    const rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + headroom;
    const rlimit r{limit, limit};
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &r) != 0) _exit(99);
    Image image;
    _exit(LoadImageFile(path.c_str(), image) + 10);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) - 10 : -100;
}
#endif

#ifndef _WIN32
long StatusKilobytes(const char* field) {
  long kb = -1;
  if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    const std::size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, status))
      if (std::strncmp(line, field, n) == 0) kb = std::strtol(line + n, nullptr, 10);
    std::fclose(status);
  }
  return kb;
}

// How far loading `path` takes the peak resident memory of a child process
// above what it held before, in MiB (at most 250); -1 when it cannot tell.
int PeakGrowthOfLoadingMiB(const std::string& path) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Resets the high-water mark to the current size (Linux 4.0 and later).
    std::FILE* clear = std::fopen("/proc/self/clear_refs", "w");
    if (!clear || std::fputs("5", clear) < 0 || std::fclose(clear) != 0) _exit(255);
    const long before = StatusKilobytes("VmRSS:");
    {
      Image image;
      LoadImageFile(path.c_str(), image);
    }
    const long peak = StatusKilobytes("VmHWM:");
    if (before < 0 || peak < 0) _exit(255);
    _exit(static_cast<int>(std::min<long>((peak - before) >> 10, 250)));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) != 255 ? WEXITSTATUS(status) : -1;
}
#endif

// Why loading the file failed, as a conversion would report it.
FailureCause CauseOfLoading(const std::string& path) {
  BeginReport();
  Image image;
  LoadImageFile(path.c_str(), image);
  return TakeReport().cause;
}

class PngHostileTest : public ScratchTest {
 protected:
  // A small valid file: 4 × 3 RGB, so every cut below lands in a known part.
  Bytes Valid() {
    Bytes rows;
    for (int y = 0; y < 3; ++y) {
      rows.push_back(0);  // filter type none
      rows.insert(rows.end(), 12, 0x41);
    }
    return HandMadePng(4, 3, PNG_COLOR_TYPE_RGB, rows);
  }

  void ExpectUnreadable(const Bytes& bytes, const std::string& what,
                        test::Refusal refusal = test::Refusal::AnyTime) {
    test::ExpectUnreadable(dir, "bad.png", bytes, what, refusal);
  }
};

TEST_F(PngHostileTest, ValidFixtureReads) {
  const std::string path = dir.File("ok.png");
  test::WriteFile(path, Valid());
  Image image;
  ASSERT_EQ(LoadImageFile(path.c_str(), image), Converted);
  EXPECT_EQ(image.Depth(), 24u);
  EXPECT_EQ(image.Row(2)[11], 0x41);
}

TEST_F(PngHostileTest, TruncatedFilesFail) {
  const Bytes valid = Valid();
  // Inside the signature, inside IHDR, inside IDAT, before IEND.
  for (std::size_t cut : {std::size_t{5}, std::size_t{20}, valid.size() - 16, valid.size() - 12}) {
    ExpectUnreadable(Bytes(valid.begin(), valid.begin() + static_cast<long>(cut)),
                     "cut at " + std::to_string(cut));
    // Past the signature the file is known to be a PNG that ends early.
    EXPECT_EQ(CauseOfLoading(dir.File("bad.png")),
              cut > 8 ? FailureCause::SourceTruncated : FailureCause::NotAnImage)
        << "cut at " << cut;
  }
}

// A chunk whose length reaches past the end of the file: 57 bytes, of which
// the claimed 1 GiB chunk holds none. libpng would allocate the claim for
// several of these (pCAL, sCAL, sPLT, eXIf and the text chunks) and only
// warn that it exceeds its limit; here none reaches libpng's handlers.
TEST_F(PngHostileTest, ChunksClaimingMoreThanTheFileAreATruncatedFile) {
  constexpr std::size_t kAfterIhdr = 8 + 25;
  const Bytes valid = Valid();
  for (const char* type : {"bKGD", "cHRM", "eXIf", "gAMA", "hIST", "iCCP", "iTXt", "oFFs", "pCAL",
                           "pHYs", "sBIT", "sCAL", "sPLT", "sRGB", "sTER", "tEXt", "tIME", "tRNS",
                           "zTXt", "juNK", "juNk", "PLTE", "IDAT"}) {
    SCOPED_TRACE(type);
    Bytes file(valid.begin(), valid.begin() + kAfterIhdr);
    Bytes claim = Chunk(type, {});
    PutU32BE(claim.data(), 0x3FFFFFFF);
    file.insert(file.end(), claim.begin(), claim.end());
    const Bytes end = Chunk("IEND", {});
    file.insert(file.end(), end.begin(), end.end());
    ASSERT_EQ(file.size(), 57u);
    ExpectUnreadable(file, type, test::Refusal::BeforeAPicture);
    EXPECT_EQ(CauseOfLoading(dir.File("bad.png")), FailureCause::SourceTruncated);
#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
    const int growth = PeakGrowthOfLoadingMiB(dir.File("bad.png"));
    if (growth >= 0) {
      EXPECT_LT(growth, 4) << "MiB of peak memory";
    }
#endif
  }
}

// Chunks the reader has no use for change no pixel, whatever they hold;
// gAMA still counts beside them.
TEST_F(PngHostileTest, UnusedAncillaryChunksChangeNothing) {
  constexpr std::size_t kAfterIhdr = 8 + 25;
  Bytes rows;
  for (int y = 0; y < 3; ++y) {
    rows.push_back(0);
    for (int i = 0; i < 12; ++i) rows.push_back(static_cast<std::uint8_t>(20 * i + y));
  }
  const Bytes plain = HandMadePng(4, 3, PNG_COLOR_TYPE_RGB, rows);
  const Bytes linear = Chunk("gAMA", B({0, 1, 0x86, 0xA0}));  // 1.0
  // Well-formed, malformed and out of place: all skipped alike.
  const std::vector<Bytes> extras = {
      Chunk("bKGD", B({0, 1, 0, 2, 0, 3})),  Chunk("pHYs", B({0, 0, 11, 18, 0, 0, 11, 18, 1})),
      Chunk("tIME", B({7, 0xE9, 1, 2, 3, 4, 5})), Chunk("sBIT", B({3, 3, 3})),
      Chunk("oFFs", B({1, 2})),              Chunk("pCAL", B({'p', 0, 0, 0, 0})),
      Chunk("sCAL", B({9, '1'})),            Chunk("sPLT", B({'s', 0, 8, 1, 2, 3, 4, 0, 5})),
      Chunk("eXIf", B({'M', 'M', 0, 42})),   Chunk("hIST", B({0, 1})),
      Chunk("tEXt", B({'k', 0, 'v'})),       Chunk("vpAg", B({1, 2, 3})),
  };
  auto load = [&](const std::vector<Bytes>& chunks) {
    Bytes file(plain.begin(), plain.begin() + kAfterIhdr);
    for (const Bytes& chunk : chunks) file.insert(file.end(), chunk.begin(), chunk.end());
    file.insert(file.end(), plain.begin() + kAfterIhdr, plain.end());
    test::WriteFile(dir.File("chunks.png"), file);
    Image image;
    EXPECT_EQ(LoadImageFile(dir.File("chunks.png").c_str(), image), Converted);
    return ImageBytes(image);
  };
  std::vector<Bytes> withExtras = extras;
  EXPECT_EQ(load(withExtras), load({}));
  withExtras.push_back(linear);
  const Bytes corrected = load({linear});
  EXPECT_NE(corrected, load({}));
  EXPECT_EQ(load(withExtras), corrected);
}

TEST_F(PngHostileTest, BadChecksumsFail) {
  const Bytes valid = Valid();
  Bytes badHeader = valid;
  badHeader[8 + 8 + 13] ^= 0xFF;  // IHDR's CRC
  ExpectUnreadable(badHeader, "IHDR CRC");
  Bytes badData = valid;
  badData[valid.size() - 12 - 1] ^= 0xFF;  // IDAT's CRC, just before IEND
  ExpectUnreadable(badData, "IDAT CRC");
}


// Text chunks, and the other unused chunks libpng would read whole, are
// skipped unread, whatever they claim or hold: a 53-byte file claiming
// 2 GiB costs nothing, and a picture behind 32 MB of such a chunk still
// reads with a few MB to spare.
TEST_F(PngHostileTest, UnusedChunksCostNoMemory) {
  PIXMILL_SKIP_ON_WINDOWS("the address-space limit is a forked child with setrlimit");
#ifndef _WIN32
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's reservations leave no address-space limit to test";
#endif
  const std::size_t kTextBytes = 32u << 20;
  const Bytes valid = Valid();
  constexpr std::size_t kAfterIhdr = 8 + 25;
  for (const char* type : {"tEXt", "zTXt", "iTXt", "pCAL", "sCAL", "sPLT", "eXIf"}) {
    SCOPED_TRACE(type);
    Bytes claim(valid.begin(), valid.begin() + kAfterIhdr);
    const Bytes head = {0x7F, 0xFF, 0xFF, 0xF0, static_cast<std::uint8_t>(type[0]),
                        static_cast<std::uint8_t>(type[1]), static_cast<std::uint8_t>(type[2]),
                        static_cast<std::uint8_t>(type[3]), 'a', 'b', 'c', 'd'};
    claim.insert(claim.end(), head.begin(), head.end());
    claim.resize(53, 0);
    test::WriteFile(dir.File("claim.png"), claim);
    EXPECT_EQ(StatusWithAddressSpaceHeadroom(dir.File("claim.png"), 16u << 20), SourceUnreadable);

    Bytes text(kTextBytes, 'x');
    text[8] = 0;  // keyword "xxxxxxxx"
    Bytes big(valid.begin(), valid.begin() + kAfterIhdr);
    const Bytes chunk = Chunk(type, text);
    big.insert(big.end(), chunk.begin(), chunk.end());
    big.insert(big.end(), valid.begin() + kAfterIhdr, valid.end());
    test::WriteFile(dir.File("text.png"), big);
    EXPECT_EQ(StatusWithAddressSpaceHeadroom(dir.File("text.png"), 16u << 20), Converted);
    // Under the address-space limit libpng drops a chunk it cannot
    // allocate; without one, the chunk must not be read into memory either.
    const int growth = PeakGrowthOfLoadingMiB(dir.File("text.png"));
    if (growth >= 0) {
      EXPECT_LT(growth, 4) << "MiB of peak memory";
    }
  }
#endif
}

TEST_F(PngHostileTest, HugeDimensionsInATinyFileFailWithoutAStore) {
  const Bytes row(1, 0);
  // Past the 32-bit pixel limit, then within it but far more than the
  // file could hold, then past libpng's own limit of a million a side.
  ExpectUnreadable(HandMadePng(200000, 200000, PNG_COLOR_TYPE_RGB, row), "200000 square RGB",
                   test::Refusal::BeforeAPicture);
  ExpectUnreadable(HandMadePng(60000, 60000, PNG_COLOR_TYPE_GRAY, row), "60000 square gray",
                   test::Refusal::BeforeAPicture);
  ExpectUnreadable(HandMadePng(2000000, 1, PNG_COLOR_TYPE_GRAY, row), "2000000 wide",
                   test::Refusal::BeforeAPicture);
}

// ---- Writing -----------------------------------------------------------------

struct ChunkInfo {
  std::string type;
  Bytes data;
};

// The chunk list of a PNG, each CRC checked; empty when the file is malformed.
std::vector<ChunkInfo> ParseChunks(const Bytes& file) {
  static const Bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (file.size() < 8 || !std::equal(signature.begin(), signature.end(), file.begin())) return {};
  const ByteReader reader(file.data(), file.size());
  std::vector<ChunkInfo> chunks;
  for (std::size_t at = 8; at < file.size();) {
    std::uint32_t length = 0, crc = 0;
    if (!reader.U32BE(at, length) || !reader.Has(at + 4, std::size_t{length} + 8)) return {};
    reader.U32BE(at + 8 + length, crc);
    if (crc32(crc32(0, nullptr, 0), file.data() + at + 4, length + 4) != crc) return {};
    chunks.push_back({std::string(reinterpret_cast<const char*>(file.data() + at + 4), 4),
                      Bytes(file.begin() + static_cast<long>(at) + 8,
                            file.begin() + static_cast<long>(at + 8 + length))});
    at += 12 + std::size_t{length};
  }
  return chunks;
}

void ExpectWrittenLayout(const std::string& path, int width, int height) {
  const std::vector<ChunkInfo> chunks = ParseChunks(test::ReadFile(path));
  ASSERT_GE(chunks.size(), 3u) << "malformed chunk list";
  EXPECT_EQ(chunks.front().type, "IHDR");
  EXPECT_EQ(chunks.back().type, "IEND");
  for (std::size_t i = 1; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i].type, "IDAT");
  const ByteReader ihdr(chunks.front().data.data(), chunks.front().data.size());
  std::uint32_t w = 0, h = 0;
  ASSERT_EQ(ihdr.Size(), 13u);
  ihdr.U32BE(0, w);
  ihdr.U32BE(4, h);
  EXPECT_EQ(w, static_cast<std::uint32_t>(width));
  EXPECT_EQ(h, static_cast<std::uint32_t>(height));
  // bit depth, colour type, compression, filter, interlace
  EXPECT_EQ(Bytes(chunks.front().data.begin() + 8, chunks.front().data.end()), B({8, 2, 0, 0, 1}));
}

// RGB pixels as libpng's simplified reader decodes the file.
Bytes DecodeWithLibpng(const std::string& path, int& width, int& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGB;
  Bytes pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) pixels.clear();
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  png_image_free(&image);
  return pixels;
}

TEST_F(PngFile, ConvertToPngWritesInterlacedRgbWithOnlyTheCriticalChunks) {
  const std::string source = dir.File("in.bmp");
  const std::string target = dir.File("out.Png");
  test::WriteFile(source, test::MakeBmp(37, 21));
  ASSERT_EQ(ConvertToPng(source.c_str(), target.c_str(), 24), Converted);
  ExpectWrittenLayout(target, 37, 21);
  int w = 0, h = 0;
  const Bytes pixels = DecodeWithLibpng(target, w, h);
  Image expected;
  test::Make24(expected, 37, 21);
  ASSERT_EQ(w, 37);
  ASSERT_EQ(h, 21);
  EXPECT_EQ(pixels, ImageBytes(expected));
}

struct WriteCase {
  const char* name;
  std::uint32_t depth;
  std::int32_t colorCount;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class PngWriteTest : public ScratchTest, public ::testing::WithParamInterface<WriteCase> {};

// Every Image form goes out as the same RGB picture; a 32-bit one here is
// opaque (transparency, which is kept, is tested below).
TEST_P(PngWriteTest, WritesTheImageAsRgb) {
  const WriteCase& c = GetParam();
  constexpr int kWidth = 13, kHeight = 7;
  Image image;
  ASSERT_EQ(image.Create(kWidth, kHeight, c.depth, c.colorCount), 1);
  for (int i = 0; i < c.colorCount; ++i)
    image.Palette()[i] = {static_cast<std::uint8_t>(i * 5), static_cast<std::uint8_t>(i), 200, 0};
  for (int y = 0; y < kHeight; ++y)
    for (int i = 0; i < image.RowBytes(); ++i)
      image.Row(y)[i] = c.depth == 32 && i % 4 == 0 ? 255 : static_cast<std::uint8_t>(i * 3 + y);
  Image expected;
  ASSERT_EQ(image.ConvertDepth(expected, 24, 0), 1);

  const std::string path = dir.File("out.png");
  PngCodec codec;
  ASSERT_EQ(codec.OpenWrite(path, &image, 24, c.colorCount), 1);
  ASSERT_EQ(codec.WriteImage(), 1);
  ExpectWrittenLayout(path, kWidth, kHeight);
  int w = 0, h = 0;
  EXPECT_EQ(DecodeWithLibpng(path, w, h), ImageBytes(expected));
  // Our own reader agrees.
  Image back;
  ASSERT_EQ(LoadImageFile(path.c_str(), back), Converted);
  EXPECT_EQ(ImageBytes(back), ImageBytes(expected));
  // Only the images themselves hold stores: the writer's copy is gone.
  EXPECT_EQ(dir.StoreFiles().size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Forms, PngWriteTest,
                         ::testing::Values(WriteCase{"Rgb", 24, 0}, WriteCase{"Gray", 8, 0},
                                           WriteCase{"Palette", 8, 40},
                                           WriteCase{"Argb", 32, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PngFile, ConvertToPngRefusesEveryDepthButTwentyFour) {
  const std::string source = dir.File("in.bmp");
  const std::string target = dir.File("out.Png");
  test::WriteFile(source, test::MakeBmp(4, 4));
  for (int depth : {0, 1, 8, 16, 32, -24}) {
    EXPECT_EQ(ConvertToPng(source.c_str(), target.c_str(), depth), BadArgument) << depth;
  }
  EXPECT_EQ(ConvertToPng(nullptr, target.c_str(), 24), BadArgument);
  EXPECT_EQ(ConvertToPng(source.c_str(), nullptr, 24), BadArgument);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.bmp"});
}

TEST_F(PngFile, PngOpenWriteRefusesBadRequestsWithoutAFile) {
  Image image;
  test::Make24(image, 3, 3);
  Image empty;
  const std::string path = dir.File("out.png");
  PngCodec codec;
  EXPECT_EQ(codec.OpenWrite(path, &image, 8, 0), 0);
  EXPECT_EQ(codec.OpenWrite(path, &image, 32, 0), 0);
  EXPECT_EQ(codec.OpenWrite(path, &empty, 24, 0), 0);
  EXPECT_EQ(codec.OpenWrite(path, nullptr, 24, 0), 0);
  EXPECT_FALSE(test::Exists(path));
  // Closed codecs refuse to work.
  EXPECT_EQ(codec.WriteImage(), 0);
  EXPECT_EQ(codec.ReadImage(), 0);
  EXPECT_EQ(codec.Close(), 1);
}

TEST_F(PngFile, PngWriteErrorFailsWriteImage) {
  PIXMILL_SKIP_ON_WINDOWS("no /dev/full to make a write fail");
  if (!test::Exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // Large enough that libpng's own writes, not only the final flush, fail.
  for (int size : {2, 300}) {
    Image image;
    test::Make24(image, size, size);
    PngCodec codec;
    ASSERT_EQ(codec.OpenWrite("/dev/full", &image, 24, 0), 1);
    EXPECT_EQ(codec.WriteImage(), 0) << size;
  }
}

TEST_F(PngFile, PngReaderRefusesOtherFormats) {
  const std::string path = dir.File("in.bmp");
  test::WriteFile(path, test::MakeBmp(3, 3));
  Image image;
  PngCodec codec;
  EXPECT_EQ(codec.OpenRead(SourceFile(path), &image), 0);
  EXPECT_EQ(codec.OpenRead(SourceFile(dir.Path()), &image), 0);
  EXPECT_EQ(codec.OpenRead(SourceFile(dir.File("missing.png")), &image), 0);
}

}  // namespace
}  // namespace pixmill
