/*
 * Holds the two tables that tie each image format to its code, and derives the lists of extensions
 * and MIME types from them. A reader row points at an instance of TryReader, which gives different
 * codec classes one function signature and one set of outcomes. The lists are built by
 * WordsOfRows, which splits a text column of the reader table, so the order of the rows decides
 * both which reader is asked first and how the lists are sorted.
 */
#include "codecs/formats.h"

#include <algorithm>
#include <string_view>

#include "codecs/avif_write.h"
#include "codecs/bmp.h"
#include "codecs/convert.h"
#include "codecs/dib.h"
#include "codecs/gif.h"
#include "codecs/heif.h"
#include "codecs/jpeg.h"
#include "codecs/jxl.h"
#include "codecs/jxl_write.h"
#include "codecs/pcd.h"
#include "codecs/pcx.h"
#include "codecs/png.h"
#include "codecs/tiff.h"
#include "codecs/webp.h"
#include "codecs/webp_write.h"

namespace pixmill {

namespace {

// One reader's turn: open, and when it accepts the file, decode it. The
// codec is closed on every path before the turn ends.
template <class Reader, int... OpenArgs>
ReaderOutcome TryReader(const SourceFile& source, const ReadOptions& options, Image& image) {
  Reader reader;
  // Only some readers take options; the others compile without the call. The options are set
  // before OpenRead, so they are in place when the file is opened.
  if constexpr (requires { reader.SetReadOptions(options); }) reader.SetReadOptions(options);
  if (reader.OpenRead(source, &image, OpenArgs...) != 1) {
    reader.Close();
    // Refused means the file is not this reader's kind, and Failed below means it is but could not
    // be decoded. GifReader, for one, accepts on the signature alone, so a GIF cut short after it
    // ends as Failed.
    return ReaderOutcome::Refused;
  }
  if (reader.ReadImage() == 1) return ReaderOutcome::Decoded;
  reader.Close();
  return ReaderOutcome::Failed;
}

// A row's place matters: a reader that accepts more kinds must follow the narrower ones, as the
// second BMP row does.
constexpr ReaderRow kReaderRows[] = {
    {"JPEG", &TryReader<JpegCodec>, "JPEG", "JPG .JPEG .JPE", "image/jpeg"},
    {"BMP", &TryReader<BmpCodec>, "BMP", "BMP", "image/bmp image/x-bmp image/x-ms-bmp"},
    {"TIFF", &TryReader<TiffCodec>, "TIFF", "TIF .TIFF", "image/tiff"},
    {"PNG", &TryReader<PngCodec>, "PNG", "PNG", "image/png"},
    {"PCX", &TryReader<PcxCodec>, "PCX", "PCX", "image/vnd.zbrush.pcx image/x-pcx"},
    // The 768 × 512 base image.
    {"Photo CD", &TryReader<PcdReader, 2>, "Photo CD", "PCD", "image/x-photo-cd"},
    // Readers of kinds the six above refuse, so nothing they accept changes.
    {"GIF", &TryReader<GifReader>, "GIF", "GIF", "image/gif"},
    {"BMP, every kind", &TryReader<DibReader>, "", ".DIB", ""},
    // Today's formats, each known by its signature.
    {"HEIF", &TryReader<HeifCodec>, "HEIC, AVIF", ".HEIC .HEIF .AVIF", "image/heif image/heic image/avif"},
    {"WebP", &TryReader<WebpCodec>, "WebP", ".WEBP", "image/webp"},
    {"JPEG XL", &TryReader<JxlCodec>, "JPEG XL", ".JXL", "image/jxl"},
};

// The last column is a place in the window, not in this table: TIF is the tenth row but has place
// 2. The places 0 to 12 are each used once, and a new row must not repeat one.
constexpr WriterRow kWriterRows[] = {
    {".Jpg", "jpg", "jpeg", "JPG", "ConvertToJpeg", &ConvertRequestToJpeg, 0},
    {".Bmp", "bmp", nullptr, "BMP", "ConvertToBmp", &ConvertRequestToBmp, 1},
    {".Pbm", "pbm", nullptr, "PBM", "ConvertToPbm", &ConvertRequestToPbm, 6},
    {".Pcx", "pcx", nullptr, "PCX", "ConvertToPcx", &ConvertRequestToPcx, 7},
    {".Pgm", "pgm", nullptr, "PGM", "ConvertToPgm", &ConvertRequestToPgm, 5},
    {".Pic", "pic", nullptr, "PIC", "ConvertToPic", &ConvertRequestToPic, 8},
    {".Png", "png", nullptr, "PNG", "ConvertToPng", &ConvertRequestToPng, 3},
    {".Ppm", "ppm", nullptr, "PPM", "ConvertToPpm", &ConvertRequestToPpm, 4},
    {".Sgi", "sgi", nullptr, "SGI", "ConvertToSgi", &ConvertRequestToSgi, 9},
    {".Tif", "tif", "tiff", "TIF", "ConvertToTiff", &ConvertRequestToTiff, 2},
    // Today's formats, offered beside the ten above.
    {".Webp", "webp", nullptr, "WebP", "ConvertToWebp", &ConvertRequestToWebp, 10},
    {".Avif", "avif", nullptr, "AVIF", "ConvertToAvif", &ConvertRequestToAvif, 11},
    {".Jxl", "jxl", nullptr, "JXL", "ConvertToJxl", &ConvertRequestToJxl, 12},
};

// The space-separated words of `field` over every reader row, each once.
template <class Keep>
std::vector<std::string> WordsOfRows(const char* ReaderRow::*field, Keep keep) {
  std::vector<std::string> words;
  for (const ReaderRow& row : kReaderRows) {
    std::string_view rest = row.*field;
    while (!rest.empty()) {
      const std::size_t space = rest.find(' ');
      const std::string word(rest.substr(0, space));
      // The empty test has to come first, since IsDotted looks at the word's first character. A
      // word already listed keeps its earlier place.
      if (!word.empty() && keep(word) && std::find(words.begin(), words.end(), word) == words.end())
        words.push_back(word);
      // Without a further space the word was the last one, and the empty view ends the loop. "JPG
      // .JPEG .JPE" gives three words in three turns.
      rest = space == rest.npos ? std::string_view() : rest.substr(space + 1);
    }
  }
  return words;
}

// The word must not be empty.
bool IsDotted(const std::string& extension) { return extension.front() == '.'; }

}  // namespace

std::span<const ReaderRow> ReaderRows() { return kReaderRows; }

std::span<const WriterRow> WriterRows() { return kWriterRows; }

std::vector<std::string> ThreeLetterExtensions() {
  // The rows give JPG, BMP, TIF, PNG, PCX, PCD, GIF; the stable partition moves TIF to the end and
  // keeps the others in order.
  std::vector<std::string> names =
      WordsOfRows(&ReaderRow::extensions, [](const std::string& e) { return !IsDotted(e); });
  // --help has always named TIF last.
  std::stable_partition(names.begin(), names.end(), [](const std::string& e) { return e != "TIF"; });
  return names;
}

std::vector<std::string> DottedExtensions() {
  return WordsOfRows(&ReaderRow::extensions, IsDotted);
}

std::vector<std::string> ReadableMimeTypes() {
  return WordsOfRows(&ReaderRow::mimeTypes, [](const std::string&) { return true; });
}

}  // namespace pixmill
