#include "codecs/bmp.h"

#include <climits>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "codecs/convert.h"
#include "engine/allocate.h"
#include "engine/byte_reader.h"
#include "engine/checked_size.h"
#include "engine/file_reader.h"
#include "engine/target_file.h"

namespace pixmill {

namespace {

constexpr std::uint32_t kFileHeaderBytes = 14;
constexpr std::uint32_t kInfoHeaderBytes = 40;
constexpr std::uint32_t kCoreHeaderBytes = 12;
// How much of its pixel data a truncated file may lack and still be read up
// to the cut.
constexpr std::uint64_t kMissingBytesAllowed = std::uint64_t{64} << 20;
// Bytes of the information block that the reader looks at: up to and
// including the compression field, or the whole 12-byte form.
constexpr std::uint32_t kInfoFieldsRead = 20;

// The file header.
namespace file_field {
constexpr std::size_t kSignature = 0;
constexpr std::size_t kFileSize = 2;
constexpr std::size_t kPixelOffset = 10;
}  // namespace file_field

// The information block after it, in its 40-byte form and in the 12-byte
// (core) form.
namespace info_field {
constexpr std::size_t kHeaderSize = 0;
constexpr std::size_t kWidth = 4;
constexpr std::size_t kHeight = 8;
constexpr std::size_t kPlanes = 12;
constexpr std::size_t kBitCount = 14;
constexpr std::size_t kCompression = 16;
}  // namespace info_field
namespace core_field {
constexpr std::size_t kWidth = 4;
constexpr std::size_t kHeight = 6;
constexpr std::size_t kBitCount = 10;
}  // namespace core_field

std::uint64_t RowSizeInFile(std::uint64_t width) { return ((width * 24 + 31) >> 3) & ~3ull; }

// B, G, R <-> R, G, B for `count` pixels. The compiler turns the plain loop
// into a long chain of shuffles; one byte shuffle per four pixels does the
// same at the speed of a copy, on every x86-64 processor with SSSE3 (picked
// at run time, so the program still starts on the baseline).
void SwapPixelByPixel(const std::uint8_t* __restrict src, std::uint8_t* __restrict dst,
                      std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, src += 3, dst += 3) {
    dst[0] = src[2];
    dst[1] = src[1];
    dst[2] = src[0];
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define PIXMILL_SHUFFLE_SWAP 1
__attribute__((target("ssse3"))) void SwapFourAtATime(const std::uint8_t* __restrict src,
                                                      std::uint8_t* __restrict dst,
                                                      std::size_t count) {
  // Each step loads 16 bytes and stores 16, of which the first 12 (four
  // pixels) are final; the next step overwrites the other 4. So the last
  // steps stay 4 bytes short of the row's end and leave it to the plain loop.
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
  std::size_t i = 0;
  for (; i + 6 <= count; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * i), _mm_shuffle_epi8(v, order));
  }
  SwapPixelByPixel(src + 3 * i, dst + 3 * i, count - i);
}
#endif

void CopySwappingRedAndBlue(const std::uint8_t* __restrict src, std::uint8_t* __restrict dst,
                            std::size_t count) {
#ifdef PIXMILL_SHUFFLE_SWAP
  static const bool shuffles = __builtin_cpu_supports("ssse3");
  if (shuffles) return SwapFourAtATime(src, dst, count);
#endif
  SwapPixelByPixel(src, dst, count);
}

}  // namespace

int BmpCodec::Close() {
  state_ = State{};
  return 1;
}

int BmpCodec::OpenRead(const SourceFile& source, Image* image) {
  Close();
  State& s = state_;
  s.file = OpenStream(source);
  if (!s.file) return 0;
  const std::uint64_t fileLength = FileLength(s.file.get());
  FileReader file(s.file.get());
  if (!file.Read(0, s.fileHeader, kFileHeaderBytes)) return Close(), 0;
  const ByteReader header(s.fileHeader, kFileHeaderBytes);
  std::uint16_t signature = 0;
  header.U16LE(file_field::kSignature, signature);
  if (signature != 0x4D42 && signature != 0x4142) return Close(), 0;  // "BM", "BA"
  header.U32LE(file_field::kPixelOffset, s.pixelOffset);

  // The information block must hold every field we read and lie within the
  // file; both are checked before the block is allocated.
  std::uint32_t headerSize = 0;
  if (s.pixelOffset < kFileHeaderBytes + 4 || s.pixelOffset > fileLength ||
      !file.U32LE(kFileHeaderBytes + info_field::kHeaderSize, headerSize))
    return Close(), 0;
  s.coreHeader = headerSize == kCoreHeaderBytes;
  const std::uint32_t needed = s.coreHeader ? kCoreHeaderBytes : kInfoFieldsRead;
  if (s.pixelOffset - kFileHeaderBytes < needed) return Close(), 0;

  const std::uint32_t blockLength = s.pixelOffset - kFileHeaderBytes;
  const auto infoBlock = AllocateArray<std::uint8_t>(blockLength);
  if (!infoBlock || !file.Read(kFileHeaderBytes, infoBlock.get(), blockLength)) return Close(), 0;
  const ByteReader info(infoBlock.get(), blockLength);

  // In either form: a positive width in the first four bytes after the
  // size, and the next four not all zero (the 40-byte form's height, the
  // core form's planes and bit count).
  std::int32_t word4 = 0;
  std::uint32_t word8 = 0;
  info.I32LE(info_field::kWidth, word4);
  info.U32LE(info_field::kHeight, word8);
  if (word4 < 1 || word8 == 0) return Close(), 0;

  if (!s.coreHeader) {
    std::int32_t height = 0;
    std::uint16_t bitCount = 0;
    info.I32LE(info_field::kHeight, height);
    info.U16LE(info_field::kBitCount, bitCount);
    info.U32LE(info_field::kCompression, s.compression);
    if (s.compression > 3 || height == INT_MIN) return Close(), 0;
    s.width = static_cast<std::uint32_t>(word4);
    s.rows = static_cast<std::uint32_t>(height < 0 ? -height : height);
    s.bottomUp = height > 0;
    s.bitsPerPixel = s.compression == 1 ? 8 : s.compression == 2 ? 4 : bitCount;
  } else {
    std::uint16_t width = 0, height = 0, bitCount = 0;
    info.U16LE(core_field::kWidth, width);
    info.U16LE(core_field::kHeight, height);
    info.U16LE(core_field::kBitCount, bitCount);
    s.compression = 0;
    s.width = width;
    s.rows = height;
    s.bottomUp = true;
    s.bitsPerPixel = bitCount;
  }
  s.path = source.Path();
  s.image = image;
  s.openForRead = true;
  if (s.bitsPerPixel != 24 || !s.image || s.width == 0 || s.rows == 0) return Close(), 0;
  return 1;
}

int BmpCodec::ReadImage() {
  State& s = state_;
  if (!s.openForRead) return Close(), 0;
  // A file cut short is read up to its cut, but a header that claims far
  // more pixels than the file holds is refused before the picture is made:
  // a few bytes must not reserve gigabytes.
  const auto pixelData = CheckedProduct64(RowSizeInFile(s.width), s.rows);
  const std::uint64_t fileLength = FileLength(s.file.get());
  const std::uint64_t present = fileLength > s.pixelOffset ? fileLength - s.pixelOffset : 0;
  if (!pixelData || *pixelData > present + kMissingBytesAllowed) return Close(), 0;
  if (s.width > INT32_MAX || s.rows > INT32_MAX ||
      s.image->Create(static_cast<std::int32_t>(s.width), static_cast<std::int32_t>(s.rows), 24, 0) != 1)
    return Close(), 0;
  const std::uint64_t rowSize = RowSizeInFile(s.width);
  std::FILE* f = s.file.get();
  // One file row at a time through a small buffer that stays in cache, then
  // into the image as red, green, blue.
  const auto row = AllocateArray<std::uint8_t>(rowSize);
  if (!row || !SeekTo(f, s.pixelOffset)) return Close(), 0;
  for (std::uint32_t i = 0; i < s.rows; ++i) {
    if (std::fread(row.get(), 1, rowSize, f) != rowSize) return Close(), 0;
    std::uint8_t* dst = s.image->Row(static_cast<std::int32_t>(s.bottomUp ? s.rows - 1 - i : i));
    CopySwappingRedAndBlue(row.get(), dst, s.width);
  }
  Close();
  return 1;
}

int BmpCodec::OpenWrite(const std::string& path, Image* image, std::uint32_t depth) {
  Close();
  State& s = state_;
  s.file = OpenOutputStream(path);
  if (!s.file) return 0;
  // The rows are read as three bytes a pixel, so the image itself must hold
  // 24 bits whatever the caller asked for.
  if (!image || image->Width() < 1 || image->Height() < 1 || depth != 24 || image->Depth() != 24)
    return Close(), 0;
  s.path = path;
  s.image = image;
  s.bitsPerPixel = 24;
  s.width = static_cast<std::uint32_t>(image->Width());
  s.rows = static_cast<std::uint32_t>(image->Height());
  s.openForWrite = true;
  return 1;
}

int BmpCodec::WriteImage() {
  State& s = state_;
  if (!s.openForWrite) return Close(), 0;
  const std::uint64_t rowSize = RowSizeInFile(s.width);
  const auto pixelBytes = CheckedProduct64(s.rows, rowSize);
  const auto row = AllocateArray<std::uint8_t>(rowSize);
  if (!pixelBytes || !row) return Close(), 0;
  const std::uint64_t fileSize = kFileHeaderBytes + kInfoHeaderBytes + *pixelBytes;
  std::uint8_t headers[kFileHeaderBytes + kInfoHeaderBytes] = {};
  headers[file_field::kSignature] = 'B';
  headers[file_field::kSignature + 1] = 'M';
  // The size wraps past 4 GiB, as the field does.
  PutU32LE(headers + file_field::kFileSize, static_cast<std::uint32_t>(fileSize));
  PutU32LE(headers + file_field::kPixelOffset, kFileHeaderBytes + kInfoHeaderBytes);
  std::uint8_t* info = headers + kFileHeaderBytes;
  PutU32LE(info + info_field::kHeaderSize, kInfoHeaderBytes);
  PutU32LE(info + info_field::kWidth, s.width);
  PutU32LE(info + info_field::kHeight, s.rows);
  PutU16LE(info + info_field::kPlanes, 1);
  PutU16LE(info + info_field::kBitCount, 24);
  std::FILE* f = s.file.get();
  if (!SeekTo(f, 0) || std::fwrite(headers, 1, sizeof headers, f) != sizeof headers)
    return Close(), 0;
  for (std::uint32_t i = 0; i < s.rows; ++i) {
    CopySwappingRedAndBlue(s.image->Row(static_cast<std::int32_t>(s.rows - 1 - i)), row.get(), s.width);
    if (std::fwrite(row.get(), 1, rowSize, f) != rowSize) return Close(), 0;
  }
  const bool finished = FinishStream(s.file);
  Close();
  return finished ? 1 : 0;
}

ConvertStatus ConvertToBmp(const char* source, const char* target) {
  return RunEntryPoint(source, target, {}, &ConvertRequestToBmp);
}

ConvertStatus ConvertRequestToBmp(const ConversionRequest& request) {
  return RunConversion(request, 24, OutputHolds::PixelsOnly, [](const std::string& path, Image& image) {
    BmpCodec writer;
    return writer.OpenWrite(path, &image, 24) == 1 && writer.WriteImage() == 1;
  });
}

}  // namespace pixmill
