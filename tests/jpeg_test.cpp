/*
 * Exercises JpegCodec, LoadImageFile and ConvertToJpeg against files that are built and checked
 * with libjpeg directly. Encode and its variants produce fixture bytes, helper functions then
 * damage or extend them, and each test writes the result into the scratch directory of ScratchTest
 * before handing over the path. On the way back, Decode gives the reference: decoded pictures must
 * match it byte for byte, and written files are decoded with it and compared with the source
 * colours. Besides return values, many tests count the remaining pixel store files, so that a
 * failed or finished operation is also shown to have released its storage.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>  // after <cstdio>

#include "codecs/jpeg.h"
#include "codecs/pcd.h"
#include "codecs/loader.h"
#include "engine/report.h"
#include "file_size_limit.h"
#include "support/test_support.h"

namespace pixmill {
namespace {

using test::Bytes;
using test::ScratchTest;
using JpegFile = ScratchTest;

// ---- Fixtures made with libjpeg directly, independent of JpegCodec ---------

// Smooth for the small sizes the tests use, so that lossy coding stays
// within a few levels of the source.
std::uint8_t Sample(int x, int y, int component) {
  // The casts wrap modulo 256, so the gradients are smooth only for small pictures. At 64 × 48,
  // component 0 peaks at 40 + 126 + 47 = 213 and component 1 falls to 200 - 94 = 106. The 1000 ×
  // 1000 fixture does wrap, but the test using it never compares colours.
  switch (component) {
    case 0:
      return static_cast<std::uint8_t>(40 + 2 * x + y);
    case 1:
      return static_cast<std::uint8_t>(200 - 2 * y);
    case 2:
      return static_cast<std::uint8_t>(90 + x + y);
    default:
      return static_cast<std::uint8_t>(x + y);
  }
}

// Settings for Encode; the defaults give a three-component baseline file from RGB samples.
// `components` has to agree with `input`, since libjpeg raises an error when the sample count does
// not fit the colour space.
struct Encoding {
  int components = 3;
  J_COLOR_SPACE input = JCS_RGB;
  J_COLOR_SPACE stored = JCS_UNKNOWN;  // unknown: the library's choice for the input
  bool progressive = false;
  int quality = 90;
  bool adobeMarker = true;  // libjpeg writes one for CMYK and YCCK unless told not to
};

// Compresses the Sample gradients into memory. The standard error manager exits the process on a
// fatal error, so an impossible combination of settings ends the test program instead of failing a
// single test.
Bytes Encode(int width, int height, const Encoding& e = {}) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  // A null buffer with size 0 makes jpeg_mem_dest allocate and grow the buffer itself. Both
  // variables get their final values only in jpeg_finish_compress, and the buffer then belongs to
  // the caller.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = e.components;
  c.in_color_space = e.input;
  // Needs the input colour space set beforehand and overwrites the other parameters, so every
  // override has to come after it.
  jpeg_set_defaults(&c);
  // jpeg_set_colorspace also decides whether the Adobe marker is written, so the marker flag has
  // to be cleared after this call or the clearing would be lost.
  if (e.stored != JCS_UNKNOWN) jpeg_set_colorspace(&c, e.stored);
  if (!e.adobeMarker) c.write_Adobe_marker = FALSE;
  jpeg_set_quality(&c, e.quality, TRUE);
  // The scan script depends on the number of components and the stored colour space, so it is
  // built once both are settled.
  if (e.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width * e.components));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      for (int k = 0; k < e.components; ++k)
        row[static_cast<std::size_t>(x * e.components + k)] = Sample(x, y, k);
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // Copies the bytes out before the buffer allocated by libjpeg is freed.
  Bytes file(buffer, buffer + size);
  std::free(buffer);
  return file;
}

Bytes EncodeGray(int width, int height, bool progressive = false) {
  Encoding e;
  e.components = 1;
  e.input = JCS_GRAYSCALE;
  e.progressive = progressive;
  return Encode(width, height, e);
}

// Result of Decode: the picture plus the header facts the writing tests look at. `pixels` holds
// the rows top to bottom without padding, `components` bytes per pixel.
struct Decoded {
  int width = 0, height = 0, components = 0;
  bool progressive = false;
  bool jfif = false;
  int jfifMajor = 0, jfifMinor = 0, densityUnit = -1, xDensity = 0, yDensity = 0;
  Bytes pixels;
};

// Decodes with the library's default output: one component for gray files, RGB for ordinary colour
// files, and CMYK for both CMYK and YCCK. Warnings are silenced, but a fatal error still exits the
// process, so callers pass only files that libjpeg can get through.
Decoded Decode(const Bytes& file) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  err.output_message = [](j_common_ptr) {};  // damaged fixtures warn
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&d, TRUE);
  jpeg_start_decompress(&d);
  Decoded out;
  out.width = static_cast<int>(d.output_width);
  out.height = static_cast<int>(d.output_height);
  out.components = d.out_color_components;
  out.progressive = d.progressive_mode;
  out.jfif = d.saw_JFIF_marker;
  out.jfifMajor = d.JFIF_major_version;
  out.jfifMinor = d.JFIF_minor_version;
  out.densityUnit = d.density_unit;
  out.xDensity = d.X_density;
  out.yDensity = d.Y_density;
  // Computed after jpeg_start_decompress, which settles the output size. Rows are packed tightly,
  // and the byte comparisons with Image::Pixels() rely on that.
  const std::size_t stride = static_cast<std::size_t>(out.width * out.components);
  out.pixels.resize(stride * static_cast<std::size_t>(out.height));
  // output_scanline advances inside jpeg_read_scanlines, so it both selects the destination row
  // and ends the loop.
  while (d.output_scanline < d.output_height) {
    JSAMPROW p = out.pixels.data() + stride * d.output_scanline;
    jpeg_read_scanlines(&d, &p, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return out;
}

// Offset of the first segment with the given marker, or 0.
std::size_t FindSegment(const Bytes& file, std::uint8_t marker) {
  // Starts after the two-byte start marker and hops from segment to segment. The stored length
  // counts its own two bytes but not the marker, so a segment at 2 with length 16 leads to 2 + 2 +
  // 16 = 20. The walk gives up where no 0xFF stands, normally at the coded data after the first
  // scan header, so later scans are not found. Because it starts at 2, a result of 0 cannot be a
  // real position.
  for (std::size_t at = 2; at + 4 <= file.size();) {
    if (file[at] != 0xFF) return 0;
    if (file[at + 1] == marker) return at;
    at += 2 + static_cast<std::size_t>(file[at + 2] << 8 | file[at + 3]);
  }
  return 0;
}

// Rewrites the frame size in the SOF header, leaving the coded data for the
// original small picture: a tiny file that claims a huge one.
Bytes WithFrameSize(Bytes file, std::uint16_t width, std::uint16_t height) {
  // 0xC0 is the baseline frame header and 0xC2 the progressive one, so fixtures of both kinds
  // work.
  std::size_t sof = FindSegment(file, 0xC0);
  if (!sof) sof = FindSegment(file, 0xC2);
  EXPECT_NE(sof, 0u) << "fixture has no frame header";
  // Marker, length and the precision byte fill the first five bytes; then come height and width,
  // high byte first and height before width. A value of 65500 is stored as 0xFF 0xDC.
  file[sof + 5] = static_cast<std::uint8_t>(height >> 8);
  file[sof + 6] = static_cast<std::uint8_t>(height);
  file[sof + 7] = static_cast<std::uint8_t>(width >> 8);
  file[sof + 8] = static_cast<std::uint8_t>(width);
  return file;
}

// Repeats the last scan of a progressive file until it has `scans` more.
Bytes WithRepeatedLastScan(const Bytes& file, int scans) {
  std::size_t last = 0;
  // Searches byte by byte because FindSegment does not get past the first scan. A 0xFF inside
  // coded data is followed by 0, so it cannot pass for a scan marker; the last match wins.
  for (std::size_t i = 2; i + 1 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] == 0xDA) last = i;
  const Bytes scan(file.begin() + static_cast<std::ptrdiff_t>(last), file.end() - 2);  // less EOI
  // The end marker is left off here and put back after the copies, so the repeated scans lie
  // inside the picture and the file still ends properly.
  Bytes out(file.begin(), file.end() - 2);
  for (int i = 0; i < scans; ++i) out.insert(out.end(), scan.begin(), scan.end());
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

// ---- Reading -------------------------------------------------------------

struct ReadCase {
  // The case name doubles as the test name suffix, so it has to be a valid identifier part. `make`
  // is a plain function pointer, which means the lambdas that build the fixtures cannot capture
  // anything. `depth` is the expected bits per pixel.
  const char* name;
  Bytes (*make)();
  std::uint32_t depth;
};

class JpegRead : public ScratchTest, public ::testing::WithParamInterface<ReadCase> {};

// Our decode must be the library's own decode, pixel for pixel.
TEST_P(JpegRead, MatchesTheLibrarysDecode) {
  const ReadCase& c = GetParam();
  const Bytes file = c.make();
  const std::string path = dir.File("in.jpg");
  test::WriteFile(path, file);
  Image image;
  JpegCodec codec;
  // OpenRead ties the codec to the image, and ReadImage then fills that image. The second
  // ReadImage must return 0 because the first one has ended the session.
  ASSERT_EQ(codec.OpenRead(SourceFile(path), &image), 1);
  ASSERT_EQ(codec.ReadImage(), 1);
  EXPECT_EQ(codec.ReadImage(), 0) << "ReadImage closes the codec";

  const Decoded expected = Decode(file);
  ASSERT_EQ(image.Width(), expected.width);
  ASSERT_EQ(image.Height(), expected.height);
  EXPECT_EQ(image.Depth(), c.depth);
  EXPECT_EQ(image.ColorCount(), 0);
  EXPECT_EQ(image.PaletteCount(), 0u);
  // Equal sizes show that image rows carry no padding. The odd widths make this count: a gray row
  // of 37 bytes would grow to 40 if rows were aligned to four bytes.
  ASSERT_EQ(image.PixelBytes(), expected.pixels.size());
  EXPECT_EQ(std::memcmp(image.Pixels(), expected.pixels.data(), expected.pixels.size()), 0);
  EXPECT_EQ(dir.StoreFiles().size(), 1u) << "only the image's own pixel store remains";
}

// Covers gray and colour, baseline and progressive, a file whose components are stored as RGB, the
// smallest picture, and data after the end marker.
INSTANTIATE_TEST_SUITE_P(Kinds, JpegRead,
                         ::testing::Values(ReadCase{"Gray", [] { return EncodeGray(37, 21); }, 8},
                                           ReadCase{"GrayProgressive",
                                                    [] { return EncodeGray(37, 21, true); }, 8},
                                           ReadCase{"Colour", [] { return Encode(53, 29); }, 24},
                                           ReadCase{"ColourProgressive",
                                                    [] {
                                                      Encoding e;
                                                      e.progressive = true;
                                                      return Encode(53, 29, e);
                                                    },
                                                    24},
                                           ReadCase{"ColourStoredAsRgb",
                                                    [] {
                                                      Encoding e;
                                                      e.stored = JCS_RGB;
                                                      return Encode(20, 12, e);
                                                    },
                                                    24},
                                           ReadCase{"OnePixel", [] { return Encode(1, 1); }, 24},
                                           ReadCase{"TrailingBytesAfterEnd",
                                                    [] {
                                                      Bytes f = Encode(16, 16);
                                                      // These bytes follow the end marker, so they must
                                                      // neither disturb the decode nor get the file
                                                      // refused.
                                                      f.insert(f.end(), 3000, 0x5A);
                                                      return f;
                                                    },
                                                    24}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- CMYK and YCCK ----------------------------------------------------------

Bytes Cmyk(J_COLOR_SPACE stored, bool adobeMarker = true, int width = 24, int height = 16) {
  // Four-component input whose stored form is chosen by the caller: JCS_CMYK keeps the samples,
  // while JCS_YCCK has libjpeg transform the first three.
  Encoding e;
  e.components = 4;
  e.input = JCS_CMYK;
  e.stored = stored;
  e.adobeMarker = adobeMarker;
  return Encode(width, height, e);
}

// The RGB of one CMYK pixel as the library decodes it. With an Adobe
// marker each ink is stored inverted (255: no ink), else as it is.
Bytes RgbOfCmyk(const std::uint8_t* cmyk, bool inverted) {
  // `clear` is the light an ink lets through, from 0 to 255, and the black channel scales each of
  // the other three. With inverted storage, 255, 128, 0 and black 128 give 255 * 128 / 255 = 128,
  // then 128 * 128 / 255 = 64.25, rounded to 64, then 0.
  auto clear = [&](int i) { return inverted ? cmyk[i] : 255 - cmyk[i]; };
  Bytes rgb;
  for (int i = 0; i < 3; ++i)
    rgb.push_back(static_cast<std::uint8_t>(std::lround(clear(i) * clear(3) / 255.0)));
  return rgb;
}

struct CmykCase {
  const char* name;
  J_COLOR_SPACE stored;
  bool adobeMarker;
};

// GoogleTest finds this function by argument lookup when it prints the parameter; without it the
// struct would appear as raw bytes.
void PrintTo(const CmykCase& c, std::ostream* os) { *os << c.name; }

class JpegCmykRead : public ScratchTest, public ::testing::WithParamInterface<CmykCase> {};

// The library's CMYK decode, each pixel turned into RGB, becomes a 24-bit
// picture.
TEST_P(JpegCmykRead, BecomesRgb) {
  const CmykCase& c = GetParam();
  const Bytes file = Cmyk(c.stored, c.adobeMarker);
  const std::string path = dir.File("cmyk.jpg");
  test::WriteFile(path, file);
  const Decoded cmyk = Decode(file);
  ASSERT_EQ(cmyk.components, 4);
  Image image;
  // Goes through the loader instead of JpegCodec, so choosing the reader is tested along with the
  // colour conversion.
  ASSERT_EQ(LoadImageFile(path.c_str(), image), Converted);
  ASSERT_EQ(image.Width(), cmyk.width);
  ASSERT_EQ(image.Height(), cmyk.height);
  ASSERT_EQ(image.Depth(), 24u);
  for (int y = 0; y < cmyk.height; ++y)
    for (int x = 0; x < cmyk.width; ++x) {
      // Pixel index into the reference, where each pixel takes four bytes; the image row takes
      // three. The comparison is exact, so the conversion under test has to round the way
      // RgbOfCmyk does.
      const std::size_t at = static_cast<std::size_t>(y * cmyk.width + x);
      ASSERT_EQ(Bytes(image.Row(y) + 3 * x, image.Row(y) + 3 * x + 3),
                RgbOfCmyk(&cmyk.pixels[4 * at], c.adobeMarker))
          << "pixel " << x << "," << y;
    }
  EXPECT_EQ(dir.StoreFiles().size(), 1u) << "only the image's own pixel store remains";
}

// There is no YCCK case without the Adobe marker: libjpeg recognises YCCK by that marker and takes
// an unmarked four-component file as plain CMYK.
INSTANTIATE_TEST_SUITE_P(Kinds, JpegCmykRead,
                         ::testing::Values(CmykCase{"AdobeCmyk", JCS_CMYK, true},
                                           CmykCase{"AdobeYcck", JCS_YCCK, true},
                                           CmykCase{"CmykWithoutAdobeMarker", JCS_CMYK, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Inks at their ends: no ink is white, full black ink is black, whichever
// way the file stores them.
TEST_F(JpegFile, JpegCmykEndsAreWhiteAndBlack) {
  for (const bool adobe : {true, false}) {
    SCOPED_TRACE(adobe ? "Adobe" : "plain");
    // libjpeg stores CMYK samples as given and does not invert them for the marker, so the fixture
    // itself has to supply values in the convention that the marker announces.
    const std::uint8_t none = adobe ? 255 : 0, full = adobe ? 0 : 255;
    // 16 × 8: the left half without ink, the right with black ink only.
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = 16;
    c.image_height = 8;
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    c.write_Adobe_marker = adobe ? TRUE : FALSE;
    // Quality 100 keeps rounding small. The change at x = 8 falls on the edge of an 8 × 8 block,
    // so each block is flat and no ringing crosses from one half to the other.
    jpeg_set_quality(&c, 100, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<std::uint8_t> row(16 * 4, none);
    // Component 3 is black. The first three inks stay at `none`, so the right half turns black
    // through this channel alone.
    for (int x = 8; x < 16; ++x) row[4 * x + 3] = full;
    for (int y = 0; y < 8; ++y) {
      JSAMPROW p = row.data();
      jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    const std::string path = dir.File("ends.jpg");
    test::WriteFile(path, Bytes(buffer, buffer + size));
    std::free(buffer);
    Image image;
    ASSERT_EQ(LoadImageFile(path.c_str(), image), Converted);
    // Columns 2 and 13 lie well inside the two halves. One level of tolerance allows for lossy
    // coding.
    for (int i = 0; i < 3; ++i) {
      EXPECT_GE(image.Row(4)[3 * 2 + i], 254) << "no ink";
      EXPECT_LE(image.Row(4)[3 * 13 + i], 1) << "black ink";
    }
  }
}

struct RefuseCase {
  const char* name;
  Bytes (*make)();
};

// Each case is a file that OpenRead itself must turn down, before any image is created or pixel
// store made.
class JpegRefuse : public ScratchTest, public ::testing::WithParamInterface<RefuseCase> {};

TEST_P(JpegRefuse, OpenReadSaysNo) {
  const std::string path = dir.File("in.jpg");
  test::WriteFile(path, GetParam().make());
  Image image;
  JpegCodec codec;
  // The zero width and the empty store list checked below show that refusal leaves no trace, even
  // for headers that claim enormous pictures.
  EXPECT_EQ(codec.OpenRead(SourceFile(path), &image), 0);
  EXPECT_EQ(codec.ReadImage(), 0) << "a refused codec is closed";
  EXPECT_EQ(image.Width(), 0);
  EXPECT_TRUE(dir.StoreFiles().empty());
}

// Ranges from files that are no JPEG at all to well-formed headers with impossible claims. At
// 65500 × 65500, gray needs 4,290,250,000 bytes, just under 4 GiB, and colour three times that.
// The 14000 × 14000 progressive file needs 196,000,000 bytes as a picture but about 392,000,000
// for two-byte coefficients. The last case has a small picture, but makes the decoder work through
// 600 additional scans.
INSTANTIATE_TEST_SUITE_P(
    Files, JpegRefuse,
    ::testing::Values(
        RefuseCase{"Empty", [] { return Bytes{}; }},
        RefuseCase{"OneByte", [] { return Bytes{0xFF}; }},
        RefuseCase{"StartMarkerOnly",
                   [] {
                     return Bytes{0xFF, 0xD8};
                   }},
        RefuseCase{"StartThenEnd",
                   [] {
                     return Bytes{0xFF, 0xD8, 0xFF, 0xD9};
                   }},
        RefuseCase{"StartThenText",
                   [] {
                     Bytes f{0xFF, 0xD8};
                     const std::string text = "not a JPEG at all, just text after the marker";
                     f.insert(f.end(), text.begin(), text.end());
                     return f;
                   }},
        RefuseCase{"Bitmap", [] { return test::MakeBmp(8, 8); }},
        RefuseCase{"CutInHeader",
                   [] {
                     Bytes f = Encode(16, 16);
                     // Keeps the frame header up to the first byte of the height, so the segment
                     // promises more than the file holds.
                     f.resize(FindSegment(f, 0xC0) + 6);
                     return f;
                   }},
        RefuseCase{"ZeroHeight", [] { return WithFrameSize(Encode(16, 16), 16, 0); }},
        // Tiny files claiming huge pictures: no Image of that size exists...
        RefuseCase{"HugeColour", [] { return WithFrameSize(Encode(16, 16), 65500, 65500); }},
        // ...or one could, but a few hundred bytes cannot describe it...
        RefuseCase{"HugeGray", [] { return WithFrameSize(EncodeGray(16, 16), 65500, 65500); }},
        // ...or the picture would pass, but libjpeg's coefficient buffer for
        // a progressive file (twice the picture) must not be set up.
        RefuseCase{"ProgressiveCoefficientsTooLarge",
                   [] { return WithFrameSize(EncodeGray(16, 16, true), 14000, 14000); }},
        RefuseCase{"EndlessScans",
                   [] { return WithRepeatedLastScan(EncodeGray(16, 16, true), 600); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Cut halfway through the coded data of the scan that starts at the
// `scan`-th start-of-scan marker (a cut inside a later scan header is a
// real error, not a premature end).
Bytes CutHalfwayThroughScan(Bytes f, int scan = 1) {
  // FindSegment gives the first scan; later ones are counted by raw search. The index moves on
  // before each test, so the marker already found is not counted twice.
  std::size_t start = FindSegment(f, 0xDA);
  // Coded data holds no 0xFF 0xDA (a 0xFF there is followed by 0).
  for (int seen = 1; seen < scan && start + 1 < f.size();)
    if (f[++start] == 0xFF && start + 1 < f.size() && f[start + 1] == 0xDA) ++seen;
  // Looks for the end of this scan's data. A 0xFF followed by 0 is data, and restart markers 0xD0
  // to 0xD7 belong to the scan, which the mask catches: 0xD5 & 0xF8 is 0xD0, while 0xD9 & 0xF8 is
  // 0xD8 and stops the search.
  std::size_t end = start + 2;
  while (end + 1 < f.size() && !(f[end] == 0xFF && f[end + 1] != 0 && (f[end + 1] & 0xF8) != 0xD0))
    ++end;
  // The half is measured from the scan marker: a scan from 600 to 1000 leaves a file of 800 bytes.
  // Everything after it, the end marker included, is gone.
  f.resize(start + (end - start) / 2);
  return f;
}

Bytes WithoutEndMarker(Bytes f) {
  // Confirms that the last two bytes really are the end marker, so that no picture data is removed
  // by mistake.
  EXPECT_EQ(f[f.size() - 2], 0xFF);
  EXPECT_EQ(f[f.size() - 1], 0xD9);
  f.resize(f.size() - 2);
  return f;
}

// Damaged files that keep their header and end are completed by the
// library rather than refused.
TEST_F(JpegFile, JpegDamagedDataIsCompletedNotFatal) {
  struct Case {
    const char* name;
    Bytes file;
  };
  Bytes flipped = Encode(64, 48);
  // A three-component scan header takes 14 bytes with its marker, so an offset of 20 lands in the
  // coded data and leaves the header intact.
  const std::size_t data = FindSegment(flipped, 0xDA) + 20;
  // Changes one byte in every 37 and stops 40 bytes before the end, which keeps the end marker.
  // The damage is fixed, so each run sees the same file.
  for (std::size_t i = data; i < flipped.size() - 40; i += 37) flipped[i] ^= 0x55;
  const Case cases[] = {{"FlippedBits", flipped},
                        {"TinyClaimingModerateSize", WithFrameSize(Encode(16, 16), 3000, 2000)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(std::string(c.name) + ".jpg");
    test::WriteFile(path, c.file);
    Image image;
    JpegCodec codec;
    // Started before opening, so that notes from both opening and reading are in the report taken
    // below.
    BeginReport();
    ASSERT_EQ(codec.OpenRead(SourceFile(path), &image), 1);
    EXPECT_EQ(codec.ReadImage(), 1);
    EXPECT_EQ(image.Width(), Decode(c.file).width);
    EXPECT_TRUE(ReportsDamagedSource(TakeReport())) << "the filler is said";
  }
}

// A file whose coded data ends before its last row would come out with its
// lower part gray: unreadable, like a BMP cut short. One that holds every
// row and lacks only its end marker, as some cameras write them, reads as
// the whole file does.
TEST_F(JpegFile, JpegCutShortIsUnreadableButAMissingEndMarkerIsNot) {
  const Bytes baseline = Encode(64, 48), progressive = EncodeGray(64, 48, true);
  Encoding colourProgressive;
  colourProgressive.progressive = true;
  // In a progressive file the first scan already covers the whole area coarsely. A cut in a later
  // scan therefore loses detail rather than rows, and is still expected to make the file
  // unreadable.
  const Bytes progressiveColour = Encode(64, 48, colourProgressive);
  const struct {
    const char* name;
    Bytes file;
    // Points at the uncut file, whose decode is the reference for the version without an end
    // marker. The pointed-to fixtures are locals declared before the table, so they outlive it.
    const Bytes* whole;  // nullptr: unreadable
  } cases[] = {
      {"BaselineCutMidScan", CutHalfwayThroughScan(baseline), nullptr},
      {"ProgressiveCutInItsFirstScan", CutHalfwayThroughScan(progressive), nullptr},
      {"ProgressiveCutInALaterScan", CutHalfwayThroughScan(progressiveColour, 4), nullptr},
      {"BaselineWithoutEndMarker", WithoutEndMarker(baseline), &baseline},
      {"ProgressiveWithoutEndMarker", WithoutEndMarker(progressive), &progressive},
      {"ProgressiveColourWithoutEndMarker", WithoutEndMarker(progressiveColour), &progressiveColour},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(std::string(c.name) + ".jpg");
    test::WriteFile(path, c.file);
    Image image;
    if (!c.whole) {
      EXPECT_EQ(LoadImageFile(path.c_str(), image), SourceUnreadable);
      continue;
    }
    BeginReport();
    // The report must stay empty here, which separates a missing end marker from the damaged files
    // of the test above, where a note is required.
    ASSERT_EQ(LoadImageFile(path.c_str(), image), Converted);
    EXPECT_TRUE(TakeReport().notes.empty()) << "every row is there: nothing is damaged";
    const Decoded whole = Decode(*c.whole);
    ASSERT_EQ(image.Width(), whole.width);
    EXPECT_EQ(Bytes(image.Pixels(), image.Pixels() + image.PixelBytes()), whole.pixels);
  }
  // Each image is destroyed at the end of its round, so a store file found here would have been
  // left behind by the loader.
  EXPECT_TRUE(dir.StoreFiles().empty());
}

TEST_F(JpegFile, JpegCmykCutShortIsUnreadable) {
  // Repeats the cut-short rule for four-component files, which need a conversion to RGB after
  // decoding. At 64 × 48, half of the scan is far from reaching the last row.
  for (const J_COLOR_SPACE stored : {JCS_CMYK, JCS_YCCK}) {
    const std::string path = dir.File("cut.jpg");
    test::WriteFile(path, CutHalfwayThroughScan(Cmyk(stored, true, 64, 48)));
    Image image;
    EXPECT_EQ(LoadImageFile(path.c_str(), image), SourceUnreadable) << stored;
  }
  EXPECT_TRUE(dir.StoreFiles().empty());
}

// Bytes at 0x800 that the Photo CD reader takes as its signature; placed in
// a comment segment, they leave a JPEG valid.
Bytes WithPhotoCdSignature(const Bytes& jpeg) {
  constexpr std::size_t kSignatureAt = 0x800;
  // Payload length of the comment segment. Start marker, comment marker and length field take 6
  // bytes, so the payload runs from 6 to 0x800 + 16 = 2064, which makes 2058 bytes. The stored
  // length adds its own two bytes: 2060, written as 0x08 0x0C.
  const std::size_t payload = kSignatureAt + 16 - 6;
  Bytes out{0xFF,
            0xD8,
            0xFF,
            0xFE,
            static_cast<std::uint8_t>((payload + 2) >> 8),
            static_cast<std::uint8_t>(payload + 2)};
  out.resize(6 + payload, ' ');
  std::memcpy(&out[kSignatureAt], "PCD_IPI", 7);
  // Skips the JPEG's own start marker, since the output already begins with one.
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  // The padding comes after the JPEG's end marker, where the JPEG reader ignores it. A file
  // already above 1 MiB keeps its size.
  out.resize(std::max<std::size_t>(out.size(), 1u << 20), 0x80);  // Photo CD wants 1 MiB
  return out;
}

TEST_F(JpegFile, JpegLoaderGoesOnAfterAStartMarkerWithoutJpeg) {
  // Begins like a JPEG but has no segment after the start marker. OpenRead refuses it, and a
  // refusal at that stage must let the loader try its other readers.
  Bytes file(1u << 20, 0x80);
  file[0] = 0xFF;
  file[1] = 0xD8;
  std::memcpy(&file[0x800], "PCD_IPI", 7);
  const std::string path = dir.File("start-marker-then-photo-cd.pcd");
  test::WriteFile(path, file);
  JpegCodec codec;
  Image refused;
  EXPECT_EQ(codec.OpenRead(SourceFile(path), &refused), 0);
  Image image;
  ASSERT_EQ(LoadImageFile(path.c_str(), image), Converted);
  EXPECT_EQ(image.Width(), 768) << "decoded by the Photo CD reader";
}

// A file the JPEG reader accepted but could not decode ends its loading,
// though the Photo CD reader (last in the chain) reads the same file.
TEST_F(JpegFile, JpegAcceptedButUndecodableStopsTheLoader) {
  PIXMILL_SKIP_ON_WINDOWS("no file size limit to make a pixel store fail");
  const std::string path = dir.File("jpeg-and-photo-cd.jpg");
  // Written before the size limit takes effect, so the limit does not touch the fixture itself.
  test::WriteFile(path, WithPhotoCdSignature(Encode(1000, 1000)));
  // Room for the 768 × 512 Photo CD picture and its scratch rows, not for
  // the 3 MB JPEG picture: its pixel store cannot be made.
  test::FileSizeLimit limit(2'000'000);
  // Without a working limit the JPEG would simply load and the test would show nothing about
  // failures, so it stops here.
  ASSERT_TRUE(limit.Active());

  Image image;
  EXPECT_EQ(LoadImageFile(path.c_str(), image), SourceUnreadable);
  EXPECT_TRUE(dir.StoreFiles().empty());

  // Control run under the same limit: the Photo CD picture takes 768 * 512 * 3 = 1,179,648 bytes
  // and fits. This shows that the loader stopped because the JPEG reader had accepted the file,
  // not because no reader could handle it.
  Image control;
  PcdReader photoCd;
  ASSERT_EQ(photoCd.OpenRead(SourceFile(path), &control, 2), 1);
  EXPECT_EQ(photoCd.ReadImage(), 1) << "a later reader could have read the file";
}

TEST_F(JpegFile, JpegCodecIsReusableAfterClose) {
  const std::string gray = dir.File("gray.jpg"), colour = dir.File("colour.jpg");
  test::WriteFile(gray, EncodeGray(9, 9));
  test::WriteFile(colour, Encode(7, 5));
  JpegCodec codec;
  Image a, b;
  ASSERT_EQ(codec.OpenRead(SourceFile(gray), &a), 1);
  // Closing between OpenRead and ReadImage drops the pending file, so the read that follows has
  // nothing to work on.
  EXPECT_EQ(codec.Close(), 1);
  EXPECT_EQ(codec.ReadImage(), 0);
  ASSERT_EQ(codec.OpenRead(SourceFile(gray), &a), 1);
  // Opens again without reading or closing first. ReadImage must then fill `b`, the image of the
  // latest open, and leave `a` without a size.
  ASSERT_EQ(codec.OpenRead(SourceFile(colour), &b), 1) << "a second open drops the first";
  ASSERT_EQ(codec.ReadImage(), 1);
  EXPECT_EQ(b.Depth(), 24u);
  EXPECT_EQ(a.Width(), 0);
  // The same codec object also writes after a read and reads its own output back, so no state from
  // one direction may leak into the other.
  EXPECT_EQ(codec.WriteJpeg(dir.File("out.jpg"), &b, 75, 1, false, 0), 1);
  ASSERT_EQ(codec.OpenRead(SourceFile(dir.File("out.jpg")), &a), 1);
  EXPECT_EQ(codec.ReadImage(), 1);
  EXPECT_EQ(a.Width(), 7);
}

// ---- Writing -------------------------------------------------------------

enum class Source { Rgb24, Gray8, Palette8, Rgb16 };

// The source image, and the colour each pixel must come back as (within
// lossy coding error).
Rgb SourceColour(Source kind, int x, int y) {
  // MakeSource builds images from these colours and MaxError compares against them, so the two
  // sides agree as long as both follow this function. For the palette source, index 100 gives 100,
  // 155, 110.
  switch (kind) {
    case Source::Rgb24:
      return {Sample(x, y, 0), Sample(x, y, 1), Sample(x, y, 2)};
    case Source::Gray8:
      return {Sample(x, y, 0), Sample(x, y, 0), Sample(x, y, 0)};
    case Source::Palette8: {
      const int i = (x + y) & 0xFF;
      return {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
              static_cast<std::uint8_t>(60 + i / 2)};
    }
    case Source::Rgb16:
      // x / 2 fills bits 11 to 15, y / 2 bits 6 to 10, and bit 5 is set throughout. In the 48 × 40
      // test picture the values reach 23 and 19, within the 31 that five bits hold.
      return Unpack16(static_cast<std::uint16_t>((x / 2) << 11 | (y / 2) << 6 | 0x20));
  }
  // None of the four enumerators gets here; the return covers the path after the switch.
  return {};
}

// Returns void because the ASSERT macros require it. A failed assertion leaves only this function,
// not the calling test.
void MakeSource(Image& image, Source kind, int width, int height) {
  switch (kind) {
    case Source::Rgb24:
      test::Make24(image, width, height, [kind](int x, int y) { return SourceColour(kind, x, y); });
      return;
    case Source::Gray8:
      // Eight bits with zero palette entries is the gray form, the same one the reading tests
      // expect from a gray JPEG.
      ASSERT_EQ(image.Create(width, height, 8, 0), 1);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.Row(y)[x] = Sample(x, y, 0);
      return;
    case Source::Palette8:
      ASSERT_EQ(image.Create(width, height, 8, 256), 1);
      for (int i = 0; i < 256; ++i) {
        // With y = 0 the colour depends on i alone, so entry i holds exactly the colour that
        // SourceColour gives for pixels where (x + y) & 0xFF equals i.
        const Rgb c = SourceColour(kind, i, 0);
        image.Palette()[i] = {c.r, c.g, c.b, 0};
      }
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.Row(y)[x] = static_cast<std::uint8_t>((x + y) & 0xFF);
      return;
    case Source::Rgb16:
      ASSERT_EQ(image.Create(width, height, 16, 0), 1);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          // Must stay the same formula as in SourceColour, or the expected colours no longer
          // describe this image. The word is stored low byte first.
          const auto word = static_cast<std::uint16_t>((x / 2) << 11 | (y / 2) << 6 | 0x20);
          image.Row(y)[2 * x] = static_cast<std::uint8_t>(word);
          image.Row(y)[2 * x + 1] = static_cast<std::uint8_t>(word >> 8);
        }
      return;
  }
}

// Largest difference between the decoded file and the expected colours (or
// their gray levels for a one-component file).
int MaxError(const Decoded& d, Source kind) {
  // Handles one or three components. A gray file has a single value per pixel, which is held
  // against the GrayLevel of the source colour, whatever form the source had.
  int worst = 0;
  for (int y = 0; y < d.height; ++y)
    for (int x = 0; x < d.width; ++x) {
      const Rgb c = SourceColour(kind, x, y);
      const std::uint8_t* p = &d.pixels[static_cast<std::size_t>((y * d.width + x) * d.components)];
      const int expected[3] = {c.r, c.g, c.b};
      for (int k = 0; k < d.components; ++k) {
        const int want = d.components == 1 ? GrayLevel(c.r, c.g, c.b) : expected[k];
        worst = std::max(worst, std::abs(p[k] - want));
      }
    }
  return worst;
}

// `colour` is the value passed to WriteJpeg, and `components` is what the file must then contain.
struct WriteCase {
  const char* name;
  Source source;
  int colour;
  int components;
};

class JpegWrite : public ScratchTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(JpegWrite, WritesTheRequestedComponents) {
  const WriteCase& c = GetParam();
  Image image;
  MakeSource(image, c.source, 48, 40);
  const std::string path = dir.File("out.jpg");
  JpegCodec codec;
  // Quality 100 keeps the coding error low, so the bound of 6 levels below is aimed at wrong
  // conversions such as swapped channels or ignored palettes.
  ASSERT_EQ(codec.WriteJpeg(path, &image, 100, c.colour, false, 0), 1);
  const Decoded d = Decode(test::ReadFile(path));
  EXPECT_EQ(d.components, c.components);
  EXPECT_EQ(d.width, 48);
  EXPECT_EQ(d.height, 40);
  EXPECT_LE(MaxError(d, c.source), 6);
  EXPECT_EQ(dir.StoreFiles().size(), 1u) << "the converted copy is released";
}

// The palette cases would expose indices used as gray levels: index 0 stands for the colour 0,
// 255, 60, whose gray level is far from 0. The last case shows that a value of 2 asks for gray,
// just like 0.
INSTANTIATE_TEST_SUITE_P(Conversions, JpegWrite,
                         ::testing::Values(WriteCase{"ColourFromColour", Source::Rgb24, 1, 3},
                                           WriteCase{"GrayFromColour", Source::Rgb24, 0, 1},
                                           WriteCase{"ColourFromGray", Source::Gray8, 1, 3},
                                           WriteCase{"GrayFromGray", Source::Gray8, 0, 1},
                                           WriteCase{"GrayFromPaletteThroughItsColours",
                                                     Source::Palette8, 0, 1},
                                           WriteCase{"ColourFromPalette", Source::Palette8, 1, 3},
                                           WriteCase{"ColourFromSixteenBit", Source::Rgb16, 1, 3},
                                           WriteCase{"ColourTwoMeansGray", Source::Rgb24, 2, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(JpegFile, JpegWriteMakesABaselineJfifFile) {
  Image image;
  test::Make24(image, 33, 17);
  const std::string path = dir.File("out.jpg");
  JpegCodec codec;
  // Optimized coding is switched on here, and the frame must still be baseline.
  ASSERT_EQ(codec.WriteJpeg(path, &image, 75, 1, true, 0), 1);
  const Bytes file = test::ReadFile(path);
  EXPECT_NE(FindSegment(file, 0xC0), 0u) << "baseline frame";
  EXPECT_NE(FindSegment(file, 0xDB), 0u) << "tables written";
  const Decoded d = Decode(file);
  EXPECT_FALSE(d.progressive);
  EXPECT_TRUE(d.jfif);
  // Folds the version into one number: 1 * 100 + 1 = 101 stands for JFIF 1.01.
  EXPECT_EQ(d.jfifMajor * 100 + d.jfifMinor, 101);
  // Unit 0 means that the densities give only a pixel aspect ratio, here 1:1, and no physical
  // resolution.
  EXPECT_EQ(d.densityUnit, 0);
  EXPECT_EQ(d.xDensity, 1);
  EXPECT_EQ(d.yDensity, 1);
}

TEST_F(JpegFile, JpegOptimizedCodingDecodesToTheSamePixels) {
  Image image;
  test::Make24(image, 120, 90);
  const std::string plain = dir.File("plain.jpg"), optimized = dir.File("optimized.jpg");
  JpegCodec codec;
  ASSERT_EQ(codec.WriteJpeg(plain, &image, 80, 1, false, 0), 1);
  ASSERT_EQ(codec.WriteJpeg(optimized, &image, 80, 1, true, 0), 1);
  const Bytes a = test::ReadFile(plain), b = test::ReadFile(optimized);
  EXPECT_LT(b.size(), a.size()) << "the Huffman tables were derived from the image";
  // Huffman coding is lossless, so different tables may change the size but not a single decoded
  // byte.
  EXPECT_EQ(Decode(a).pixels, Decode(b).pixels);
}

// Each option must reach the library: changing it changes the file.
TEST_F(JpegFile, JpegQualityAndSmoothingChangeTheFile) {
  Image image;
  test::Make24(image, 64, 64);
  JpegCodec codec;
  // The options form part of the file name, so no call overwrites the output of another.
  auto write = [&](int quality, int smoothing) {
    const std::string path =
        dir.File("q" + std::to_string(quality) + "s" + std::to_string(smoothing));
    EXPECT_EQ(codec.WriteJpeg(path, &image, quality, 1, false, smoothing), 1);
    return test::ReadFile(path);
  };
  const Bytes reference = write(75, 0);
  EXPECT_LT(write(10, 0).size(), reference.size());
  EXPECT_GT(write(100, 0).size(), reference.size());
  // Smoothing changes the samples before coding, and the size could move either way, so only a
  // difference is required.
  EXPECT_NE(write(75, 60), reference);
}

TEST_F(JpegFile, JpegWriteRefusesBadOptionsWithoutCreatingTheFile) {
  struct Case {
    int quality, smoothing;
  };
  Image image;
  test::Make24(image, 8, 8);
  Image empty;
  JpegCodec codec;
  const std::string path = dir.File("out.jpg");
  // Tries values just outside 1 to 100 for quality and 0 to 100 for smoothing, plus a clearly
  // negative quality. The target must not appear, so the options have to be checked before the
  // file is created.
  for (const Case& c : {Case{0, 0}, Case{101, 0}, Case{-5, 0}, Case{75, -1}, Case{75, 101}}) {
    SCOPED_TRACE(testing::Message() << "quality " << c.quality << " smoothing " << c.smoothing);
    EXPECT_EQ(codec.WriteJpeg(path, &image, c.quality, 1, false, c.smoothing), 0);
    EXPECT_FALSE(test::Exists(path));
  }
  EXPECT_EQ(codec.WriteJpeg(path, &empty, 75, 1, false, 0), 0);
  EXPECT_EQ(codec.WriteJpeg(path, nullptr, 75, 1, false, 0), 0);
  EXPECT_FALSE(test::Exists(path));
  // The ends of both ranges succeed on the same path and image, which shows that the refusals
  // above came from the options.
  for (const Case& c : {Case{1, 0}, Case{100, 100}}) {
    SCOPED_TRACE(testing::Message() << "quality " << c.quality << " smoothing " << c.smoothing);
    EXPECT_EQ(codec.WriteJpeg(path, &image, c.quality, 1, false, c.smoothing), 1);
  }
}

TEST_F(JpegFile, JpegWriteFailuresAreReported) {
  PIXMILL_SKIP_ON_WINDOWS("no /dev/full and no file size limit to make a write fail");
  Image image;
  test::Make24(image, 200, 200);
  JpegCodec codec;
  // The target directory does not exist, so this failure comes at creating the file; the ones
  // below come while writing it.
  EXPECT_EQ(codec.WriteJpeg(dir.File("missing/out.jpg"), &image, 75, 1, false, 0), 0);
  // Fails only when the last buffered bytes are flushed.
  EXPECT_EQ(codec.WriteJpeg("/dev/full", &image, 75, 1, false, 0), 0);
  {
    // The limit ends with this block. Were it still active, the final write would prove nothing
    // about the codec recovering.
    test::FileSizeLimit limit(1000);
    ASSERT_TRUE(limit.Active());
    EXPECT_EQ(codec.WriteJpeg(dir.File("big.jpg"), &image, 95, 1, false, 0), 0);
  }
  EXPECT_EQ(codec.WriteJpeg(dir.File("after.jpg"), &image, 75, 1, false, 0), 1)
      << "the codec works again after a failed write";
}

// ---- ConvertToJpeg ---------------------------------------------------------

class JpegConvert : public ScratchTest {
 protected:
  // Each test starts with a readable 40 × 24 bitmap and a target that does not exist yet, so a
  // target found later was made by the conversion.
  void SetUp() override {
    source = dir.File("in.bmp");
    target = dir.File("out.jpg");
    test::WriteFile(source, test::MakeBmp(40, 24));
  }
  std::string source, target;
};

TEST_F(JpegConvert, BadArgumentsTouchNothing) {
  struct Case {
    const char* name;
    bool missingSource;
    int quality, smoothing;
  };
  const Case cases[] = {{"Quality0", false, 0, 0},
                        {"Quality101", false, 101, 0},
                        {"SmoothingMinus1", false, 75, -1},
                        {"Smoothing101", false, 75, 101},
                        {"BeforeMissingSource", true, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // For the last case the source is absent as well; BadArgument must win over SourceNotFound, so
    // the options are judged before the file is looked for.
    const std::string from = c.missingSource ? dir.File("none.bmp") : source;
    EXPECT_EQ(ConvertToJpeg(from.c_str(), target.c_str(), 0, c.quality, 1, c.smoothing),
              BadArgument);
    EXPECT_FALSE(test::Exists(target));
  }
  EXPECT_EQ(ConvertToJpeg(nullptr, target.c_str(), 0, 75, 1, 0), BadArgument);
  EXPECT_EQ(ConvertToJpeg(source.c_str(), nullptr, 0, 75, 1, 0), BadArgument);
  // The source is the sole entry left, so no target and no temporary file was created on the way.
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.bmp"});
}

TEST_F(JpegConvert, RangeEndsAreAccepted) {
  struct Case {
    int quality, smoothing;
  };
  // Takes the four corners of the two ranges. The target is overwritten in each round, and the
  // width of 40 confirms that a complete picture was written.
  for (const Case& c : {Case{1, 0}, Case{100, 100}, Case{1, 100}, Case{100, 0}}) {
    SCOPED_TRACE(testing::Message() << "quality " << c.quality << " smoothing " << c.smoothing);
    EXPECT_EQ(ConvertToJpeg(source.c_str(), target.c_str(), 0, c.quality, 1, c.smoothing),
              Converted);
    EXPECT_EQ(Decode(test::ReadFile(target)).width, 40);
  }
}

TEST_F(JpegConvert, OnlyOneMeansGrayscale) {
  struct Case {
    int grayscale, components;
  };
  // Values such as 2 and -1 count as no request for gray. This differs from WriteJpeg's own colour
  // argument, where 2 gives a gray file, so the value cannot simply be handed on.
  for (const Case& c : {Case{1, 1}, Case{0, 3}, Case{2, 3}, Case{-1, 3}}) {
    SCOPED_TRACE(testing::Message() << "grayscale " << c.grayscale);
    ASSERT_EQ(ConvertToJpeg(source.c_str(), target.c_str(), c.grayscale, 75, 1, 0), Converted);
    EXPECT_EQ(Decode(test::ReadFile(target)).components, c.components);
  }
}

TEST_F(JpegConvert, OnlyOneMeansOptimize) {
  Image image;
  ASSERT_EQ(LoadImageFile(source.c_str(), image), Converted);
  JpegCodec codec;
  // Makes two reference files with the codec itself. ConvertToJpeg loads the same source and
  // should produce identical bytes when its options are translated correctly.
  ASSERT_EQ(codec.WriteJpeg(dir.File("plain.jpg"), &image, 75, 1, false, 0), 1);
  ASSERT_EQ(codec.WriteJpeg(dir.File("optimized.jpg"), &image, 75, 1, true, 0), 1);
  const Bytes plain = test::ReadFile(dir.File("plain.jpg"));
  const Bytes optimized = test::ReadFile(dir.File("optimized.jpg"));
  // If the references were equal, the comparisons below could not tell which setting had been
  // used.
  ASSERT_NE(plain, optimized);
  struct Case {
    int optimize;
    const Bytes& expected;
  };
  for (const Case& c : {Case{1, optimized}, Case{0, plain}, Case{2, plain}}) {
    SCOPED_TRACE(testing::Message() << "optimize " << c.optimize);
    ASSERT_EQ(ConvertToJpeg(source.c_str(), target.c_str(), 0, 75, c.optimize, 0), Converted);
    EXPECT_EQ(test::ReadFile(target), c.expected);
  }
}

TEST_F(JpegConvert, JpegToJpegKeepsThePicture) {
  const std::string gray = dir.File("gray.jpg");
  test::WriteFile(gray, EncodeGray(30, 20));
  ASSERT_EQ(ConvertToJpeg(gray.c_str(), target.c_str(), 0, 95, 1, 0), Converted);
  const Decoded d = Decode(test::ReadFile(target));
  EXPECT_EQ(d.components, 3) << "colour unless grayscale is asked for";
  // The fixture's single component is Sample(x, y, 0), and Source::Gray8 expects that value in all
  // three channels. The bound covers two lossy passes, at quality 90 and then 95.
  EXPECT_LE(MaxError(d, Source::Gray8), 6);
}

TEST_F(JpegConvert, LoaderStatusesPassThrough) {
  // The three calls fail at successive stages: finding the source, decoding it, and writing the
  // result. Each stage must keep its own status.
  EXPECT_EQ(ConvertToJpeg(dir.File("none.bmp").c_str(), target.c_str(), 0, 75, 1, 0),
            SourceNotFound);
  const std::string junk = dir.File("junk.bin");
  test::WriteFile(junk, Bytes(100, 0x33));
  EXPECT_EQ(ConvertToJpeg(junk.c_str(), target.c_str(), 0, 75, 1, 0), SourceUnreadable);
  // The source is the good bitmap here, so the failure can come only from the missing target
  // directory.
  EXPECT_EQ(ConvertToJpeg(source.c_str(), dir.File("missing/out.jpg").c_str(), 0, 75, 1, 0),
            WriteFailed);
  EXPECT_FALSE(test::Exists(target));
}

}  // namespace
}  // namespace pixmill
