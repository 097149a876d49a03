#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "codecs/convert.h"
#include "codecs/exif.h"
#include "codecs/metadata_step.h"
#include "engine/orientation.h"
#include "engine/report.h"
#include "support/test_support.h"

namespace pixmill {
namespace {

using test::Bytes;
using test::ScratchTest;

// A 3 × 2 picture whose six pixels are a b c / d e f, each 24-bit pixel
// holding its letter in all three bytes.
void MakeLetters(Image& image) {
  ASSERT_EQ(image.Create(3, 2, 24, 0), 1);
  const char letters[] = "abcdef";
  for (int i = 0; i < 6; ++i) std::memset(image.Pixels() + 3 * i, letters[i], 3);
}

std::string Rows(const Image& image) {
  std::string text;
  for (int y = 0; y < image.Height(); ++y) {
    if (y) text += '/';
    for (int x = 0; x < image.Width(); ++x) text += static_cast<char>(image.Row(y)[3 * x]);
  }
  return text;
}

struct OrientCase {
  int orientation;
  const char* upright;  // rows of the picture as a viewer shows a b c / d e f
};

class Orientations : public ::testing::TestWithParam<OrientCase> {};

// The eight values as the EXIF standard defines them: where the stored
// row 0 and column 0 stand in the picture shown.
TEST_P(Orientations, StandUprightAsAViewerShowsThem) {
  Image stored, upright;
  MakeLetters(stored);
  ASSERT_EQ(OrientImage(stored, GetParam().orientation, upright), 1);
  EXPECT_EQ(Rows(upright), GetParam().upright);
}

INSTANTIATE_TEST_SUITE_P(Exif, Orientations,
                         ::testing::Values(OrientCase{2, "cba/fed"}, OrientCase{3, "fed/cba"},
                                           OrientCase{4, "def/abc"}, OrientCase{5, "ad/be/cf"},
                                           OrientCase{6, "da/eb/fc"}, OrientCase{7, "fc/eb/da"},
                                           OrientCase{8, "cf/be/ad"}));

TEST(Orientations, PaletteComesAlongAndNonsenseIsRefused) {
  Image stored, upright;
  ASSERT_EQ(stored.Create(2, 1, 8, 2), 1);
  stored.Pixels()[0] = 1;
  stored.Palette()[1] = {10, 20, 30, 0};
  ASSERT_EQ(OrientImage(stored, 6, upright), 1);
  EXPECT_EQ(upright.Width(), 1);
  EXPECT_EQ(upright.Height(), 2);
  EXPECT_EQ(upright.Row(0)[0], 1);
  EXPECT_EQ(upright.Palette()[1].green, 20);
  for (int nonsense : {0, 1, 9, -6}) EXPECT_EQ(OrientImage(stored, nonsense, upright), 0);
}

TEST(BackgroundColors, Parse) {
  EXPECT_EQ(ParseBackgroundColor("white"), (BackgroundColor{255, 255, 255}));
  EXPECT_EQ(ParseBackgroundColor("BLACK"), (BackgroundColor{0, 0, 0}));
  EXPECT_EQ(ParseBackgroundColor("#12aBcD"), (BackgroundColor{0x12, 0xAB, 0xCD}));
  for (const char* bad : {"", "red", "#12345", "#1234567", "12abcd", "#gg0000"})
    EXPECT_FALSE(ParseBackgroundColor(bad)) << bad;
}

// Alpha 0 takes the background, 255 keeps the colour, 128 lies halfway.
TEST(BackgroundColors, CompositeByAlpha) {
  Image rgba, flat;
  ASSERT_EQ(rgba.Create(3, 1, 32, 0), 1);
  const std::uint8_t pixels[] = {0, 0, 255, 0, 128, 255, 0, 0, 255, 0, 0, 255};
  std::memcpy(rgba.Pixels(), pixels, sizeof pixels);
  ASSERT_EQ(CompositeOver(rgba, {255, 255, 255}, flat), 1);
  const std::uint8_t expected[] = {255, 255, 255, 255, 127, 127, 0, 0, 255};
  EXPECT_EQ(0, std::memcmp(flat.Pixels(), expected, sizeof expected));
}

// Whatever a file's APP1 or eXIf holds, a block that is not EXIF gives the
// stored order and is not written out again.
TEST(ExifBlocks, GarbageGivesNoOrientationAndNoOutput) {
  const std::vector<std::vector<std::uint8_t>> blocks = {
      {},
      {'E', 'x', 'i', 'f', 0, 0},
      {'I', 'I', 42, 0, 8, 0, 0, 0},                       // a header and no directory
      {'M', 'M', 0, 42, 0xFF, 0xFF, 0xFF, 0xF0, 1, 2, 3},  // a directory past the end
      {'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF, 1, 1, 3, 0, 1, 0, 0, 0, 6, 0},  // 65535 entries
  };
  for (const auto& block : blocks) {
    EXPECT_EQ(ExifOrientation(block), 1);
    EXPECT_TRUE(ExifForOutput(block, {}).empty());
  }
}

// A JPEG of the given picture with `marker` (type and payload) right after
// its start-of-image marker.
Bytes JpegWithMarker(const test::ScratchDir& dir, std::uint8_t type, const Bytes& payload) {
  Image picture;
  test::Make24(picture, 16, 8);
  const std::string plain = dir.File("plain.jpg");
  JpegCodec writer;
  EXPECT_EQ(writer.WriteJpeg(plain, &picture, 90, 1, false, 0), 1);
  Bytes file = test::ReadFile(plain);
  const std::size_t length = payload.size() + 2;
  Bytes marker = {0xFF, type, static_cast<std::uint8_t>(length >> 8),
                  static_cast<std::uint8_t>(length & 0xFF)};
  marker.insert(marker.end(), payload.begin(), payload.end());
  file.insert(file.begin() + 2, marker.begin(), marker.end());
  return file;
}

bool Contains(const Bytes& file, const char* text) {
  return std::search(file.begin(), file.end(), text, text + std::strlen(text)) != file.end();
}

class BrokenProfile : public ScratchTest {};

// A profile that is no profile: the picture converts unconverted, the
// report says why, and no output embeds it.
TEST_F(BrokenProfile, IsIgnoredWithANoteNeverAFailure) {
  Bytes payload = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
  for (int i = 0; i < 200; ++i) payload.push_back(static_cast<std::uint8_t>(i * 7));
  const std::string source = dir.File("broken.jpg");
  test::WriteFile(source, JpegWithMarker(dir, 0xE2, payload));

  for (const char* name : {"out.bmp", "out.png", "out.jpg"}) {
    const std::string target = dir.File(name);
    const ConvertStatus status = name[4] == 'b'   ? ConvertToBmp(source.c_str(), target.c_str())
                                 : name[4] == 'p' ? ConvertToPng(source.c_str(), target.c_str(), 24)
                                                  : ConvertToJpeg(source.c_str(), target.c_str(),
                                                                  0, 75, 1, 0);
    const ConversionReport report = TakeReport();
    EXPECT_EQ(status, Converted) << name;
    ASSERT_EQ(report.notes.size(), 1u) << name;
    EXPECT_EQ(report.notes[0].kind, NoteKind::ProfileIgnored);
    const Bytes written = test::ReadFile(target);
    EXPECT_FALSE(Contains(written, "iCCP") || Contains(written, "ICC_PROFILE")) << name;
  }

  // Without colour management the profile is not even looked at.
  MetadataPolicy noColour;
  noColour.colorManagement = false;
  const MetadataPolicyScope off(noColour);
  EXPECT_EQ(ConvertToBmp(source.c_str(), dir.File("off.bmp").c_str()), Converted);
  EXPECT_TRUE(TakeReport().notes.empty());
}

struct Marker {
  std::uint8_t type;
  Bytes payload;
};

// The markers from the start of the image to the first scan, by their
// lengths; a length that does not end where the next marker starts ends
// the walk with an empty list.
std::vector<Marker> MarkersBeforeScan(const Bytes& file) {
  std::vector<Marker> markers;
  std::size_t at = 2;
  while (at + 4 <= file.size() && file[at] == 0xFF && file[at + 1] != 0xDA) {
    const std::size_t length = (std::size_t{file[at + 2]} << 8) | file[at + 3];
    if (length < 2 || at + 2 + length > file.size()) return {};
    markers.push_back({file[at + 1], Bytes(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                           file.begin() + static_cast<std::ptrdiff_t>(at + 2 + length))});
    at += 2 + length;
  }
  if (at + 2 > file.size() || file[at] != 0xFF || file[at + 1] != 0xDA) return {};
  return markers;
}

class KeptMarkers : public ScratchTest {};

// Only EXIF, XMP and the profile travel: a comment or another application
// marker of the source does not, and a source without any of them gives
// a file without any.
TEST_F(KeptMarkers, NothingElseIsCopied) {
  const Bytes xmp = [] {
    const char text[] = "http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>";
    return Bytes(text, text + sizeof text - 1);
  }();
  const std::string withXmp = dir.File("xmp.jpg");
  test::WriteFile(withXmp, JpegWithMarker(dir, 0xE1, xmp));
  const std::string withComment = dir.File("comment.jpg");
  const char comment[] = "a comment to leave behind";
  test::WriteFile(withComment, JpegWithMarker(dir, 0xFE, Bytes(comment, comment + 25)));

  for (const bool png : {false, true}) {
    const std::string a = dir.File(png ? "a.png" : "a.jpg"), b = dir.File(png ? "b.png" : "b.jpg");
    auto convert = [png](const std::string& s, const std::string& t) {
      return png ? ConvertToPng(s.c_str(), t.c_str(), 24)
                 : ConvertToJpeg(s.c_str(), t.c_str(), 0, 75, 1, 0);
    };
    ASSERT_EQ(convert(withXmp, a), Converted);
    ASSERT_EQ(convert(withComment, b), Converted);
    EXPECT_TRUE(Contains(test::ReadFile(a), "<x:xmpmeta/>")) << png;
    if (!png) {
      // The marker holds exactly the signature and the packet.
      const auto markers = MarkersBeforeScan(test::ReadFile(a));
      const auto app1 = std::find_if(markers.begin(), markers.end(),
                                     [](const Marker& m) { return m.type == 0xE1; });
      ASSERT_NE(app1, markers.end());
      EXPECT_EQ(app1->payload, xmp);
    }
    const Bytes other = test::ReadFile(b);
    EXPECT_FALSE(Contains(other, comment)) << png;
    EXPECT_FALSE(Contains(other, png ? "iTXt" : "http://ns.adobe.com")) << png;
  }
}

}  // namespace
}  // namespace pixmill
