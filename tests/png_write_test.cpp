// The PNG encoder: the same pixels whatever the source form, size, filter
// rule or band size; the pieces of its deflate stream joined into one valid
// zlib stream; the same bytes on one thread as with helpers; and failures
// part way through leave no helper running and no file behind.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "codecs/deflate_join.h"
#include "codecs/convert.h"
#include "codecs/loader.h"
#include "codecs/png.h"
#include "codecs/png_write.h"
#include "engine/spare_workers.h"
#include "file_size_limit.h"
#include "support/test_support.h"

namespace pixmill {
namespace {

using test::Bytes;
using test::ScratchTest;
using PngWriteFile = ScratchTest;

// ---- Joining deflate pieces -------------------------------------------------

Bytes Inflate(const Bytes& raw, std::size_t expected, bool* wholeStream) {
  Bytes out(expected + 1);
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = const_cast<Bytes::value_type*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&z, Z_FINISH);
  *wholeStream = status == Z_STREAM_END && z.avail_in == 0;
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

Bytes Deflate(int level, const Bytes& data) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  Bytes out(libdeflate_deflate_compress_bound(c, data.size()));
  out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

struct Piece {
  const char* name;
  std::function<Bytes()> make;
};

Bytes Noise(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

// Text-like bytes with long matches and shifting statistics: several
// Huffman blocks per piece.
Bytes Mixed(std::size_t size) {
  Bytes bytes;
  std::mt19937 rng(7);
  while (bytes.size() < size) {
    const int run = static_cast<int>(rng() % 300);
    const auto kind = rng() % 3;
    for (int i = 0; i < run; ++i)
      bytes.push_back(kind == 0 ? static_cast<std::uint8_t>('a' + rng() % 5)
                      : kind == 1 ? static_cast<std::uint8_t>(i % 7)
                                  : static_cast<std::uint8_t>(rng()));
  }
  bytes.resize(size);
  return bytes;
}

// Pieces of every shape libdeflate gives: empty, one literal, stored blocks
// (noise), one long run, and many dynamic blocks.
const std::vector<Piece>& Pieces() {
  static const std::vector<Piece> pieces = {
      {"empty", [] { return Bytes{}; }},
      {"one byte", [] { return Bytes{42}; }},
      {"noise", [] { return Noise(200000, 3); }},
      {"run", [] { return Bytes(100000, 9); }},
      {"mixed", [] { return Mixed(700000); }},
      {"short text", [] { return Mixed(37); }},
  };
  return pieces;
}

class DeflateJoinTest : public ::testing::TestWithParam<int> {};

// Every pair and triple order of pieces, each compressed alone, joins into
// one stream that inflates to the pieces in order and ends exactly there.
TEST_P(DeflateJoinTest, JoinedPiecesInflateAsOneStream) {
  const int level = GetParam();
  const auto& pieces = Pieces();
  for (std::size_t a = 0; a < pieces.size(); ++a)
    for (std::size_t b = 0; b < pieces.size(); ++b) {
      const Bytes first = pieces[a].make(), second = pieces[b].make(), third = pieces[(a + b) % pieces.size()].make();
      Bytes joined, expected;
      for (const Bytes* piece : {&first, &second}) {
        Bytes compressed = Deflate(level, *piece);
        std::size_t size = compressed.size();
        compressed.resize(size + kDeflateContinueBytes);
        ASSERT_TRUE(MakeDeflateContinue(compressed.data(), size, compressed.size()))
            << pieces[a].name << " + " << pieces[b].name;
        joined.insert(joined.end(), compressed.begin(), compressed.begin() + static_cast<long>(size));
        expected.insert(expected.end(), piece->begin(), piece->end());
      }
      const Bytes last = Deflate(level, third);
      joined.insert(joined.end(), last.begin(), last.end());
      expected.insert(expected.end(), third.begin(), third.end());
      bool whole = false;
      EXPECT_EQ(Inflate(joined, expected.size(), &whole), expected) << pieces[a].name << " + " << pieces[b].name;
      EXPECT_TRUE(whole) << pieces[a].name << " + " << pieces[b].name;
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, DeflateJoinTest, ::testing::Values(1, 6, 12));

TEST(DeflateJoin, RefusesWhatIsNotOneWholeStreamAndLeavesItAlone) {
  Bytes good = Deflate(6, Mixed(50000));
  const std::size_t size = good.size();
  good.resize(size + kDeflateContinueBytes);
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t capacity;
  };
  for (const Case& c : {Case{"truncated", size - 1, good.size()}, Case{"half", size / 2, good.size()},
                        Case{"trailing byte", size + 1, good.size()},
                        Case{"no room for the stored block", size, size + 4}}) {
    Bytes copy = good;
    std::size_t n = c.size;
    EXPECT_FALSE(MakeDeflateContinue(copy.data(), n, c.capacity)) << c.name;
    EXPECT_EQ(n, c.size) << c.name;
    EXPECT_EQ(copy, good) << c.name;
  }
  Bytes garbage = Noise(1000, 5);
  std::size_t n = 990;
  EXPECT_FALSE(MakeDeflateContinue(garbage.data(), n, garbage.size()));
}

// ---- Whole files ------------------------------------------------------------

// RGB (or `format`) pixels as libpng's simplified reader decodes a PNG in
// memory.
Bytes DecodeWithLibpng(const Bytes& file, int& width, int& height,
                       png_uint_32 format = PNG_FORMAT_RGB) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return {};
  image.format = format;
  Bytes pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) pixels.clear();
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  png_image_free(&image);
  return pixels;
}

Bytes ImageBytes(const Image& image) {
  Bytes bytes;
  for (int y = 0; y < image.Height(); ++y)
    bytes.insert(bytes.end(), image.Row(y), image.Row(y) + image.RowBytes());
  return bytes;
}

class MemorySink : public PngChunkSink {
 public:
  bool Begin(const char* type, std::uint32_t length) override {
    if (std::memcmp(type, "IDAT", 4) == 0) {
      const int index = idats++;
      writers.insert(std::this_thread::get_id());  // one writer at a time
      if (onIdat) onIdat(index);
      if (index == failAtIdat) return false;
    }
    const std::uint8_t head[8] = {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                                  static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length),
                                  static_cast<std::uint8_t>(type[0]), static_cast<std::uint8_t>(type[1]),
                                  static_cast<std::uint8_t>(type[2]), static_cast<std::uint8_t>(type[3])};
    bytes.insert(bytes.end(), head, head + 8);
    crcStart = bytes.size() - 4;
    return true;
  }
  bool Data(const std::uint8_t* data, std::size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
  bool End() override {
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, bytes.data() + crcStart, static_cast<uInt>(bytes.size() - crcStart)));
    for (int shift : {24, 16, 8, 0}) bytes.push_back(static_cast<std::uint8_t>(crc >> shift));
    return true;
  }
  Bytes bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  int failAtIdat = -1;  // refuse this IDAT chunk (from 0)
  std::function<void(int index)> onIdat;  // called as each IDAT chunk begins
  std::atomic<int> idats{0};
  std::set<std::thread::id> writers;  // the threads that wrote IDAT chunks

 private:
  std::size_t crcStart = 0;
};

Bytes Encode(const Image& rgb, const PngEncoding& encoding, PngLayout layout = PngLayout::Rgb) {
  MemorySink sink;
  if (!EncodePng(rgb, sink, encoding, nullptr, layout)) return {};
  return sink.bytes;
}

// Noise over a gradient: every filter has something to predict and none
// predicts it all.
Rgb Grainy(int x, int y) {
  const auto n = static_cast<unsigned>(x * 7919 + y * 104729) * 2654435761u >> 27;
  return {static_cast<std::uint8_t>(x * 5 + n), static_cast<std::uint8_t>(y * 3 + 2 * n),
          static_cast<std::uint8_t>((x ^ y) + n)};
}

// Nearly incompressible: the file is about as large as the pixels.
Rgb Noisy(int x, int y) {
  const std::uint32_t h = (static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u) *
                          2654435761u;
  return {static_cast<std::uint8_t>(h >> 24), static_cast<std::uint8_t>(h >> 16), static_cast<std::uint8_t>(h >> 8)};
}

struct Size {
  int width, height;
};

// 1 × 1 up to 9 × 9 leave one or more of the seven passes empty (a width of
// 1 has no pixels in passes 2, 4 and 6, a height of 1 none in 3, 5 and 7).
constexpr Size kSizes[] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {3, 5}, {5, 3},  {4, 4},
                           {7, 7}, {8, 8}, {9, 9}, {2, 17}, {17, 2}, {33, 21}};

TEST(PngEncode, EveryFilterRuleAndBandSizeGivesThePicture) {
  for (const Size size : kSizes) {
    Image rgb;
    test::Make24(rgb, size.width, size.height, Grainy);
    for (int rule = 0; rule <= static_cast<int>(PngFilterRule::Adaptive); ++rule)
      for (std::size_t band : {std::size_t{1}, std::size_t{40}, std::size_t{1} << 20}) {
        PngEncoding encoding;
        encoding.filter = static_cast<PngFilterRule>(rule);
        encoding.bandBytes = band;
        const Bytes file = Encode(rgb, encoding);
        int w = 0, h = 0;
        EXPECT_EQ(DecodeWithLibpng(file, w, h), ImageBytes(rgb))
            << size.width << "x" << size.height << " rule " << rule << " band " << band;
        EXPECT_EQ(w, size.width);
        EXPECT_EQ(h, size.height);
      }
  }
}

// A 32-bit picture's A R G B as R G B A, as a PNG holds it; gray ones as
// gray and alpha.
Bytes PngSamples(const Image& argb, PngLayout layout) {
  Bytes out;
  for (int y = 0; y < argb.Height(); ++y)
    for (int x = 0; x < argb.Width(); ++x) {
      const std::uint8_t* p = argb.Row(y) + 4 * x;
      if (layout == PngLayout::GrayAlpha)
        out.insert(out.end(), {p[1], p[0]});
      else
        out.insert(out.end(), {p[1], p[2], p[3], p[0]});
    }
  return out;
}

// RGBA and gray with alpha take two and four bytes a pixel through every
// filter (the left and upper-left neighbours are that far back), every
// pass and band; the colour type says which.
TEST(PngEncode, TransparencyThroughEveryFilterRuleAndSize) {
  struct Case {
    PngLayout layout;
    png_uint_32 format;
    std::uint8_t colourType;
  };
  for (const Case c : {Case{PngLayout::Rgba, PNG_FORMAT_RGBA, 6},
                       Case{PngLayout::GrayAlpha, PNG_FORMAT_GA, 4}})
    for (const Size size : kSizes) {
      Image argb;
      ASSERT_EQ(argb.Create(size.width, size.height, 32, 0), 1);
      for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
          const Rgb g = Grainy(x, y);
          std::uint8_t* p = argb.Row(y) + 4 * x;
          p[0] = static_cast<std::uint8_t>(g.b * 3 + x);
          p[1] = g.r;
          p[2] = c.layout == PngLayout::GrayAlpha ? g.r : g.g;
          p[3] = c.layout == PngLayout::GrayAlpha ? g.r : g.b;
        }
      for (int rule = 0; rule <= static_cast<int>(PngFilterRule::Adaptive); ++rule)
        for (std::size_t band : {std::size_t{1}, std::size_t{1} << 20}) {
          PngEncoding encoding;
          encoding.filter = static_cast<PngFilterRule>(rule);
          encoding.bandBytes = band;
          const Bytes file = Encode(argb, encoding, c.layout);
          ASSERT_GT(file.size(), 33u);
          EXPECT_EQ(file[25], c.colourType);
          int w = 0, h = 0;
          EXPECT_EQ(DecodeWithLibpng(file, w, h, c.format), PngSamples(argb, c.layout))
              << size.width << "x" << size.height << " rule " << rule << " band " << band;
        }
    }
}

struct SourceForm {
  const char* name;
  std::uint32_t depth;
  std::int32_t colorCount;
};

class PngWriteFormsTest : public ScratchTest, public ::testing::WithParamInterface<SourceForm> {};

// Gray, palette, RGB and opaque ARGB sources at every awkward size write
// the picture ConvertDepth makes of them, as libpng and our reader see it.
TEST_P(PngWriteFormsTest, WritesTheRgbPictureAtEverySize) {
  const SourceForm& form = GetParam();
  for (const Size size : kSizes) {
    Image image;
    ASSERT_EQ(image.Create(size.width, size.height, form.depth, form.colorCount), 1);
    for (int i = 0; i < form.colorCount; ++i)
      image.Palette()[i] = {static_cast<std::uint8_t>(i * 5), static_cast<std::uint8_t>(255 - i), 77, 0};
    for (int y = 0; y < size.height; ++y)
      for (int i = 0; i < image.RowBytes(); ++i)
        image.Row(y)[i] = form.depth == 32 && i % 4 == 0
                              ? 255
                              : static_cast<std::uint8_t>(form.colorCount ? (i + y) % form.colorCount
                                                                          : i * 29 + y * 3);
    Image expected;
    ASSERT_EQ(image.ConvertDepth(expected, 24, 0), 1);

    const std::string path = dir.File("out.png");
    PngCodec codec;
    ASSERT_EQ(codec.OpenWrite(path, &image, 24, 0), 1);
    ASSERT_EQ(codec.WriteImage(), 1);
    int w = 0, h = 0;
    EXPECT_EQ(DecodeWithLibpng(test::ReadFile(path), w, h), ImageBytes(expected))
        << size.width << "x" << size.height;
    Image back;
    ASSERT_EQ(LoadImageFile(path.c_str(), back), Converted);
    EXPECT_EQ(ImageBytes(back), ImageBytes(expected)) << size.width << "x" << size.height;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, PngWriteFormsTest,
                         ::testing::Values(SourceForm{"Rgb", 24, 0}, SourceForm{"Gray", 8, 0},
                                           SourceForm{"Palette", 8, 200}, SourceForm{"Argb", 32, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Helpers on lent cores --------------------------------------------------

// Lends cores for one test and takes them back.
class LentCores {
 public:
  explicit LentCores(int count) : count_(count) { LendSpareWorkers(count); }
  ~LentCores() { LendSpareWorkers(-count_); }

 private:
  int count_;
};

PngEncoding SmallBands() {
  PngEncoding encoding;
  encoding.bandBytes = 4096;
  return encoding;
}

// The first chunk waits a little, so helpers have bands ready by then and
// write some of the rest.
void HoldFirstChunk(int index) {
  if (index == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST(PngEncodeHelpers, SameBytesWithHelpersAsAloneAndEveryCoreComesBack) {
  Image rgb;
  test::Make24(rgb, 301, 203, Grainy);
  const Bytes alone = Encode(rgb, SmallBands());
  ASSERT_FALSE(alone.empty());
  const LentCores lent(3);
  for (int round = 0; round < 3; ++round) {
    MemorySink sink;
    sink.onIdat = HoldFirstChunk;
    EXPECT_TRUE(EncodePng(rgb, sink, SmallBands()));
    EXPECT_EQ(sink.bytes, alone) << round;
    EXPECT_GT(sink.writers.size(), 1u) << "no helper wrote a band";
    EXPECT_LE(sink.writers.size(), 4u);
    EXPECT_EQ(SpareWorkers(), 3);
  }
}

// Cores that fall idle while a picture is written (other pictures of the
// batch done) join it between bands.
TEST(PngEncodeHelpers, CoresLentPartWayThroughJoinThePicture) {
  Image rgb;
  test::Make24(rgb, 301, 203, Grainy);
  const Bytes alone = Encode(rgb, SmallBands());
  MemorySink sink;
  sink.onIdat = [](int index) {
    if (index == 1) LendSpareWorkers(2);
    if (index == 2) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  EXPECT_TRUE(EncodePng(rgb, sink, SmallBands()));
  EXPECT_EQ(sink.bytes, alone);
  EXPECT_GT(sink.writers.size(), 1u) << "no helper joined";
  EXPECT_EQ(SpareWorkers(), 2);
  LendSpareWorkers(-2);
}

TEST(PngEncodeHelpers, HelpersGiveBackCoresTheBatchTakesBack) {
  Image rgb;
  test::Make24(rgb, 301, 203, Grainy);
  const Bytes alone = Encode(rgb, SmallBands());
  // Part way through, the batch takes back every core it lent (new
  // pictures arrived): the helpers repay between bands and the writer
  // finishes the picture alone.
  LendSpareWorkers(3);
  MemorySink sink;
  sink.onIdat = [](int index) {
    if (index == 2) LendSpareWorkers(-3);
  };
  EXPECT_TRUE(EncodePng(rgb, sink, SmallBands()));
  EXPECT_EQ(sink.bytes, alone);
  EXPECT_EQ(SpareWorkers(), 0);
}

// A sink refusing one IDAT chunk, with helpers at work on the following
// bands: the encoder fails, every helper ends and gives its core back.
TEST(PngEncodeHelpers, AFailedWriteStopsEveryHelper) {
  Image rgb;
  test::Make24(rgb, 301, 203, Grainy);
  const LentCores lent(3);
  for (int failAt : {0, 1, 7, 40}) {
    MemorySink sink;
    sink.failAtIdat = failAt;
    EXPECT_FALSE(EncodePng(rgb, sink, SmallBands())) << failAt;
    EXPECT_EQ(sink.idats.load(), failAt + 1);
    EXPECT_EQ(SpareWorkers(), 3);
  }
}

TEST_F(PngWriteFile, AFullDiskDuringAParallelWriteLeavesNothingBehind) {
  PIXMILL_SKIP_ON_WINDOWS("no file size limit");
  const std::string source = dir.File("in.bmp");
  test::WriteFile(source, test::MakeBmp(1500, 1100, Noisy));
  const std::string target = dir.File("out.Png");
  const LentCores lent(3);
  // The limit only while the file is written: the picture's store is a
  // file too.
  const auto write = [](const std::string& path, Image& image) {
    const test::FileSizeLimit limit(1u << 20);
    PngCodec writer;
    return limit.Active() && writer.OpenWrite(path, &image, 24, 0) == 1 && writer.WriteImage() == 1;
  };
  EXPECT_EQ(RunConversion(source.c_str(), target.c_str(), 0, write), WriteFailed);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.bmp"});
  EXPECT_EQ(SpareWorkers(), 3);
  // The same conversion with room to spare succeeds.
  EXPECT_EQ(ConvertToPng(source.c_str(), target.c_str(), 24), Converted);
}

}  // namespace
}  // namespace pixmill
