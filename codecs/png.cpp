#include "codecs/png.h"

#include <png.h>

#include <cstdio>
#include <limits>

#include "engine/allocate.h"
#include "engine/checked_size.h"
#include "engine/file_util.h"
#include "engine/target_file.h"
#include "codecs/loader.h"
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

void DropWarning(png_structp, png_const_charp) {}

void ReadFromStream(png_structp png, png_bytep data, png_size_t length) {
  if (length == 0) return;
  auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
  if (std::fread(data, length, 1, file) != 1) png_error(png, "reading png image error");
}

// No ancillary chunk may make libpng allocate more than this; the largest
// a real picture carries (an ICC profile) is a few hundred KB.
constexpr png_alloc_size_t kChunkMemoryLimit = 16u << 20;

// The text chunks are never used, yet libpng reads each whole into memory,
// and a 50-byte file can claim 2 GiB of text: they are skipped unread. The
// other chunks libpng keeps stay under the allocation limit, which is also
// its bound for decompressed (zTXt, iCCP) data.
void LimitChunkMemory(png_structp png) {
  static constexpr png_byte kTextChunks[] = "tEXt\0zTXt\0iTXt";
  png_set_chunk_malloc_max(png, kChunkMemoryLimit);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kTextChunks, 3);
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
};

// Reads the chunks up to the first IDAT and sets the transforms that give
// one byte per gray or index sample. Alpha is dropped from gray files and
// tRNS is never expanded into an alpha channel (png_set_expand would do
// both for gray and palette files), so every gray or palette row decodes to
// exactly width bytes.
bool ReadHeaderGuarded(png_structp png, png_infop info, std::FILE* file, Header* header) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, file, ReadFromStream);
  LimitChunkMemory(png);
  png_read_info(png, info);
  png_get_IHDR(png, info, &header->width, &header->height, &header->bitDepth, &header->colorType,
               &header->interlace, &header->compression, &header->filter);
  if (header->bitDepth > 8) return true;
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
  png_read_end(png, nullptr);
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
  bool openForRead = false;
  bool openForWrite = false;
  bool readStruct = false;  // which destroy call the libpng structures need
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

int PngCodec::OpenRead(const std::string& path, Image* image) {
  Close();
  State& s = *state_;
  if (!image) return 0;
  s.file = OpenStream(path, "rb");
  if (!s.file) return 0;
  s.fileLength = FileLength(s.file.get());
  if (std::fseek(s.file.get(), 0, SEEK_SET) != 0) return Close(), 0;

  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, JumpOnError, DropWarning);
  if (!s.png) return Close(), 0;
  s.readStruct = true;
  s.info = png_create_info_struct(s.png);
  if (!s.info) return Close(), 0;
  s.openForRead = true;
  if (!ReadHeaderGuarded(s.png, s.info, s.file.get(), &s.header)) return Close(), 0;

  const Header& h = s.header;
  if (h.bitDepth > 8) return Close(), 0;
  if (h.colorType == PNG_COLOR_TYPE_PALETTE) {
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

  s.path = path;
  s.image = image;
  s.width = h.width;
  s.height = h.height;
  return 1;
}

int PngCodec::ReadImage() {
  State& s = *state_;
  if (!s.openForRead) return Close(), 0;
  // A short file with a huge header is refused before its pixels get a store.
  if (PackedSampleBytes(s.header) / kMaxDeflateRatio > s.fileLength) return Close(), 0;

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
  if (decoded) image.Flush();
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
  Image converted;
  const Image* source = s.image;
  if (source->Depth() != 24 || source->ColorCount() != 0) {
    if (source->ConvertDepth(converted, 24, 0) != 1) return Close(), 0;
    source = &converted;
  }
  PngFileSink sink(s.file.get());
  if (!sink.Signature() || !EncodePng(*source, sink)) return Close(), 0;
  const bool closed = FinishStream(s.file);
  Close();
  return closed ? 1 : 0;
}

ConvertStatus ConvertToPng(const char* source, const char* target, int depth) {
  if (!source || !target || depth != 24) return BadArgument;
  return RunConversion(source, target, 0, [](const std::string& path, Image& image) {
    PngCodec writer;
    return writer.OpenWrite(path, &image, 24, 0) == 1 && writer.WriteImage() == 1;
  });
}

}  // namespace pixmill
