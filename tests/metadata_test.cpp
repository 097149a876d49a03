#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "codecs/color.h"
#include "codecs/convert.h"
#include "codecs/exif.h"
#include "codecs/loader.h"
#include "codecs/metadata_step.h"
#include "codecs/resize.h"
#include "codecs/xmp.h"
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

// The Exif item of HEIF and box of JPEG XL: the offset before the block
// is skipped, and one past the end gives no block rather than a read
// beyond it.
TEST(ExifBlocks, BoxOffsetLeadsToTheBlock) {
  const ExifField orientation{0x0112, 3, false, false, {}, {8}};
  const std::vector<std::uint8_t> block = ExifFromFields({orientation}, {}, {});
  auto boxed = [&](std::vector<std::uint8_t> prefix) {
    prefix.insert(prefix.end(), block.begin(), block.end());
    return prefix;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> box;
    int orientation;
  };
  const Case cases[] = {
      {"offset 0", boxed({0, 0, 0, 0}), 8},
      {"offset 6 past an Exif header", boxed({0, 0, 0, 6, 'E', 'x', 'i', 'f', 0, 0}), 8},
      {"offset 2 past filler", boxed({0, 0, 0, 2, 0xAA, 0xBB}), 8},
      {"offset past the end", boxed({0x7F, 0xFF, 0xFF, 0xFF}), 1},
      {"shorter than its offset", {0, 0, 0}, 1},
  };
  for (const Case& c : cases) {
    const auto exif = ExifOfBox(c.box.data(), c.box.size());
    EXPECT_EQ(ExifOrientation(exif), c.orientation) << c.name;
    if (c.orientation == 1) {
      EXPECT_TRUE(exif.empty()) << c.name;
    }
  }
}

// A format that turned its pixels itself leaves EXIF and XMP saying 1, so
// that neither the frame nor a viewer of the output turns them again.
TEST(ExifBlocks, OrientationAppliedByTheFormatIsNotAppliedAgain) {
  const ExifField orientation{0x0112, 3, false, false, {}, {6}};
  const ExifField date{0x9003, 2, true, false, "2024:05:06 07:08:09", {}};
  ImageMetadata metadata;
  metadata.exif = ExifFromFields({orientation}, {date}, {});
  metadata.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/"
                 "22-rdf-syntax-ns#\"><rdf:Description xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" "
                 "tiff:Orientation=\"6\"/></rdf:RDF></x:xmpmeta>";
  metadata.orientation = 6;
  OrientationAppliedByFormat(metadata);
  EXPECT_EQ(metadata.orientation, 1);
  EXPECT_EQ(ExifOrientation(metadata.exif), 1);
  const auto fields = ExifFieldsOf(metadata.exif, ExifDirectory::Exif);
  ASSERT_EQ(fields.size(), 1u) << "the rest of the block stays";
  EXPECT_EQ(fields[0].bytes, "2024:05:06 07:08:09");
  EXPECT_NE(metadata.xmp.find("tiff:Orientation=\"1\""), std::string::npos) << metadata.xmp;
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
  const std::string off = dir.File("off.bmp");
  ConversionRequest noColour;
  noColour.source = source.c_str();
  noColour.destination = off.c_str();
  noColour.metadata.colorManagement = false;
  EXPECT_EQ(ConvertRequestToBmp(noColour), Converted);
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

// --- XMP ------------------------------------------------------------------

const std::string kRdfOpen =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">";
const std::string kRdfClose = "</rdf:RDF></x:xmpmeta>";
const std::string kExifNs = " xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"";
const std::string kTiffNs = " xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"";

struct XmpCase {
  const char* name;
  std::string body;  // what rdf:RDF holds
  XmpEdit edit;
  std::string edited;
};

// Each row's packet before and after, exactly: the rest of the packet keeps
// its bytes, and what goes leaves a well-formed packet behind.
TEST(XmpEdits, TakeOutLocationAndSayWhatIsWritten) {
  const XmpEdit location{true, false, 0, 0}, turned{false, true, 0, 0}, sized{false, false, 40, 30};
  const std::string place =
      " xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\""
      " xmlns:Iptc4xmpCore=\"http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/\""
      " xmlns:Iptc4xmpExt=\"http://iptc.org/std/Iptc4xmpExt/2008-02-29/\"";
  const std::vector<XmpCase> cases = {
      {"gps attribute",
       "<rdf:Description rdf:about=\"\"" + kExifNs +
           " exif:GPSLatitude=\"48,51.5N\" exif:ExposureTime=\"1/60\"/>",
       location, "<rdf:Description rdf:about=\"\"" + kExifNs + " exif:ExposureTime=\"1/60\"/>"},
      {"gps element with its line",
       "<rdf:Description" + kExifNs +
           ">\n  <exif:GPSLongitude>2,17.67E</exif:GPSLongitude>\n  "
           "<exif:FNumber>28/10</exif:FNumber>\n"
           " </rdf:Description>",
       location,
       "<rdf:Description" + kExifNs +
           ">\n  <exif:FNumber>28/10</exif:FNumber>\n </rdf:Description>"},
      {"any prefix of the namespace",
       "<rdf:Description xmlns:e=\"http://ns.adobe.com/exif/1.0/\" e:GPSAltitude=\"35\">"
       "<e:GPSTimeStamp>x</e:GPSTimeStamp></rdf:Description>",
       location, "<rdf:Description xmlns:e=\"http://ns.adobe.com/exif/1.0/\"></rdf:Description>"},
      {"the prefix alone is not the namespace",
       "<rdf:Description xmlns:exif=\"http://example.com/other/\" exif:GPSLatitude=\"1\"/>",
       location,
       "<rdf:Description xmlns:exif=\"http://example.com/other/\" exif:GPSLatitude=\"1\"/>"},
      {"declared after its use, quote holding >",
       "<rdf:Description rdf:about=\"a>b\" exif:GPSLatitude='1'" + kExifNs + "/>", location,
       "<rdf:Description rdf:about=\"a>b\"" + kExifNs + "/>"},
      {"place names and structures",
       "<rdf:Description" + place +
           " photoshop:City=\"Paris\" photoshop:Headline=\"Tower\" Iptc4xmpCore:CountryCode=\"FR\">"
           "<Iptc4xmpExt:LocationCreated><rdf:Bag><rdf:li rdf:parseType=\"Resource\">"
           "<Iptc4xmpExt:City>Paris</Iptc4xmpExt:City></rdf:li></rdf:Bag></"
           "Iptc4xmpExt:LocationCreated>"
           "<Iptc4xmpCore:Location>Eiffel</Iptc4xmpCore:Location><photoshop:State>IDF</"
           "photoshop:State>"
           "</rdf:Description>",
       location, "<rdf:Description" + place + " photoshop:Headline=\"Tower\"></rdf:Description>"},
      {"undeclared, by its usual prefix",
       "<rdf:Description exif:GPSLatitude=\"1\" foo:GPSBar=\"2\"/>", location,
       "<rdf:Description foo:GPSBar=\"2\"/>"},
      {"comments are not properties",
       "<!-- exif:GPSLatitude=\"1\" --><rdf:Description" + kExifNs + "/>", location,
       "<!-- exif:GPSLatitude=\"1\" --><rdf:Description" + kExifNs + "/>"},
      {"nothing asked",
       "<rdf:Description" + kExifNs + kTiffNs + " exif:GPSLatitude=\"1\" tiff:Orientation=\"6\"/>",
       {},
       "<rdf:Description" + kExifNs + kTiffNs + " exif:GPSLatitude=\"1\" tiff:Orientation=\"6\"/>"},
      {"orientation attribute", "<rdf:Description" + kTiffNs + " tiff:Orientation=\"6\"/>", turned,
       "<rdf:Description" + kTiffNs + " tiff:Orientation=\"1\"/>"},
      {"orientation element",
       "<rdf:Description" + kTiffNs + "><tiff:Orientation>8</tiff:Orientation></rdf:Description>",
       turned,
       "<rdf:Description" + kTiffNs + "><tiff:Orientation>1</tiff:Orientation></rdf:Description>"},
      {"sizes in both forms",
       "<rdf:Description" + kTiffNs + kExifNs +
           " tiff:ImageWidth=\"4000\" "
           "exif:PixelYDimension=\"3000\"><tiff:ImageLength>3000</tiff:ImageLength>"
           "<exif:PixelXDimension>4000</exif:PixelXDimension></rdf:Description>",
       sized,
       "<rdf:Description" + kTiffNs + kExifNs +
           " tiff:ImageWidth=\"40\" "
           "exif:PixelYDimension=\"30\"><tiff:ImageLength>30</tiff:ImageLength>"
           "<exif:PixelXDimension>40</exif:PixelXDimension></rdf:Description>"},
  };
  for (const XmpCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> edited = EditXmp(kRdfOpen + c.body + kRdfClose, c.edit);
    ASSERT_TRUE(edited);
    EXPECT_EQ(*edited, kRdfOpen + c.edited + kRdfClose);
  }
  const std::string packet = "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n" + kRdfOpen +
                             kRdfClose + "\n      \n<?xpacket end=\"w\"?>";
  EXPECT_EQ(EditXmp(packet, location), packet);
}

// What is not well-formed is refused, so that the caller drops it rather
// than pass on a location it could not find; a deep or wide hostile packet
// costs one pass.
TEST(XmpEdits, RefuseWhatTheyCannotCheck) {
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "<a>";
  for (int i = 0; i < 300; ++i) deep += "</a>";
  const std::vector<std::pair<const char*, std::string>> refused = {
      {"empty", ""},
      {"text only", "exif:GPSLatitude=\"1\""},
      {"document type", "<!DOCTYPE x [<!ENTITY a \"b\">]><x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>"},
      {"unclosed", kRdfOpen + "<rdf:Description>"},
      {"crossed", "<a><b></a></b>"},
      {"two roots", "<a/><b/>"},
      {"unquoted value", "<a b=1/>"},
      {"value without its end", kRdfOpen + "<rdf:Description rdf:about=\"/>" + kRdfClose},
      {"attributes run together", "<a b=\"1\"c=\"2\"/>"},
      {"comment without its end", "<a><!-- </a>"},
      {"character data outside", "<![CDATA[x]]><a/>"},
      {"too deep", deep},
  };
  for (const auto& [name, packet] : refused)
    EXPECT_FALSE(EditXmp(packet, {true, true, 1, 1})) << name;

  std::string wide = kRdfOpen + "<rdf:Description" + kExifNs;
  for (int i = 0; i < 100000; ++i) wide += " exif:GPSLatitude" + std::to_string(i) + "=\"1\"";
  wide += "/>" + kRdfClose;
  const std::optional<std::string> edited = EditXmp(wide, {true, false, 0, 0});
  ASSERT_TRUE(edited);
  EXPECT_EQ(*edited, kRdfOpen + "<rdf:Description" + kExifNs + "/>" + kRdfClose);
}

// --- EXIF values ------------------------------------------------------------

struct RangeCase {
  std::uint16_t format;
  double value;
  bool kept;
};

// A value goes out in its format only when that format holds it; else the
// field goes, never a value made up by a conversion out of range.
TEST(ExifValues, OutOfRangeDropsTheField) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const RangeCase cases[] = {
      {3, 65535, true},         {3, 65536, false},        {3, -1, false},
      {3, 2.5, false},          {3, nan, false},          {8, -32768, true},
      {8, 32768, false},        {4, 4294967295.0, true},  {4, 4294967296.0, false},
      {9, -2147483648.0, true}, {9, 2147483648.0, false}, {5, 0.5, true},
      {5, -0.5, false},         {5, 5e9, false},          {5, inf, false},
      {10, -0.25, true},        {10, 3000.5, true},       {10, 2147483648.0, false},
  };
  constexpr std::uint16_t kExposureProgram = 0x8822, kDateTimeOriginal = 0x9003;
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << ", value " << c.value);
    ExifField date{kDateTimeOriginal, 2, true, false, "2024:05:06 07:08:09", {}};
    ExifField number{kExposureProgram, c.format, false, false, {}, {c.value}};
    const auto fields = ExifFieldsOf(ExifFromFields({}, {date, number}, {}), ExifDirectory::Exif);
    const auto found = std::find_if(fields.begin(), fields.end(),
                                    [](const ExifField& f) { return f.tag == kExposureProgram; });
    ASSERT_EQ(fields.empty(), false);
    ASSERT_EQ(found != fields.end(), c.kept);
    if (c.kept) {
      EXPECT_EQ(found->format, c.format);
      EXPECT_EQ(found->numbers, std::vector<double>{c.value});
    }
  }
}

// Little-endian TIFF entries: tag, type, count and a four-byte value.
void PutEntry(Bytes& out, std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
  for (std::uint32_t v : {std::uint32_t{tag} | std::uint32_t{type} << 16, 1u, value})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutLe(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

class TiffExif : public ScratchTest {};

// A Flash value stored as the signed fraction -2^31/-1 (2^31, no SHORT)
// goes with its tag into a TIFF output, the value beside it stays.
TEST_F(TiffExif, ValueOutOfItsFieldsRangeIsDropped) {
  Bytes block = {'I', 'I', 42, 0, 8, 0, 0, 0};
  PutLe(block, 1, 2);
  PutEntry(block, 0x8769, 4, 26);  // the EXIF directory, right after this one
  PutLe(block, 0, 4);
  PutLe(block, 2, 2);
  PutEntry(block, 0x8822, 3, 2);    // ExposureProgram 2
  PutEntry(block, 0x9209, 10, 56);  // Flash, SRATIONAL at 56
  PutLe(block, 0, 4);
  PutLe(block, 0x80000000u, 4);
  PutLe(block, 0xFFFFFFFFu, 4);
  Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
  payload.insert(payload.end(), block.begin(), block.end());
  const std::string source = dir.File("flash.jpg"), target = dir.File("flash.tif");
  test::WriteFile(source, JpegWithMarker(dir, 0xE1, payload));
  ASSERT_EQ(ConvertToTiff(source.c_str(), target.c_str(), 0), Converted);

  Image written;
  ASSERT_EQ(LoadImageFile(target.c_str(), written), Converted);
  const auto fields = ExifFieldsOf(written.Metadata().exif, ExifDirectory::Exif);
  std::vector<std::uint16_t> tags;
  for (const ExifField& f : fields) tags.push_back(f.tag);
  EXPECT_EQ(tags, std::vector<std::uint16_t>{0x8822});
}

// A BigTIFF directory entry: tag, type, a count of one and the value in
// its eight bytes.
void PutBigEntry(Bytes& out, std::uint16_t tag, std::uint16_t type, std::uint64_t value) {
  PutLe(out, tag, 2);
  PutLe(out, type, 2);
  PutLe(out, 1, 8);
  PutLe(out, value, 8);
}

// Signed integers of a TIFF's EXIF directory keep their sign, 8-byte ones
// too; one that no EXIF integer holds, or that a double would round, is
// left out.
TEST_F(TiffExif, EightByteIntegersKeepTheirSignOrGo) {
  constexpr std::uint64_t kExifAt = 16 + 8 + 10 * 20 + 8, kPixelsAt = kExifAt + 8 + 7 * 20 + 8;
  constexpr std::uint16_t kShort = 3, kLong8 = 16, kSlong8 = 17;
  Bytes file = {'I', 'I', 43, 0, 8, 0, 0, 0};
  PutLe(file, 16, 8);
  PutLe(file, 10, 8);
  const std::pair<std::uint16_t, std::uint64_t> shorts[] = {
      {256, 2}, {257, 2}, {258, 8}, {259, 1}, {262, 1}};
  for (const auto& [tag, value] : shorts) PutBigEntry(file, tag, kShort, value);
  PutBigEntry(file, 273, kLong8, kPixelsAt);
  PutBigEntry(file, 277, kShort, 1);
  PutBigEntry(file, 278, kShort, 2);
  PutBigEntry(file, 279, kLong8, 4);
  PutBigEntry(file, 34665, kLong8, kExifAt);
  PutLe(file, 0, 8);
  ASSERT_EQ(file.size(), kExifAt);
  PutLe(file, 7, 8);
  PutBigEntry(file, 0x8822, kShort, 2);
  PutBigEntry(file, 0xC350, kSlong8, static_cast<std::uint64_t>(-5));
  PutBigEntry(file, 0xC351, kLong8, std::uint64_t{1} << 40);
  PutBigEntry(file, 0xC352, kSlong8, static_cast<std::uint64_t>(-(std::int64_t{1} << 62) - 1));
  PutBigEntry(file, 0xC353, kLong8, 7);
  PutBigEntry(file, 0xC354, 9 /* SLONG */, 0xFFFFFFFB);
  PutBigEntry(file, 0xC355, 8 /* SSHORT */, 0xFFFE);
  PutLe(file, 0, 8);
  ASSERT_EQ(file.size(), kPixelsAt);
  for (std::uint8_t pixel : {10, 80, 160, 240}) file.push_back(pixel);
  const std::string source = dir.File("eight.tif");
  test::WriteFile(source, file);

  Image read;
  ASSERT_EQ(LoadImageFile(source.c_str(), read), Converted);
  std::vector<std::pair<std::uint16_t, std::uint16_t>> tagsAndFormats;
  std::vector<double> values;
  for (const ExifField& f : ExifFieldsOf(read.Metadata().exif, ExifDirectory::Exif)) {
    tagsAndFormats.emplace_back(f.tag, f.format);
    values.insert(values.end(), f.numbers.begin(), f.numbers.end());
  }
  const std::vector<std::pair<std::uint16_t, std::uint16_t>> expected = {
      {0x8822, kShort}, {0xC350, 9 /* SLONG */}, {0xC353, 4 /* LONG */}, {0xC354, 9}, {0xC355, 8}};
  EXPECT_EQ(tagsAndFormats, expected);
  EXPECT_EQ(values, (std::vector<double>{2, -5, 7, -5, -2}));
}

// --- what outputs say -------------------------------------------------------

const char kTaggedXmp[] =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "  <rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
    "    xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" "
    "xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"\n"
    "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
    "    exif:GPSLatitude=\"48,51.5N\" photoshop:City=\"Paris\" tiff:Orientation=\"6\"\n"
    "    exif:PixelXDimension=\"16\">\n"
    "   <exif:GPSLongitude>2,17.67E</exif:GPSLongitude>\n"
    "   <exif:PixelYDimension>8</exif:PixelYDimension>\n"
    "   <tiff:ImageWidth>16</tiff:ImageWidth>\n"
    "   <tiff:ImageLength>8</tiff:ImageLength>\n"
    "   <dc:creator><rdf:Seq><rdf:li>Ann Example</rdf:li></rdf:Seq></dc:creator>\n"
    "  </rdf:Description>\n"
    " </rdf:RDF>\n"
    "</x:xmpmeta>\n"
    "<?xpacket end=\"w\"?>";

// The 16 × 8 JPEG of JpegWithMarker, stored turned (Orientation 6), with
// its size, date and position in EXIF and the same in XMP.
Bytes TaggedJpeg(const test::ScratchDir& dir) {
  const ExifField orientation{0x0112, 3, false, false, {}, {6}};
  const ExifField width{0xA002, 3, false, false, {}, {16}},
      height{0xA003, 4, false, false, {}, {8}};
  const ExifField date{0x9003, 2, true, false, "2024:05:06 07:08:09", {}};
  const ExifField north{0x0001, 2, true, false, "N", {}},
      latitude{0x0002, 5, false, false, {}, {48, 51, 30}};
  const auto exif = ExifFromFields({orientation}, {width, height, date}, {north, latitude});
  Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
  payload.insert(payload.end(), exif.begin(), exif.end());
  Bytes file = JpegWithMarker(dir, 0xE1, payload);
  const char signature[] = "http://ns.adobe.com/xap/1.0/";
  Bytes xmp(signature, signature + sizeof signature);
  xmp.insert(xmp.end(), kTaggedXmp, kTaggedXmp + sizeof kTaggedXmp - 1);
  const std::size_t length = xmp.size() + 2;
  Bytes marker = {0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8),
                  static_cast<std::uint8_t>(length)};
  marker.insert(marker.end(), xmp.begin(), xmp.end());
  file.insert(file.begin() + 2, marker.begin(), marker.end());
  return file;
}

// `request`'s choices, from `source` to `target`.
ConvertStatus ConvertTo(const std::string& format, const std::string& source,
                        const std::string& target, ConversionRequest request = {}) {
  request.source = source.c_str();
  request.destination = target.c_str();
  request.writer.quality = 90;
  if (format == "jpg") return ConvertRequestToJpeg(request);
  if (format == "png") return ConvertRequestToPng(request);
  if (format == "tif") return ConvertRequestToTiff(request);
  return ConvertRequestToBmp(request);
}

std::optional<double> Number(const std::vector<std::uint8_t>& exif, ExifDirectory which,
                             std::uint16_t tag) {
  for (const ExifField& field : ExifFieldsOf(exif, which))
    if (field.tag == tag && field.numbers.size() == 1) return field.numbers[0];
  return std::nullopt;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class WrittenMetadata : public ScratchTest {};

// --strip-gps: no position nor place name in EXIF or XMP of any output;
// the rest stays.
TEST_F(WrittenMetadata, StripGpsTakesTheLocationOutOfExifAndXmp) {
  const std::string source = dir.File("tagged.jpg");
  test::WriteFile(source, TaggedJpeg(dir));
  ConversionRequest request;
  request.metadata.stripGps = true;
  for (const std::string format : {"jpg", "png", "tif"}) {
    SCOPED_TRACE(format);
    const std::string target = dir.File("gps." + format);
    ASSERT_EQ(ConvertTo(format, source, target, request), Converted);
    Image written;
    ASSERT_EQ(LoadImageFile(target.c_str(), written), Converted);
    const ImageMetadata& m = written.Metadata();
    EXPECT_TRUE(ExifFieldsOf(m.exif, ExifDirectory::Gps).empty());
    EXPECT_TRUE(Number(m.exif, ExifDirectory::Exif, 0xA002));
    for (const char* gone : {"GPS", "Paris", "2,17.67E"}) EXPECT_FALSE(Has(m.xmp, gone)) << gone;
    for (const char* kept : {"Ann Example", "<?xpacket end=\"w\"?>"})
      EXPECT_TRUE(Has(m.xmp, kept)) << kept;
  }
}

// Turned upright and halved: EXIF and XMP give Orientation 1 and the size
// written (8 × 16 upright, 4 × 8 halved), in each form the source used.
TEST_F(WrittenMetadata, OrientationAndSizeSayWhatIsWritten) {
  const std::string source = dir.File("tagged.jpg");
  test::WriteFile(source, TaggedJpeg(dir));
  ConversionRequest half;
  half.resize = {ResizeRule::Kind::Percent, 50, false};
  for (const std::string format : {"jpg", "png", "tif"}) {
    SCOPED_TRACE(format);
    const std::string target = dir.File("half." + format);
    ASSERT_EQ(ConvertTo(format, source, target, half), Converted);
    Image written;
    ASSERT_EQ(LoadImageFile(target.c_str(), written), Converted);
    ASSERT_EQ(written.Width(), 4);
    ASSERT_EQ(written.Height(), 8);
    const ImageMetadata& m = written.Metadata();
    EXPECT_EQ(ExifOrientation(m.exif), 1);
    EXPECT_EQ(Number(m.exif, ExifDirectory::Exif, 0xA002), 4);
    EXPECT_EQ(Number(m.exif, ExifDirectory::Exif, 0xA003), 8);
    for (const char* said :
         {"tiff:Orientation=\"1\"", "exif:PixelXDimension=\"4\"", "<exif:PixelYDimension>8<",
          "<tiff:ImageWidth>4<", "<tiff:ImageLength>8<", "exif:GPSLatitude=\"48,51.5N\""})
      EXPECT_TRUE(Has(m.xmp, said)) << said << " in\n" << m.xmp;
  }
}

// --- profiles -----------------------------------------------------------------

Bytes SrgbProfile() {
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  Bytes bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

std::uint32_t Be32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
         std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// sRGB whose red colorant points past the profile's end: Little CMS opens
// it, and fails only when a conversion needs the colorant.
Bytes TagPastItsEnd() {
  Bytes icc = SrgbProfile();
  for (std::uint32_t i = 0; i < Be32(icc, 128); ++i) {
    const std::size_t entry = 132 + 12 * i;
    if (Be32(icc, entry) != 0x7258595A) continue;  // 'rXYZ'
    const std::uint32_t past = static_cast<std::uint32_t>(icc.size()) + 64;
    for (int k = 0; k < 4; ++k)
      icc[entry + 4 + k] = static_cast<std::uint8_t>(past >> (24 - 8 * k));
  }
  return icc;
}

// A JPEG carrying `icc` in as many APP2 markers as it takes.
Bytes JpegWithProfile(const test::ScratchDir& dir, const Bytes& icc) {
  Bytes file = JpegWithMarker(dir, 0xFE, {'x'});
  constexpr std::size_t kChunk = 65519;
  const std::size_t chunks = (icc.size() + kChunk - 1) / kChunk;
  Bytes markers;
  for (std::size_t i = 0; i < chunks; ++i) {
    const std::size_t begin = i * kChunk, size = std::min(kChunk, icc.size() - begin);
    const std::size_t length = 2 + 14 + size;
    const char signature[] = "ICC_PROFILE";
    const std::uint8_t head[] = {0xFF, 0xE2, static_cast<std::uint8_t>(length >> 8),
                                 static_cast<std::uint8_t>(length)};
    const std::uint8_t sequence[] = {static_cast<std::uint8_t>(i + 1),
                                     static_cast<std::uint8_t>(chunks)};
    markers.insert(markers.end(), head, head + sizeof head);
    markers.insert(markers.end(), signature, signature + sizeof signature);
    markers.insert(markers.end(), sequence, sequence + sizeof sequence);
    markers.insert(markers.end(), icc.begin() + static_cast<std::ptrdiff_t>(begin),
                   icc.begin() + static_cast<std::ptrdiff_t>(begin + size));
  }
  file.insert(file.begin() + 2, markers.begin(), markers.end());
  return file;
}

struct ProfileCase {
  const char* name;
  Bytes icc;
  std::optional<ReportNote> note;  // none: the profile is kept
};

// One check for every output: a profile Little CMS cannot use, or one past
// the size kept, is embedded by none and named in the same note by all; a
// usable one goes into JPG, PNG and TIF byte for byte.
TEST_F(BrokenProfile, SameCheckAndNoteForEveryOutput) {
  Bytes padded = SrgbProfile();
  padded.resize(kMaxProfileBytes + 1);
  const std::vector<ProfileCase> cases = {
      {"usable", SrgbProfile(), std::nullopt},
      {"tag past its end", TagPastItsEnd(), ReportNote{NoteKind::ProfileIgnored, 0}},
      {"past the size kept", padded, ReportNote{NoteKind::ProfileTooLarge, 5}},
  };
  for (const ProfileCase& c : cases) {
    const std::string source = dir.File("profiled.jpg");
    test::WriteFile(source, JpegWithProfile(dir, c.icc));
    for (const std::string format : {"bmp", "jpg", "png", "tif"}) {
      SCOPED_TRACE(c.name + (" -> " + format));
      const std::string target = dir.File("out." + format);
      ASSERT_EQ(ConvertTo(format, source, target), Converted);
      const ConversionReport report = TakeReport();
      ASSERT_EQ(report.notes.size(), c.note ? 1u : 0u);
      if (c.note) {
        EXPECT_EQ(report.notes[0].kind, c.note->kind);
        EXPECT_EQ(report.notes[0].count, c.note->count);
      }
      if (format == "bmp") continue;
      Image written;
      ASSERT_EQ(LoadImageFile(target.c_str(), written), Converted);
      EXPECT_EQ(written.Metadata().icc, c.note ? Bytes{} : c.icc);
    }
  }
}

}  // namespace
}  // namespace pixmill
