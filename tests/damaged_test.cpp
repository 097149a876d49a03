// Sources that are damaged yet decodable: each reader converts them and
// its report says so, in the core's note and in the program's status
// line; the same files undamaged carry no note. A source past decoding
// stays a failure.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codecs/jpeg.h"
#include "codecs/loader.h"
#include "codecs/png.h"
#include "engine/report.h"
#include "support/test_support.h"

namespace pixmill {
namespace {

using test::Bytes;

constexpr int kWidth = 96, kHeight = 64;

std::uint32_t BigEndian32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

void PutBigEndian32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// ---- JPEG: a third of the entropy-coded data zeroed ----

Bytes CleanJpeg(const std::string& scratch) {
  Image image;
  test::Make24(image, kWidth, kHeight);
  JpegCodec writer;
  EXPECT_EQ(writer.WriteJpeg(scratch, &image, 90, 1, false, 0), 1);
  return test::ReadFile(scratch);
}

Bytes ZeroedJpeg(Bytes jpeg) {
  constexpr std::uint8_t kStartOfScan[] = {0xFF, 0xDA};
  const auto sos = std::search(jpeg.begin(), jpeg.end(), std::begin(kStartOfScan), std::end(kStartOfScan));
  EXPECT_NE(sos, jpeg.end());
  const auto start = static_cast<std::size_t>(sos - jpeg.begin()) + 2 + (std::size_t{sos[2]} << 8 | sos[3]);
  const std::size_t data = jpeg.size() - 2 - start;  // up to the end marker
  std::fill_n(jpeg.begin() + static_cast<long>(start + data / 3), data / 3, 0);
  return jpeg;
}

// ---- PNG: a chunk whose checksum does not match ----

Bytes CleanPng(const std::string& scratch) {
  Image image;
  test::Make24(image, kWidth, kHeight);
  PngCodec writer;
  EXPECT_TRUE(writer.OpenWrite(scratch, &image, 24, 0) == 1 && writer.WriteImage() == 1);
  return test::ReadFile(scratch);
}

Bytes Chunk(const char* type, const std::string& data, bool goodCrc) {
  Bytes chunk(8);
  PutBigEndian32(chunk, 0, static_cast<std::uint32_t>(data.size()));
  std::memcpy(chunk.data() + 4, type, 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  const auto crc = static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), chunk.data() + 4,
                                                    static_cast<uInt>(chunk.size() - 4)));
  chunk.resize(chunk.size() + 4);
  PutBigEndian32(chunk, chunk.size() - 4, goodCrc ? crc : ~crc);
  return chunk;
}

// A text chunk (which the reader skips unread) after the header chunk.
Bytes PngWithText(Bytes png, bool goodCrc) {
  const Bytes text = Chunk("tEXt", std::string("Comment\0scanned", 15), goodCrc);
  png.insert(png.begin() + 8 + 25, text.begin(), text.end());
  return png;
}

// The image data's own checksum (the zlib stream's last four bytes) wrong,
// its chunk's CRC right. libpng meets it with the last row and fails there.
Bytes PngWithBadDataCheck(Bytes png) {
  std::size_t lastIdat = 0;
  for (std::size_t at = 8; at + 12 <= png.size(); at += 12 + BigEndian32(png, at))
    if (std::memcmp(png.data() + at + 4, "IDAT", 4) == 0) lastIdat = at;
  EXPECT_NE(lastIdat, 0u);
  const std::uint32_t length = BigEndian32(png, lastIdat);
  png[lastIdat + 8 + length - 1] ^= 0x5A;
  const auto crc = static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), png.data() + lastIdat + 4, length + 4));
  PutBigEndian32(png, lastIdat + 8 + length, crc);
  return png;
}

// ---- TIFF: a strip that cannot be decoded, or whose data is corrupt ----

// One deflate strip of eight that is not a deflate stream.

Bytes Tiff(const std::string& scratch, int damagedStrip) {
  TIFF* tif = TIFFOpen(scratch.c_str(), "w");
  EXPECT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  constexpr int kRowsPerStrip = kHeight / 8;
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRowsPerStrip);
  Bytes strip(std::size_t{kWidth} * 3 * kRowsPerStrip);
  for (int s = 0; s < 8; ++s) {
    for (std::size_t i = 0; i < strip.size(); ++i) strip[i] = static_cast<std::uint8_t>(i * 7 + s * 31);
    if (s == damagedStrip) {
      Bytes garbage(64, 0xA5);
      EXPECT_EQ(TIFFWriteRawStrip(tif, static_cast<std::uint32_t>(s), garbage.data(), 64), 64);
    } else {
      EXPECT_GT(TIFFWriteEncodedStrip(tif, static_cast<std::uint32_t>(s), strip.data(),
                                      static_cast<tmsize_t>(strip.size())), 0);
    }
  }
  TIFFClose(tif);
  return test::ReadFile(scratch);
}

// A JPEG-coded TIFF with the middle of one strip's coded data zeroed:
// libjpeg's corrupt-data warnings come through libtiff.
Bytes JpegTiff(const std::string& scratch, bool damaged) {
  TIFF* tif = TIFFOpen(scratch.c_str(), "w");
  EXPECT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kHeight / 2);
  Bytes row(std::size_t{kWidth} * 3);
  for (int y = 0; y < kHeight; ++y) {
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(i * 5 + y * 3);
    EXPECT_EQ(TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0), 1);
  }
  TIFFClose(tif);
  Bytes file = test::ReadFile(scratch);
  if (!damaged) return file;
  tif = TIFFOpen(scratch.c_str(), "r");
  EXPECT_NE(tif, nullptr);
  const auto offset = static_cast<std::size_t>(TIFFGetStrileOffset(tif, 1));
  const auto bytes = static_cast<std::size_t>(TIFFGetStrileByteCount(tif, 1));
  TIFFClose(tif);
  EXPECT_LE(offset + bytes, file.size());
  std::fill_n(file.begin() + static_cast<long>(offset + bytes / 3), bytes / 3, 0);
  return file;
}

// ---- GIF: the frame's data blocks end before its last row ----

int AppendToBytes(GifFileType* gif, const GifByteType* data, int count) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + count);
  return count;
}

Bytes CleanGif() {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, &AppendToBytes, &error);
  EXPECT_NE(gif, nullptr);
  ColorMapObject* map = GifMakeMapObject(256, nullptr);
  for (int i = 0; i < 256; ++i)
    map->Colors[i] = {static_cast<GifByteType>(i), static_cast<GifByteType>(255 - i), 0x40};
  EXPECT_EQ(EGifPutScreenDesc(gif, kWidth, kHeight, 8, 0, map), GIF_OK);
  EXPECT_EQ(EGifPutImageDesc(gif, 0, 0, kWidth, kHeight, false, nullptr), GIF_OK);
  Bytes line(kWidth);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) line[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(x * 13 + y * 7);
    EXPECT_EQ(EGifPutLine(gif, line.data(), kWidth), GIF_OK);
  }
  EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
  GifFreeMapObject(map);
  return out;
}

// Keeps the frame's first data block and ends the chain there, then the
// file: a frame with its first rows, the file itself whole.
Bytes ShortGif(Bytes gif) {
  const std::size_t descriptor = 6 + 7 + 3 * 256;  // header, screen, global table
  EXPECT_EQ(gif[descriptor], 0x2C);
  const std::size_t firstBlock = descriptor + 10 + 1;  // past the LZW code size
  const std::size_t end = firstBlock + 1 + gif[firstBlock];
  EXPECT_LT(end + 2, gif.size()) << "the frame takes more than one block";
  gif.resize(end);
  gif.push_back(0x00);  // end of the data blocks
  gif.push_back(0x3B);  // trailer
  return gif;
}

struct DamagedCase {
  const char* name;
  const char* file;
  std::function<Bytes(const std::string& scratch)> make;
  std::optional<NoteKind> note;  // none: the file is clean
  const char* line;              // the status line's note, after ": "
};

void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

const std::vector<DamagedCase>& DamagedCases() {
  static const std::vector<DamagedCase> cases = {
      {"jpeg_clean", "clean.jpg", CleanJpeg, std::nullopt, ""},
      {"jpeg_entropy_data_zeroed", "zeroed.jpg", [](const std::string& s) { return ZeroedJpeg(CleanJpeg(s)); },
       NoteKind::DamagedJpegData, "the JPEG data is damaged, parts of the picture are filler"},
      {"png_with_a_sound_text_chunk", "text.png", [](const std::string& s) { return PngWithText(CleanPng(s), true); },
       std::nullopt, ""},
      {"png_text_chunk_crc_wrong", "crc.png", [](const std::string& s) { return PngWithText(CleanPng(s), false); },
       NoteKind::DamagedPngData, "the PNG data is damaged, the picture may be wrong in parts"},
      {"tiff_clean", "clean.tif", [](const std::string& s) { return Tiff(s, -1); }, std::nullopt, ""},
      {"tiff_strip_not_deflate", "strip.tif", [](const std::string& s) { return Tiff(s, 3); },
       NoteKind::DamagedTiffData, "the TIFF data is damaged, parts of the picture are filler"},
      {"tiff_jpeg_coded_clean", "clean-jpeg.tif", [](const std::string& s) { return JpegTiff(s, false); },
       std::nullopt, ""},
      {"tiff_jpeg_coded_strip_zeroed", "zeroed.tif", [](const std::string& s) { return JpegTiff(s, true); },
       NoteKind::DamagedTiffData, "the TIFF data is damaged, parts of the picture are filler"},
      {"gif_clean", "clean.gif", [](const std::string&) { return CleanGif(); }, std::nullopt, ""},
      {"gif_frame_data_ends_early", "short.gif", [](const std::string&) { return ShortGif(CleanGif()); },
       NoteKind::ShortGifFrame, "the GIF frame ends early, the rest of the picture is filler"},
  };
  return cases;
}

class DamagedSource : public test::ScratchTest, public ::testing::WithParamInterface<DamagedCase> {
 protected:
  std::string Make() {
    const DamagedCase& c = GetParam();
    const Bytes bytes = c.make(dir.File("scratch"));
    const std::string path = dir.File(c.file);
    test::WriteFile(path, bytes);
    return path;
  }
};

TEST_P(DamagedSource, LoadsWithTheNoteOfItsDamageOnly) {
  const DamagedCase& c = GetParam();
  const std::string path = Make();
  Image image;
  BeginReport();
  ASSERT_EQ(LoadImageFile(path.c_str(), image), Converted);
  const ConversionReport report = TakeReport();
  EXPECT_EQ(image.Width(), kWidth);
  EXPECT_EQ(image.Height(), kHeight);
  EXPECT_EQ(ReportsDamagedSource(report), c.note.has_value());
  if (c.note) {
    ASSERT_EQ(report.notes.size(), 1u);
    EXPECT_EQ(report.notes[0].kind, *c.note);
  } else {
    EXPECT_TRUE(report.notes.empty()) << ReportLine(report);
  }
  EXPECT_EQ(report.cause, FailureCause::None);
}

// The program's line keeps its status and fields and adds the note; the
// run succeeds.
TEST_P(DamagedSource, ConvertsWithTheNoteInTheStatusLine) {
  const DamagedCase& c = GetParam();
  const std::string path = Make();
  const std::string out = dir.File("out");
  const test::RunResult r = test::RunProgram(PIXMILL_CLI, "-f bmp -o " + out + " " + path);
  EXPECT_EQ(r.exitCode, 0);
  std::string name = c.file;
  name = name.substr(0, name.find('.')) + ".Bmp";
  const std::string note = *c.line ? std::string(": ") + c.line : "";
  EXPECT_EQ(r.out, "Converted " + path + " " + test::Join(out, name) + note + "\n");
  EXPECT_TRUE(test::Exists(test::Join(out, name)));
}

INSTANTIATE_TEST_SUITE_P(Formats, DamagedSource, ::testing::ValuesIn(DamagedCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Damage past what a reader can decode stays a failure: a JPEG whose data
// is cut off, a PNG whose image data fails its checksum, a GIF whose frame
// gives no row.
TEST(DamagedSourceBeyondDecoding, StaysAFailure) {
  test::ScratchDir dir;
  Bytes jpeg = CleanJpeg(dir.File("scratch"));
  jpeg.resize(jpeg.size() / 2);
  const Bytes png = PngWithBadDataCheck(CleanPng(dir.File("scratch")));
  Bytes gif = CleanGif();
  const std::size_t firstBlock = 6 + 7 + 3 * 256 + 10 + 1;
  gif.resize(firstBlock + 1 + 4);  // four bytes of LZW data: not one row
  gif[firstBlock] = 4;
  gif.push_back(0x00);
  gif.push_back(0x3B);
  for (const auto& [name, bytes] :
       {std::pair{"cut.jpg", jpeg}, std::pair{"adler.png", png}, std::pair{"rowless.gif", gif}}) {
    const std::string path = dir.File(name);
    test::WriteFile(path, bytes);
    Image image;
    BeginReport();
    EXPECT_EQ(LoadImageFile(path.c_str(), image), SourceUnreadable) << name;
    EXPECT_FALSE(ReportsDamagedSource(TakeReport())) << name;
  }
}

}  // namespace
}  // namespace pixmill
