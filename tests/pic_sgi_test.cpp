/*
 * Checks the PIC and SGI writers, and the two conversion entry points built on them, by comparing
 * the bytes they leave on disk with expected ones. The writer tests fill an Image in memory, call
 * OpenWrite and then WriteImage, and read the file back; the entry point tests start from a BMP in
 * the scratch folder instead. The two formats order pixels differently: PIC stores interleaved RGB
 * from the top row, SGI stores one plane per channel from the bottom row. Refusals and failed
 * writes are judged by the returned value and, in most of those tests, also by what exists in the
 * folder afterwards.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/pic.h"
#include "codecs/sgi.h"
#include "engine/byte_reader.h"
#include "file_size_limit.h"
#include "support/test_support.h"

namespace pixmill {
namespace {

using test::Bytes;
using test::ScratchTest;
using PicSgiFile = ScratchTest;

// Offset of the first pixel: 88 bytes up to the PICT identifier, then 20 for the identifier, size,
// ratio, frame fields and the single packet.
constexpr std::size_t kPicHeaderBytes = 108;
// Offset of the first plane: 104 bytes of fields, then 408 zero bytes.
constexpr std::size_t kSgiHeaderBytes = 512;

// Values run pixel by pixel from the top row, three per pixel and without row padding, so 2 × 1
// takes exactly 6. A failed ASSERT only leaves this helper; the calling test goes on.
void MakeRgb(Image& image, int width, int height, const std::vector<std::uint8_t>& values) {
  ASSERT_EQ(image.Create(width, height, 24, 0), 1);
  ASSERT_EQ(values.size(), image.PixelBytes());
  std::memcpy(image.Pixels(), values.data(), values.size());
}

// Clamps to the end of the data, so a file that is too short gives a short slice and a failed
// comparison instead of a read out of bounds: 110 bytes sliced at 108 for 6 yield 2.
Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t count) {
  if (from > bytes.size()) return {};
  // The subtraction cannot wrap, because a start past the end has already returned.
  count = std::min(count, bytes.size() - from);
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The file is read while the writer still exists, so WriteImage itself must have put every byte on
// disk; output flushed only by the destructor would be missed here.
Bytes WritePic(Image& image, const std::string& path) {
  PicWriter writer;
  EXPECT_EQ(writer.OpenWrite(path, &image, 24), 1);
  EXPECT_EQ(writer.WriteImage(), 1);
  return test::ReadFile(path);
}

Bytes WriteSgi(Image& image, const std::string& path, std::uint32_t depth = 24) {
  SgiWriter writer;
  EXPECT_EQ(writer.OpenWrite(path, &image, depth, 0), 1);
  EXPECT_EQ(writer.WriteImage(), 1);
  return test::ReadFile(path);
}

// ---- PIC -------------------------------------------------------------------

using PicTest = ScratchTest;

TEST_F(PicTest, TwoByOneFileByteForByte) {
  Image image;
  MakeRgb(image, 2, 1, {255, 0, 0, 0, 0, 255});
  const Bytes file = WritePic(image, dir.File("two.pic"));
  ASSERT_EQ(file.size(), 114u);

  Bytes expected = {0x53, 0x80, 0xF6, 0x34, 0, 0, 0, 0};
  const Bytes comment = AsBytes("Create byLomar Pevic");
  expected.insert(expected.end(), comment.begin(), comment.end());
  // The text ends at byte 28, and zeros fill the rest of its 80-byte field up to the identifier at
  // 88.
  expected.resize(88, 0);
  // These 20 header bytes and 6 pixel bytes bring the 88 so far to the 114 checked above. The
  // ratio is a big-endian IEEE single: 2 / 1 gives 0x40000000.
  const Bytes tail = {'P', 'I', 'C', 'T', 0x00, 0x02, 0x00, 0x01,  // identifier, 2 × 1
                      0x40, 0x00, 0x00, 0x00,                     // ratio 2.0
                      0x00, 0x03, 0x00, 0x00,                     // full frame, padding
                      0x00, 0x08, 0x00, 0xE0,                     // one packet: 8-bit RGB, raw
                      0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF};
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(file, expected);
  EXPECT_EQ(Slice(file, 92, 4), (Bytes{0x00, 0x02, 0x00, 0x01}));
  EXPECT_EQ(Slice(file, 108, 6), (Bytes{0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF}));
}

// The expected ratio is given as its four stored bytes, which pins the byte order as well as the
// value.
struct RatioCase {
  std::int32_t width, height;
  Bytes ratio;
};

// GoogleTest finds this overload by argument type and uses it to show the parameter when a test
// fails.
void PrintTo(const RatioCase& c, std::ostream* os) { *os << c.width << "x" << c.height; }

class PicRatio : public PicTest, public ::testing::WithParamInterface<RatioCase> {};

// The ratio field holds the whole-number quotient of width and height.
TEST_P(PicRatio, HeaderOfEveryFile) {
  const RatioCase& c = GetParam();
  Image image;
  test::Make24(image, c.width, c.height);
  const Bytes file = WritePic(image, dir.File("r.pic"));
  ASSERT_EQ(file.size(), kPicHeaderBytes + 3u * c.width * c.height);
  EXPECT_EQ(Slice(file, 96, 4), c.ratio);
  EXPECT_EQ(Slice(file, 8, 20), AsBytes("Create byLomar Pevic"));
  EXPECT_EQ(Slice(file, 28, 60), Bytes(60, 0));
  // The header fields have 16 bits, and the 65535 case is the largest width that fits them.
  std::uint16_t width = 0, height = 0;
  const ByteReader header(file.data(), file.size());
  header.U16BE(92, width);
  header.U16BE(94, height);
  EXPECT_EQ(width, c.width);
  EXPECT_EQ(height, c.height);
  // Rows top first, no padding: the last pixel closes the file.
  const Rgb last = test::Gradient(c.width - 1, c.height - 1);
  EXPECT_EQ(Slice(file, file.size() - 3, 3), (Bytes{last.r, last.g, last.b}));
}

// The quotient is truncated before it becomes a float: 480 / 640 is stored as 0 and 1000 / 3 as
// 333.0, not 333.33.
INSTANTIATE_TEST_SUITE_P(
    Sizes, PicRatio,
    ::testing::Values(RatioCase{640, 480, {0x3F, 0x80, 0x00, 0x00}},   // 1.0
                      RatioCase{480, 640, {0x00, 0x00, 0x00, 0x00}},   // 0
                      RatioCase{1000, 3, {0x43, 0xA6, 0x80, 0x00}},    // 333.0
                      RatioCase{65535, 1, {0x47, 0x7F, 0xFF, 0x00}}),  // 65535.0
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, hence the plain x between the
      // numbers.
      return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
    });

TEST_F(PicTest, PaletteImageIsWrittenAsItsColours) {
  Image image;
  // Depth 8 with two colours makes the pixels indices, so 1, 0, 1 must come out as the second,
  // first and second palette colours, 9 bytes in all.
  ASSERT_EQ(image.Create(3, 1, 8, 2), 1);
  image.Pixels()[0] = 1;
  image.Pixels()[1] = 0;
  image.Pixels()[2] = 1;
  image.Palette()[0] = {10, 20, 30, 0};
  image.Palette()[1] = {200, 150, 100, 0};
  const Bytes file = WritePic(image, dir.File("pal.pic"));
  EXPECT_EQ(Slice(file, kPicHeaderBytes, 9), (Bytes{200, 150, 100, 10, 20, 30, 200, 150, 100}));
  EXPECT_EQ(file.size(), kPicHeaderBytes + 9);
}

// ---- SGI -------------------------------------------------------------------

using SgiTest = ScratchTest;

TEST_F(SgiTest, TwoByTwoChannelsBottomRowFirst) {
  Image image;
  MakeRgb(image, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  const Bytes file = WriteSgi(image, dir.File("four.sgi"));
  ASSERT_EQ(file.size(), 524u);
  // The bottom row holds (7,8,9) and (10,11,12), so the red plane is 7, 10 and then 1, 4 from the
  // top row; green and blue follow in the same way.
  EXPECT_EQ(Slice(file, kSgiHeaderBytes, 12), (Bytes{7, 10, 1, 4, 8, 11, 2, 5, 9, 12, 3, 6}));
}

TEST_F(SgiTest, HeaderOf640By480) {
  Image image;
  test::Make24(image, 640, 480);
  const Bytes file = WriteSgi(image, dir.File("big.sgi"));
  ASSERT_EQ(file.size(), kSgiHeaderBytes + 3u * 640 * 480);
  // Big-endian fields: the magic number, uncompressed storage with one byte per sample, three
  // dimensions, 640 (0x0280), 480 (0x01E0) and 3 channels.
  EXPECT_EQ(Slice(file, 0, 12),
            (Bytes{0x01, 0xDA, 0x00, 0x01, 0x00, 0x03, 0x02, 0x80, 0x01, 0xE0, 0x00, 0x03}));
  // Smallest and largest sample value, 0 here and 255 in the next field.
  EXPECT_EQ(Slice(file, 12, 4), Bytes(4, 0));
  EXPECT_EQ(Slice(file, 16, 4), (Bytes{0x00, 0x00, 0x00, 0xFF}));
  EXPECT_EQ(Slice(file, 20, 4), Bytes(4, 0));
  Bytes name = AsBytes("Kestrelvaneworks SGI Exports");
  name.resize(80, 0);
  EXPECT_EQ(Slice(file, 24, 80), name);
  // Everything after the name field, from 24 + 80 = 104 up to the pixels at 512, has to be zero.
  EXPECT_EQ(Slice(file, 104, 408), Bytes(408, 0));
}

// Whatever depth is asked for, the output is three channels.
TEST_F(SgiTest, GrayImageGivesEqualChannels) {
  Image image;
  ASSERT_EQ(image.Create(3, 2, 8, 0), 1);
  const std::uint8_t levels[] = {0, 50, 100, 150, 200, 255};
  std::memcpy(image.Pixels(), levels, sizeof levels);
  const Bytes file = WriteSgi(image, dir.File("gray.sgi"), 8);
  ASSERT_EQ(file.size(), kSgiHeaderBytes + 18);
  EXPECT_EQ(Slice(file, 10, 2), (Bytes{0x00, 0x03}));
  // The second half of the levels comes first, since rows are three pixels wide and stored bottom
  // up. All three planes repeat it.
  const Bytes channel = {150, 200, 255, 0, 50, 100};  // bottom row first
  for (std::size_t c = 0; c < 3; ++c)
    EXPECT_EQ(Slice(file, kSgiHeaderBytes + 6 * c, 6), channel) << "channel " << c;
}

// A destination that is not a regular file (here a pipe whose reader went
// away) is left in place when the write fails.
TEST_F(SgiTest, FailedWriteKeepsADestinationThatIsNoRegularFile) {
  PIXMILL_SKIP_ON_WINDOWS("no FIFOs in a Windows folder");
#ifndef _WIN32
  const std::string path = dir.File("pipe.sgi");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  Image image;
  test::Make24(image, 4, 4);
  // The read end has to be open before OpenWrite, because opening a FIFO for writing alone blocks
  // or fails without a reader. O_NONBLOCK lets this open return without waiting for a writer.
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  SgiWriter writer;
  ASSERT_EQ(writer.OpenWrite(path, &image, 24, 0), 1);
  ::close(reader);
  // Writing to a pipe without a reader raises SIGPIPE, which would end the test process by
  // default. Ignored, it turns into an ordinary write error that WriteImage can report.
  void (*oldHandler)(int) = ::signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(writer.WriteImage(), 0);
  ::signal(SIGPIPE, oldHandler);
  // A FIFO still under this name shows that it was neither removed nor replaced by a regular file.
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
#endif
}

// ---- Refusals shared by both writers ---------------------------------------

TEST_F(PicTest, OpenWriteWithDepth8CreatesNothing) {
  Image image;
  test::Make24(image, 2, 2);
  PicWriter writer;
  // Only 24 is accepted. The same writer is reused, so each refused open must also leave it unable
  // to write.
  for (std::uint32_t depth : {8u, 32u, 0u}) {
    EXPECT_EQ(writer.OpenWrite(dir.File("d.pic"), &image, depth), 0) << depth;
    EXPECT_FALSE(test::Exists(dir.File("d.pic"))) << depth;
    EXPECT_EQ(writer.WriteImage(), 0);
  }
}

// Sizes past 16 bits cannot be stored in either header.
TEST_F(PicSgiFile, OversizeImagesAreRefusedBeforeAnyFileExists) {
  for (const auto& [width, height] : {std::pair{65536, 1}, std::pair{1, 65536}}) {
    Image image;
    // The Image itself accepts 65536 a side, so the refusals below come from the writers. Cut to
    // 16 bits, 65536 would be stored as 0.
    ASSERT_EQ(image.Create(width, height, 24, 0), 1);
    PicWriter pic;
    EXPECT_EQ(pic.OpenWrite(dir.File("big.pic"), &image, 24), 0);
    SgiWriter sgi;
    EXPECT_EQ(sgi.OpenWrite(dir.File("big.sgi"), &image, 24, 0), 0);
    EXPECT_FALSE(test::Exists(dir.File("big.pic")));
    EXPECT_FALSE(test::Exists(dir.File("big.sgi")));
  }
}

TEST_F(PicSgiFile, OpenWriteWithoutAnImageIsRefused) {
  Image empty;
  PicWriter pic;
  SgiWriter sgi;
  EXPECT_EQ(pic.OpenWrite(dir.File("a.pic"), nullptr, 24), 0);
  EXPECT_EQ(pic.OpenWrite(dir.File("a.pic"), &empty, 24), 0);
  EXPECT_EQ(sgi.OpenWrite(dir.File("a.sgi"), nullptr, 24, 0), 0);
  EXPECT_EQ(sgi.OpenWrite(dir.File("a.sgi"), &empty, 24, 0), 0);
  EXPECT_TRUE(dir.Entries().empty());
}

TEST_F(PicTest, ShortWriteIsReported) {
  PIXMILL_SKIP_ON_WINDOWS("no file size limit to make a write fail");
  // The files would take 408 and 180108 bytes, both above the limit of 200. The small one can fit
  // whole in an output buffer, so its error may not show before the flush.
  for (const auto& [width, height] : {std::pair{10, 10}, std::pair{300, 200}}) {
    Image image;
    test::Make24(image, width, height);
    PicWriter writer;
    ASSERT_EQ(writer.OpenWrite(dir.File("full.pic"), &image, 24), 1);
    // Set only after the image exists, since its pixel store is subject to the limit too and 10 ×
    // 10 already needs 300 bytes.
    test::FileSizeLimit limit(200);
    ASSERT_TRUE(limit.Active());
    EXPECT_EQ(writer.WriteImage(), 0) << width << "x" << height;
  }
}

// ---- Entry points ----------------------------------------------------------

struct EntryCase {
  // Also becomes the test name suffix, so it must stay alphanumeric.
  const char* name;
  ConvertStatus (*convert)(const char*, const char*);
  std::size_t headerBytes;
  bool bottomUpPlanes;  // SGI: channel planes from the bottom row
};

void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class PicSgiEntry : public ScratchTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(PicSgiEntry, ConvertsABmp) {
  const EntryCase& c = GetParam();
  const int w = 13, h = 3;  // wide enough for whole words of gathered samples in SGI
  const std::string source = dir.File("src.bmp");
  test::WriteFile(source, test::MakeBmp(w, h));
  const std::string target = dir.File("out");
  ASSERT_EQ(c.convert(source.c_str(), target.c_str()), Converted);
  const Bytes file = test::ReadFile(target);
  ASSERT_EQ(file.size(), c.headerBytes + 3u * w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Rgb p = test::Gradient(x, y);
      const std::uint8_t rgb[3] = {p.r, p.g, p.b};
      for (int k = 0; k < 3; ++k) {
        // For x = 2, y = 0, k = 1, SGI gives 512 + 39 + 26 + 2 = 579: one whole plane, two rows
        // below, two pixels. PIC gives 108 + 6 + 1 = 115.
        const std::size_t at = c.bottomUpPlanes
                                   ? c.headerBytes + k * w * h + (h - 1 - y) * w + x
                                   : c.headerBytes + (y * w + x) * 3 + k;
        ASSERT_EQ(file[at], rgb[k]) << x << "," << y << " sample " << k;
      }
    }
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"out", "src.bmp"}));
}

TEST_P(PicSgiEntry, Statuses) {
  const EntryCase& c = GetParam();
  const std::string source = dir.File("src.bmp");
  test::WriteFile(source, test::MakeBmp(2, 2));
  const std::string target = dir.File("out");
  EXPECT_EQ(c.convert(nullptr, target.c_str()), BadArgument);
  EXPECT_EQ(c.convert(source.c_str(), nullptr), BadArgument);
  EXPECT_EQ(c.convert(dir.File("missing.bmp").c_str(), target.c_str()), SourceNotFound);
  // None of the three failed calls may have created the target.
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"src.bmp"});
}

TEST_P(PicSgiEntry, OversizeSourceIsAWriteFailureLeavingNothing) {
  const EntryCase& c = GetParam();
  const std::string source = dir.File("wide.bmp");
  test::WriteFile(source, test::MakeBmp(65536, 1));
  // The BMP loads, and it is the writer that refuses the width, so the status blames the write and
  // not the source.
  EXPECT_EQ(c.convert(source.c_str(), dir.File("out").c_str()), WriteFailed);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"wide.bmp"});
}

TEST_P(PicSgiEntry, FailedWriteLeavesNothing) {
  PIXMILL_SKIP_ON_WINDOWS("no file size limit to make a write fail");
  const EntryCase& c = GetParam();
  const std::string source = dir.File("src.bmp");
  test::WriteFile(source, test::MakeBmp(12, 12));
  {
    // Room for the 432-byte pixel store, not for the output.
    test::FileSizeLimit limit(500);
    ASSERT_TRUE(limit.Active());
    // The outputs would need 108 + 432 = 540 bytes for PIC and 512 + 432 = 944 for SGI, so loading
    // succeeds under the limit of 500 and writing fails.
    EXPECT_EQ(c.convert(source.c_str(), dir.File("out").c_str()), WriteFailed);
  }
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"src.bmp"});
}

INSTANTIATE_TEST_SUITE_P(Writers, PicSgiEntry,
                         ::testing::Values(EntryCase{"pic", &ConvertToPic, kPicHeaderBytes, false},
                                           EntryCase{"sgi", &ConvertToSgi, kSgiHeaderBytes, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pixmill
