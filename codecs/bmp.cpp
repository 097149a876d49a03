#include "codecs/bmp.h"

#include <climits>
#include <cstring>
#include <new>

#include "engine/byte_reader.h"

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

std::uint64_t RowSizeInFile(std::uint64_t width) { return ((width * 24 + 31) >> 3) & ~3ull; }

// B, G, R <-> R, G, B for `count` pixels. The compiler vectorises this
// loop only with byte shuffles, which the x86-64 baseline lacks; a clone for
// AVX2 processors is picked at load time.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("default", "avx2")))
#endif
void CopySwappingRedAndBlue(const std::uint8_t* __restrict src, std::uint8_t* __restrict dst,
                            std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, src += 3, dst += 3) {
    dst[0] = src[2];
    dst[1] = src[1];
    dst[2] = src[0];
  }
}

bool ReadAt(std::FILE* f, std::uint64_t offset, void* out, std::size_t bytes) {
  return SeekTo(f, offset) && std::fread(out, 1, bytes, f) == bytes;
}

}  // namespace

int BmpCodec::Close() {
  file_.reset();
  openForRead_ = openForWrite_ = false;
  std::memset(fileHeader_, 0, sizeof fileHeader_);
  infoBlock_.clear();
  infoBlock_.shrink_to_fit();
  pixelOffset_ = 0;
  path_.clear();
  bitsPerPixel_ = 0;
  coreHeader_ = bottomUp_ = false;
  compression_ = 0;
  width_ = rows_ = 0;
  image_ = nullptr;
  return 1;
}

int BmpCodec::OpenRead(const std::string& path, Image* image) {
  Close();
  file_ = OpenStream(path, "rb");
  if (!file_) return 0;
  const std::uint64_t fileLength = FileLength(file_.get());
  if (!ReadAt(file_.get(), 0, fileHeader_, kFileHeaderBytes)) return Close(), 0;
  const ByteReader header(fileHeader_, kFileHeaderBytes);
  std::uint16_t signature = 0;
  header.U16LE(0, signature);
  if (signature != 0x4D42 && signature != 0x4142) return Close(), 0;  // "BM", "BA"
  header.U32LE(10, pixelOffset_);

  // The information block must hold every field we read and lie within the
  // file; both are checked before the block is allocated.
  std::uint8_t sizeField[4] = {};
  if (pixelOffset_ < kFileHeaderBytes + 4 || pixelOffset_ > fileLength ||
      !ReadAt(file_.get(), kFileHeaderBytes, sizeField, 4))
    return Close(), 0;
  std::uint32_t headerSize = 0;
  ByteReader(sizeField, 4).U32LE(0, headerSize);
  coreHeader_ = headerSize == kCoreHeaderBytes;
  const std::uint32_t needed = coreHeader_ ? kCoreHeaderBytes : kInfoFieldsRead;
  if (pixelOffset_ - kFileHeaderBytes < needed) return Close(), 0;

  const std::uint32_t blockLength = pixelOffset_ - kFileHeaderBytes;
  try {
    infoBlock_.resize(blockLength);
  } catch (const std::bad_alloc&) {
    return Close(), 0;
  }
  if (!ReadAt(file_.get(), kFileHeaderBytes, infoBlock_.data(), blockLength)) return Close(), 0;
  const ByteReader info(infoBlock_.data(), infoBlock_.size());

  std::int32_t word4 = 0;
  std::uint32_t word8 = 0;
  info.I32LE(4, word4);
  info.U32LE(8, word8);
  if (word4 < 1 || word8 == 0) return Close(), 0;

  if (!coreHeader_) {
    std::int32_t height = 0;
    std::uint16_t bitCount = 0;
    info.I32LE(8, height);
    info.U16LE(14, bitCount);
    info.U32LE(16, compression_);
    if (compression_ > 3 || height == INT_MIN) return Close(), 0;
    width_ = static_cast<std::uint32_t>(word4);
    rows_ = static_cast<std::uint32_t>(height < 0 ? -height : height);
    bottomUp_ = height > 0;
    bitsPerPixel_ = compression_ == 1 ? 8 : compression_ == 2 ? 4 : bitCount;
  } else {
    std::uint16_t width = 0, height = 0, bitCount = 0;
    info.U16LE(4, width);
    info.U16LE(6, height);
    info.U16LE(10, bitCount);
    compression_ = 0;
    width_ = width;
    rows_ = height;
    bottomUp_ = true;
    bitsPerPixel_ = bitCount;
  }
  path_ = path;
  image_ = image;
  openForRead_ = true;
  if (bitsPerPixel_ != 24 || !image_ || width_ == 0 || rows_ == 0) return Close(), 0;
  return 1;
}

int BmpCodec::ReadImage() {
  if (!openForRead_) return Close(), 0;
  // A file cut short is read up to its cut, but a header that claims far
  // more pixels than the file holds is refused before the picture is made:
  // a few bytes must not reserve gigabytes.
  const std::uint64_t pixelData = RowSizeInFile(width_) * rows_;
  const std::uint64_t fileLength = FileLength(file_.get());
  const std::uint64_t present = fileLength > pixelOffset_ ? fileLength - pixelOffset_ : 0;
  if (pixelData > present + kMissingBytesAllowed) return Close(), 0;
  if (width_ > INT32_MAX || rows_ > INT32_MAX ||
      image_->Create(static_cast<std::int32_t>(width_), static_cast<std::int32_t>(rows_), 24, 0) != 1)
    return Close(), 0;
  const std::uint64_t rowSize = RowSizeInFile(width_);
  std::FILE* f = file_.get();
  // One file row at a time through a small buffer that stays in cache, then
  // into the image as red, green, blue.
  std::vector<std::uint8_t> row;
  try {
    row.resize(rowSize);
  } catch (const std::bad_alloc&) {
    return Close(), 0;
  }
  if (!SeekTo(f, pixelOffset_)) return Close(), 0;
  for (std::uint32_t i = 0; i < rows_; ++i) {
    if (std::fread(row.data(), 1, rowSize, f) != rowSize) return Close(), 0;
    std::uint8_t* dst = image_->Row(static_cast<std::int32_t>(bottomUp_ ? rows_ - 1 - i : i));
    CopySwappingRedAndBlue(row.data(), dst, width_);
  }
  Close();
  return 1;
}

int BmpCodec::OpenWrite(const std::string& path, Image* image, std::uint32_t depth) {
  Close();
  file_ = OpenStream(path, "wb");
  if (!file_) return 0;
  // The rows are read as three bytes a pixel, so the image itself must hold
  // 24 bits whatever the caller asked for.
  if (!image || image->Width() < 1 || image->Height() < 1 || depth != 24 || image->Depth() != 24)
    return Close(), 0;
  path_ = path;
  image_ = image;
  bitsPerPixel_ = 24;
  width_ = static_cast<std::uint32_t>(image->Width());
  rows_ = static_cast<std::uint32_t>(image->Height());
  openForWrite_ = true;
  return 1;
}

int BmpCodec::WriteImage() {
  if (!openForWrite_) return Close(), 0;
  const std::uint64_t rowSize = RowSizeInFile(width_);
  const std::uint64_t fileSize = 54 + rows_ * rowSize;
  std::vector<std::uint8_t> row;
  try {
    row.assign(rowSize, 0);
  } catch (const std::bad_alloc&) {
    return Close(), 0;
  }
  std::uint8_t headers[kFileHeaderBytes + kInfoHeaderBytes] = {};
  headers[0] = 'B';
  headers[1] = 'M';
  PutU32LE(headers + 2, static_cast<std::uint32_t>(fileSize));  // wraps past 4 GiB, as the field does
  PutU32LE(headers + 10, kFileHeaderBytes + kInfoHeaderBytes);
  std::uint8_t* info = headers + kFileHeaderBytes;
  PutU32LE(info + 0, kInfoHeaderBytes);
  PutU32LE(info + 4, width_);
  PutU32LE(info + 8, rows_);
  PutU16LE(info + 12, 1);
  PutU16LE(info + 14, 24);
  std::FILE* f = file_.get();
  if (!SeekTo(f, 0) || std::fwrite(headers, 1, sizeof headers, f) != sizeof headers)
    return Close(), 0;
  for (std::uint32_t i = 0; i < rows_; ++i) {
    CopySwappingRedAndBlue(image_->Row(static_cast<std::int32_t>(rows_ - 1 - i)), row.data(), width_);
    if (std::fwrite(row.data(), 1, rowSize, f) != rowSize) return Close(), 0;
  }
  const bool finished = FinishStream(file_);
  Close();
  return finished ? 1 : 0;
}

}  // namespace pixmill
