#include "codecs/png.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "codecs/exif.h"
#include "codecs/metadata_step.h"
#include "engine/allocate.h"
#include "engine/checked_size.h"
#include "engine/file_util.h"
#include "engine/report.h"
#include "engine/target_file.h"
#include "codecs/convert.h"
#include "codecs/png_write.h"

namespace pixmill {

// Every libpng call that can raise an error runs inside one of the *Guarded
// helpers below. Each sets the recovery point for its operation and holds
// only trivially destructible locals, so the jump back from the error
// function never skips a destructor. libpng 1.6 keeps the jump buffer in the
// png struct (png_jmpbuf, installed through png_set_longjmp_fn).

namespace {

constexpr double kScreenGamma = 2.2;
constexpr double kDefaultFileGamma = 0.45455;
// No deflate stream expands by more than 1032:1 (a 258-byte match costs at
// least two bits), so a file shorter than its pixels / 1032 cannot hold them.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

[[noreturn]] void JumpOnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// libpng's warnings are not printed. Those that say the file is damaged
// although the picture decoded (libpng 1.6 turns benign errors on reading
// into warnings) are noted in the flag its error pointer holds: a checksum
// that fails in an ancillary chunk (which is then dropped) or in the image
// data's stream, or image data that goes on past the picture. The many
// warnings about odd but intact chunks (a known-incorrect sRGB profile, an
// out-of-range gamma) are not damage.
bool IsDamageWarning(png_const_charp message) {
  for (const char* damage : {"CRC error", "incorrect data check", "Extra compressed data",
                             "Too much image data"})
    if (std::strstr(message, damage)) return true;
  return false;
}

void NoteWarning(png_structp png, png_const_charp message) {
  auto* damaged = static_cast<bool*>(png_get_error_ptr(png));
  if (damaged && message && IsDamageWarning(message)) *damaged = true;
}

constexpr std::uint64_t kSignatureBytes = 8;
constexpr std::uint64_t kChunkHeaderBytes = 8;
constexpr std::uint64_t kChunkCrcBytes = 4;

// The reader's input: the open file, walked chunk by chunk as libpng reads
// it. libpng takes each chunk's 8-byte header (length and type) before it
// allocates anything for the chunk, so the claimed length is checked here,
// against the bytes the file still holds: a chunk that claims more is a
// truncated file and libpng never sees its length.
struct ChunkBoundedInput {
  std::FILE* file = nullptr;
  std::uint64_t fileLength = 0;
  std::uint64_t position = 0;
  std::uint64_t nextHeader = kSignatureBytes;  // the first chunk follows it
  png_byte header[8] = {};
  bool truncated = false;  // the file ends before a chunk it announces
};

// No ancillary chunk may make libpng allocate more than this; the largest
// a real picture carries (an ICC profile) is a few hundred KB.
constexpr png_alloc_size_t kChunkMemoryLimit = 16u << 20;

// The metadata chunks libpng reads whole, and whose size its limit does not
// bound: one larger than the limit is skipped like the chunks never used,
// decided as its header goes by, before libpng handles it.
void SkipIfOversizedMetadata(png_structp png, const png_byte header[8], std::uint64_t claimed) {
  for (const png_byte* name : {reinterpret_cast<const png_byte*>("eXIf"),
                               reinterpret_cast<const png_byte*>("iTXt")}) {
    if (std::memcmp(header + 4, name, 4) != 0) continue;
    png_set_keep_unknown_chunks(png,
                                claimed > kChunkMemoryLimit ? PNG_HANDLE_CHUNK_NEVER
                                                            : PNG_HANDLE_CHUNK_AS_DEFAULT,
                                name, 1);
  }
}

// Collects the header bytes that [data, data + length) at input.position
// holds and, once the header is whole, checks where its chunk ends.
bool ChunkFitsInFile(png_structp png, ChunkBoundedInput& input, const png_byte* data,
                     std::uint64_t length) {
  const std::uint64_t end = input.position + length;
  while (input.nextHeader < end) {
    const std::uint64_t from = std::max(input.nextHeader, input.position);
    const std::uint64_t to = std::min(input.nextHeader + kChunkHeaderBytes, end);
    std::memcpy(input.header + (from - input.nextHeader), data + (from - input.position),
                static_cast<std::size_t>(to - from));
    if (to < input.nextHeader + kChunkHeaderBytes) return true;  // the rest comes next read
    const std::uint64_t claimed = png_get_uint_32(input.header);
    const std::uint64_t chunkEnd = input.nextHeader + kChunkHeaderBytes + claimed + kChunkCrcBytes;
    if (chunkEnd > input.fileLength) return false;
    SkipIfOversizedMetadata(png, input.header, claimed);
    input.nextHeader = chunkEnd;
  }
  return true;
}

void ReportIfTruncated(const ChunkBoundedInput& input) {
  if (input.truncated) ReportFailure(FailureCause::SourceTruncated);
}

void ReadFromStream(png_structp png, png_bytep data, png_size_t length) {
  if (length == 0) return;
  auto* input = static_cast<ChunkBoundedInput*>(png_get_io_ptr(png));
  if (std::fread(data, length, 1, input->file) != 1) {
    // Past the signature (which libpng checks as soon as it has it) the
    // file is a PNG cut short, or one that shrank while being read.
    if (input->position >= kSignatureBytes) input->truncated = true;
    png_error(png, "reading png image error");
  }
  if (!ChunkFitsInFile(png, *input, data, length)) {
    input->truncated = true;
    png_error(png, "chunk longer than the file");
  }
  input->position += length;
}

// libpng reads many ancillary chunks whole into memory (text, pCAL, sCAL,
// sPLT, eXIf), and its size limit only warns for them. None is used here,
// so every ancillary chunk is skipped unread, except the four that decide
// the gamma: gAMA and sRGB, and cHRM and iCCP, whose consistency with them
// libpng checks (a chunk at odds with sRGB voids the colour-space chunks).
// Those are small, or for iCCP bounded by the allocation limit, which is
// also libpng's bound for decompressed data. eXIf and iTXt (the EXIF and
// the XMP packet) are read as well, up to that limit: the metadata a
// converted photo keeps. No chunk is read whose length reaches past the end
// of the file.
void LimitChunkMemory(png_structp png) {
  static constexpr png_byte kReadChunks[] = "gAMA\0sRGB\0cHRM\0iCCP\0eXIf\0iTXt";
  png_set_chunk_malloc_max(png, kChunkMemoryLimit);
  // A negative count: every chunk but IHDR, PLTE, tRNS, IDAT and IEND.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, kReadChunks, 6);
}

constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";

// The profile, EXIF and XMP libpng kept, from before and after the image
// data. Only reads what libpng holds: no library error can arise.
void TakeMetadata(png_structp png, png_infop info, ImageMetadata& metadata) {
  metadata.Clear();
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profileBytes = 0;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &profileBytes) && profile)
    metadata.icc.assign(profile, profile + profileBytes);
  png_bytep exif = nullptr;
  png_uint_32 exifBytes = 0;
  if (png_get_eXIf_1(png, info, &exifBytes, &exif) && exif) {
    metadata.exif = WithoutExifHeader(exif, exifBytes);
    metadata.orientation = ExifOrientation(metadata.exif);
  }
  png_textp texts = nullptr;
  const int count = png_get_text(png, info, &texts, nullptr);
  for (int i = 0; i < count; ++i) {
    if (texts[i].compression >= PNG_ITXT_COMPRESSION_NONE && texts[i].key &&
        std::strcmp(texts[i].key, kXmpKeyword) == 0 && texts[i].text) {
      metadata.xmp.assign(texts[i].text, texts[i].itxt_length);
      break;
    }
  }
}

struct Header {
  png_uint_32 width;
  png_uint_32 height;
  int bitDepth;
  int colorType;
  int interlace;
  int compression;
  int filter;
  int paletteEntries;
  bool alphaExpanded;  // decoded as RGBA for the frame to composite
};

// Reads the chunks up to the first IDAT and sets the transforms that give
// one byte per gray or index sample and 8 bits per colour sample: 16-bit
// samples are rounded to v × 255 / 65535 (png_set_scale_16, not the
// truncating png_set_strip_16). Alpha is dropped from gray files and tRNS is
// never expanded into an alpha channel (png_set_expand would do both for
// gray and palette files), so every gray or palette row decodes to exactly
// width bytes.
bool ReadHeaderGuarded(png_structp png, png_infop info, ChunkBoundedInput* input,
                       bool keepAlpha, Header* header) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, input, ReadFromStream);
  LimitChunkMemory(png);
  png_read_info(png, info);
  png_get_IHDR(png, info, &header->width, &header->height, &header->bitDepth, &header->colorType,
               &header->interlace, &header->compression, &header->filter);
  if (header->bitDepth == 16) png_set_scale_16(png);
  if (keepAlpha && ((header->colorType & PNG_COLOR_MASK_ALPHA) != 0 ||
                    png_get_valid(png, info, PNG_INFO_tRNS) != 0)) {
    // Palette, gray and tRNS transparency as an alpha channel, every file
    // as RGBA.
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    header->alphaExpanded = true;
    return true;
  }
  png_set_packing(png);
  if (header->colorType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp palette = nullptr;
    if (!png_get_PLTE(png, info, &palette, &header->paletteEntries)) header->paletteEntries = 0;
  } else if ((header->colorType & PNG_COLOR_MASK_COLOR) == 0) {
    if (header->bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (header->colorType & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
  }
  return true;
}

void SetScreenGamma(png_structp png, png_infop info) {
  int intent = 0;
  double fileGamma = 0;
  if (png_get_sRGB(png, info, &intent))
    png_set_gamma(png, kScreenGamma, kDefaultFileGamma);
  else if (png_get_gAMA(png, info, &fileGamma))
    png_set_gamma(png, kScreenGamma, fileGamma);
  else
    png_set_gamma(png, kScreenGamma, kDefaultFileGamma);
}

// Decodes every pass straight into the rows. The row size check after
// png_read_update_info is the last line of defence against a transform set
// that would make libpng write past the end of a row.
bool DecodeGuarded(png_structp png, png_infop info, png_bytep* rows, png_uint_32 height,
                   png_size_t rowBytes) {
  if (setjmp(png_jmpbuf(png))) return false;
  SetScreenGamma(png, info);
  png_set_swap_alpha(png);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != rowBytes) return false;
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < height; ++y) png_read_rows(png, &rows[y], nullptr, 1);
  png_read_end(png, info);  // keeps the metadata chunks that follow the image data
  return true;
}

std::uint32_t BytesPerPixel(std::uint32_t depth) { return depth / 8; }

// The fewest bytes of sample data the file must carry before compression
// (the largest number when that does not fit in 64 bits).
std::uint64_t PackedSampleBytes(const Header& h) {
  const int channels = h.colorType == PNG_COLOR_TYPE_PALETTE ? 1
                       : h.colorType == PNG_COLOR_TYPE_RGB   ? 3
                       : h.colorType == PNG_COLOR_TYPE_RGBA  ? 4
                       : h.colorType == PNG_COLOR_TYPE_GA    ? 2
                                                             : 1;
  const auto bits = CheckedProduct64(h.width, static_cast<std::uint64_t>(channels),
                                     static_cast<std::uint64_t>(h.bitDepth));
  const auto bytes = bits ? CheckedProduct64((*bits + 7) / 8, h.height) : std::nullopt;
  return bytes.value_or(std::numeric_limits<std::uint64_t>::max());
}

std::unique_ptr<png_bytep[]> RowTable(const Image& image) {
  const auto height = static_cast<std::size_t>(image.Height());
  auto rows = AllocateUninitialized<png_bytep>(height);
  if (rows)
    for (std::size_t y = 0; y < height; ++y) rows[y] = image.Row(static_cast<std::int32_t>(y));
  return rows;
}

}  // namespace

struct PngCodec::State {
  Stream file;
  std::uint64_t fileLength = 0;
  ChunkBoundedInput input;  // libpng's view of the file when reading
  bool openForRead = false;
  bool openForWrite = false;
  bool readStruct = false;  // which destroy call the libpng structures need
  bool damaged = false;     // NoteWarning's flag for the file being read
  Header header{};
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string path;
  std::uint32_t depth = 0;
  std::int32_t colorCount = 0;
  bool palette = false;
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  Image* image = nullptr;
};

PngCodec::PngCodec() : state_(std::make_unique<State>()) {}

PngCodec::~PngCodec() { Close(); }

void PngCodec::SetReadOptions(const ReadOptions& options) { readOptions_ = options; }

int PngCodec::Close() {
  State& s = *state_;
  if (s.png) {
    if (s.readStruct)
      png_destroy_read_struct(&s.png, s.info ? &s.info : nullptr, nullptr);
    else
      png_destroy_write_struct(&s.png, s.info ? &s.info : nullptr);
  }
  s = State{};
  return 1;
}

int PngCodec::OpenRead(const SourceFile& source, Image* image) {
  Close();
  State& s = *state_;
  if (!image) return 0;
  s.file = OpenStream(source);
  if (!s.file) return 0;
  s.fileLength = FileLength(s.file.get());
  if (!SeekTo(s.file.get(), 0)) return Close(), 0;

  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s.damaged, JumpOnError, NoteWarning);
  if (!s.png) return Close(), 0;
  s.readStruct = true;
  s.info = png_create_info_struct(s.png);
  if (!s.info) return Close(), 0;
  s.openForRead = true;
  s.input = ChunkBoundedInput{s.file.get(), s.fileLength};
  if (!ReadHeaderGuarded(s.png, s.info, &s.input, readOptions_.keepAlpha, &s.header)) {
    ReportIfTruncated(s.input);
    return Close(), 0;
  }

  const Header& h = s.header;
  if (h.alphaExpanded) {
    s.depth = 32;
  } else if (h.colorType == PNG_COLOR_TYPE_PALETTE) {
    if (h.paletteEntries < 1) return Close(), 0;
    s.depth = 8;
    s.colorCount = h.paletteEntries;
    s.palette = true;
  } else if (h.colorType & PNG_COLOR_MASK_COLOR) {
    s.depth = (h.colorType & PNG_COLOR_MASK_ALPHA) ? 32 : 24;
  } else {
    s.depth = 8;
  }
  // The Image holds width × height × bytes per pixel in 32 bits.
  if (!CheckedProduct32(h.width, h.height, BytesPerPixel(s.depth))) return Close(), 0;

  s.path = source.Path();
  s.image = image;
  s.width = h.width;
  s.height = h.height;
  return 1;
}

int PngCodec::ReadImage() {
  State& s = *state_;
  if (!s.openForRead) return Close(), 0;
  // A short file with a huge header is refused before its pixels get a store.
  if (PackedSampleBytes(s.header) / kMaxDeflateRatio > s.fileLength) {
    ReportFailure(FailureCause::SourceTruncated);
    return Close(), 0;
  }

  Image& image = *s.image;
  const auto width = static_cast<std::int32_t>(s.width);
  const auto height = static_cast<std::int32_t>(s.height);
  const bool reusable = image.Depth() == s.depth && image.ColorCount() == s.colorCount &&
                        image.Width() == width && image.Height() == height;
  if (!reusable && image.Create(width, height, s.depth, s.colorCount) != 1) return Close(), 0;

  if (s.palette) {
    // Copied before the gamma transform is set up: libpng corrects its own
    // palette in png_read_update_info, and the file's colours are wanted.
    png_colorp entries = nullptr;
    int count = 0;
    if (!png_get_PLTE(s.png, s.info, &entries, &count) || count > 256 ||
        static_cast<std::uint32_t>(count) > image.PaletteCount())
      return Close(), 0;
    PaletteEntry* palette = image.Palette();
    for (int i = 0; i < count; ++i) {
      palette[i].red = entries[i].red;
      palette[i].green = entries[i].green;
      palette[i].blue = entries[i].blue;
    }
  }

  const std::unique_ptr<png_bytep[]> rows = RowTable(image);
  if (!rows) return Close(), 0;
  const bool decoded = DecodeGuarded(s.png, s.info, rows.get(), s.height,
                                     static_cast<png_size_t>(image.RowBytes()));
  if (decoded) {
    image.Flush();
    TakeMetadata(s.png, s.info, image.Metadata());
    if (s.damaged) ReportNoteOf(NoteKind::DamagedPngData, 0);
  } else {
    ReportIfTruncated(s.input);
  }
  Close();
  return decoded ? 1 : 0;
}

int PngCodec::OpenWrite(const std::string& path, Image* image, std::uint32_t depth,
                        std::int32_t /*colorCount*/) {
  Close();
  State& s = *state_;
  if (depth != 24 || !image || image->Width() < 1 || image->Height() < 1) return 0;
  s.file = OpenOutputStream(path);
  if (!s.file) return Close(), 0;
  s.path = path;
  s.image = image;
  s.depth = depth;
  s.width = static_cast<png_uint_32>(image->Width());
  s.height = static_cast<png_uint_32>(image->Height());
  s.openForWrite = true;
  return 1;
}

int PngCodec::WriteImage() {
  State& s = *state_;
  if (!s.openForWrite) return Close(), 0;
  // Transparency is kept; an opaque picture is written as RGB, as it
  // always was.
  const ImageMetadata& metadata = s.image->Metadata();
  PngLayout layout = PngLayout::Rgb;
  if (HasTransparency(*s.image))
    layout = IsGrayWithAlpha(*s.image) && ProfileColorSpace(metadata.icc) != kProfileRgb
                 ? PngLayout::GrayAlpha
                 : PngLayout::Rgba;
  Image converted;
  const Image* source =
      layout == PngLayout::Rgb ? AtWriterDepth(*s.image, 24, converted) : s.image;
  if (!source) return Close(), 0;
  PngFileSink sink(s.file.get());
  if (!sink.Signature() || !EncodePng(*source, sink, PngEncoding{}, &metadata, layout))
    return Close(), 0;
  const bool closed = FinishStream(s.file);
  Close();
  return closed ? 1 : 0;
}

ConvertStatus ConvertToPng(const char* source, const char* target, int depth) {
  if (!source || !target || depth != 24) return BadArgument;
  return RunEntryPoint(source, target, {}, &ConvertRequestToPng);
}

// Always 24 bits, the only depth the writer takes.
ConvertStatus ConvertRequestToPng(const ConversionRequest& request) {
  return RunConversion(request, 0, OutputHolds::ProfileMetadataAndAlpha,
                       [](const std::string& path, Image& image) {
    PngCodec writer;
    return writer.OpenWrite(path, &image, 24, 0) == 1 && writer.WriteImage() == 1;
  });
}

}  // namespace pixmill
