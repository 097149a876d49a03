#include <gif_lib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/loader.h"
#include "engine/report.h"
#include "support/test_support.h"

namespace pixmill {
namespace {

using test::Bytes;
using test::ScratchTest;

// The indices stay in display order even for an interlaced frame. MakeGif slices them by width
// without a check, so there must be at least width × height.
struct Frame {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  std::vector<GifColorType> localColours;  // none: the global table
  Bytes indices;                           // width × height, top row first
};

struct GifPlan {
  int width = 0, height = 0;
  int background = 0;
  std::vector<GifColorType> globalColours;  // none: no global table
  std::vector<Frame> frames;
};

// giflib takes a return value below count as a failed write, so the full count is returned.
// UserData is the pointer handed to EGifOpen.
int AppendToBytes(GifFileType* gif, const GifByteType* data, int count) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + count);
  return count;
}

// giflib's own encoder, so the files are what other writers make. The rows
// of an interlaced frame are handed over in their stored order.
Bytes MakeGif(const GifPlan& plan) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, &AppendToBytes, &error);
  EXPECT_NE(gif, nullptr);
  auto mapOf = [](const std::vector<GifColorType>& colours) -> ColorMapObject* {
    if (colours.empty()) return nullptr;
    // GifMakeMapObject refuses sizes that are not a power of two: 5 colours get a table of 8, a
    // single one gets 2, and the spare entries stay black.
    int size = 2;
    while (size < static_cast<int>(colours.size())) size *= 2;
    ColorMapObject* map = GifMakeMapObject(size, nullptr);
    for (std::size_t i = 0; i < colours.size(); ++i) map->Colors[i] = colours[i];
    return map;
  };
  ColorMapObject* global = mapOf(plan.globalColours);
  EXPECT_EQ(EGifPutScreenDesc(gif, plan.width, plan.height, 8, plan.background, global), GIF_OK);
  for (const Frame& f : plan.frames) {
    ColorMapObject* local = mapOf(f.localColours);
    EXPECT_EQ(EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, local), GIF_OK);
    std::vector<int> order;
    if (f.interlaced) {
      // The four interlace passes: 11 rows are sent as 0 8, then 4, then 2 6 10, then 1 3 5 7 9.
      const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
      for (int p = 0; p < 4; ++p)
        for (int y = start[p]; y < f.height; y += step[p]) order.push_back(y);
    } else {
      for (int y = 0; y < f.height; ++y) order.push_back(y);
    }
    for (int y : order) {
      Bytes line(f.indices.begin() + y * f.width, f.indices.begin() + (y + 1) * f.width);
      EXPECT_EQ(EGifPutLine(gif, line.data(), f.width), GIF_OK);
    }
    if (local) GifFreeMapObject(local);
  }
  // Closing writes the trailer through AppendToBytes, so out is complete only after it.
  EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
  if (global) GifFreeMapObject(global);
  return out;
}

// Entry i is (10i, 10i + 1, 10i + 2): the channels differ, so swapped red and blue would show.
// Values wrap past i = 25.
std::vector<GifColorType> Greys(int n) {
  std::vector<GifColorType> c;
  for (int i = 0; i < n; ++i) {
    const auto v = static_cast<GifByteType>(i * 10);
    c.push_back({v, static_cast<GifByteType>(v + 1), static_cast<GifByteType>(v + 2)});
  }
  return c;
}

Bytes Counting(int count, int modulo) {
  Bytes b;
  for (int i = 0; i < count; ++i) b.push_back(static_cast<std::uint8_t>(i % modulo));
  return b;
}

class GifFiles : public ScratchTest {
 protected:
  ConvertStatus Load(const Bytes& file, Image& image) {
    const std::string path = dir.File("test.gif");
    test::WriteFile(path, file);
    BeginReport();
    const ConvertStatus status = LoadImageFile(path.c_str(), image);
    report = TakeReport();
    return status;
  }
  Bytes Row(const Image& image, int y) {
    return Bytes(image.Row(y), image.Row(y) + image.Width());
  }
  ConversionReport report;
};

TEST_F(GifFiles, InterlacedFrameRowsLandInPlace) {
  // Rows of 5 indices counted modulo 16 start at 0, 5, 10, 15, 4 and so on, different for all 11
  // rows, so a misplaced row can't pass.
  GifPlan plan{5, 11, 0, Greys(16), {Frame{0, 0, 5, 11, true, {}, Counting(55, 16)}}};
  Image image;
  ASSERT_EQ(Load(MakeGif(plan), image), Converted);
  ASSERT_EQ(image.Depth(), 8u);
  ASSERT_EQ(image.ColorCount(), 256);
  for (int y = 0; y < 11; ++y)
    EXPECT_EQ(Row(image, y), Bytes(plan.frames[0].indices.begin() + 5 * y,
                                   plan.frames[0].indices.begin() + 5 * y + 5))
        << "row " << y;
  EXPECT_EQ(image.Palette()[3].red, 30);
  EXPECT_EQ(image.Palette()[3].blue, 32);
  EXPECT_TRUE(report.notes.empty()) << "one frame, nothing to say";
}

// A frame's own table wins over the screen's; a frame smaller than the
// screen leaves the background index around it, and what passes the
// screen's edge is cut off.
TEST_F(GifFiles, LocalTableOffsetFrameAndClipping) {
  std::vector<GifColorType> local = {{200, 0, 0}, {0, 200, 0}};
  // The 3 × 3 frame at (2, 1) meets the 4 × 3 screen in 2 columns and 2 rows. Its first two rows
  // are 0 1 0 and 1 0 1, of which 0 1 and 1 0 stay visible.
  GifPlan plan{4, 3, 5, Greys(8), {Frame{2, 1, 3, 3, false, local, Counting(9, 2)}}};
  Image image;
  ASSERT_EQ(Load(MakeGif(plan), image), Converted);
  ASSERT_EQ(image.Width(), 4);
  ASSERT_EQ(image.Height(), 3);
  EXPECT_EQ(Row(image, 0), (Bytes{5, 5, 5, 5}));
  EXPECT_EQ(Row(image, 1), (Bytes{5, 5, 0, 1}));
  EXPECT_EQ(Row(image, 2), (Bytes{5, 5, 1, 0}));
  EXPECT_EQ(image.Palette()[0].red, 200);
  EXPECT_EQ(image.Palette()[1].green, 200);
  EXPECT_EQ(image.Palette()[5].red, 0) << "past the local table: black";
}

TEST_F(GifFiles, AnimationGivesItsFirstFrameAndTheCount) {
  GifPlan plan{3, 2, 0, Greys(4), {}};
  // Frame f is filled with index f, so the zeros read back below identify the first one.
  for (int f = 0; f < 3; ++f) plan.frames.push_back(Frame{0, 0, 3, 2, false, {}, Bytes(6, f)});
  Image image;
  ASSERT_EQ(Load(MakeGif(plan), image), Converted);
  EXPECT_EQ(Row(image, 1), (Bytes{0, 0, 0}));
  ASSERT_EQ(report.notes.size(), 1u);
  EXPECT_EQ(report.notes[0].kind, NoteKind::FrameOfFrames);
  EXPECT_EQ(report.notes[0].count, 3u);
  EXPECT_EQ(ReportLine(report), "first of 3 frames");
}

TEST_F(GifFiles, DamagedFilesFailWithAStatus) {
  const GifPlan good{6, 6, 0, Greys(4), {Frame{0, 0, 6, 6, false, {}, Counting(36, 4)}}};
  const Bytes whole = MakeGif(good);
  {
    Image image;
    Bytes cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() - 8));
    EXPECT_EQ(Load(cut, image), SourceUnreadable);
    EXPECT_EQ(report.cause, FailureCause::SourceTruncated);
  }
  {
    Image image;
    // 13 bytes of header and screen descriptor plus 3 of the table's 12: one colour out of four.
    Bytes cutInTable(whole.begin(), whole.begin() + 16);
    EXPECT_EQ(Load(cutInTable, image), SourceUnreadable) << "a GIF, though its table is cut";
    EXPECT_EQ(report.cause, FailureCause::SourceTruncated);
  }
  {
    // The encoder insists on a table, so it is taken out afterwards: the
    // flag cleared and its 4 × 3 bytes removed.
    Image image;
    Bytes noTable = whole;
    // Byte 10 holds the table flag in its top bit and the size in its low three: 1 means 2^(1+1) =
    // 4 colours, 12 bytes from offset 13.
    ASSERT_EQ(noTable[10] & 0x80, 0x80);
    ASSERT_EQ(noTable[10] & 0x07, 1);
    noTable[10] = 0;
    noTable.erase(noTable.begin() + 13, noTable.begin() + 13 + 12);
    EXPECT_EQ(Load(noTable, image), SourceUnreadable) << "indices without colours";
  }
  {
    // A screen of 65535 × 65535 in a file of a few dozen bytes.
    Image image;
    // At one byte a pixel this is 4,294,836,225 bytes, just under 2^32, so a check for 32-bit
    // overflow alone would let it through.
    GifPlan huge{65535, 65535, 0, Greys(2), {Frame{0, 0, 1, 1, false, {}, {0}}}};
    EXPECT_EQ(Load(MakeGif(huge), image), SourceUnreadable);
    EXPECT_EQ(image.Width(), 0) << "refused before a picture was made";
    EXPECT_TRUE(dir.StoreFiles().empty());
  }
}

// An application extension of the given identifier whose data are `raw`
// as they are, ended by XMP's trailer: 01, FF down to 00, and the block
// terminator, which ends any chain of sub-blocks a reader finds in them.
Bytes ApplicationExtension(const char* identifier, const std::string& raw) {
  std::string head = "\x21\xFF\x0B";
  head.append(identifier, 11);
  head += raw;
  Bytes e(head.begin(), head.end());
  e.push_back(0x01);
  for (int v = 255; v >= 0; --v) e.push_back(static_cast<std::uint8_t>(v));
  e.push_back(0x00);
  return e;
}

// The XMP packet of an "XMP DataXMP" extension before or after the frame
// comes out byte for byte; other application data is no XMP, and an
// extension with no data blocks at all is passed over as one.
TEST_F(GifFiles, XmpApplicationExtensionBecomesThePacket) {
  const std::string packet =
      "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
      "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'/></x:xmpmeta>"
      "<?xpacket end='w'?>";
  const Bytes plain = MakeGif({4, 3, 0, Greys(4), {Frame{0, 0, 4, 3, false, {}, Counting(12, 4)}}});
  const std::size_t afterTable = 13 + 4 * 3;  // the screen and its four colours
  const Bytes xmp = ApplicationExtension("XMP DataXMP", packet);
  const Bytes other = ApplicationExtension("NETSCAPE2.0", packet);
  const Bytes emptyComment = {0x21, 0xFE, 0x00};
  struct Case {
    const char* name;
    std::vector<Bytes> beforeFrame, afterFrame;
    std::string expected;
  };
  const Case cases[] = {
      {"before the frame", {xmp}, {}, packet},
      {"after the frame", {}, {xmp}, packet},
      {"after an empty extension", {emptyComment, xmp}, {}, packet},
      {"another application", {other}, {}, ""},
      {"none", {}, {}, ""},
  };
  for (const Case& c : cases) {
    Bytes file = plain;
    for (auto e = c.afterFrame.rbegin(); e != c.afterFrame.rend(); ++e)
      file.insert(file.end() - 1, e->begin(), e->end());
    for (auto e = c.beforeFrame.rbegin(); e != c.beforeFrame.rend(); ++e)
      file.insert(file.begin() + static_cast<long>(afterTable), e->begin(), e->end());
    Image image;
    ASSERT_EQ(Load(file, image), Converted) << c.name;
    EXPECT_EQ(image.Metadata().xmp, c.expected) << c.name;
    EXPECT_EQ(Row(image, 2), Bytes({0, 1, 2, 3})) << c.name;
  }
}

}  // namespace
}  // namespace pixmill
