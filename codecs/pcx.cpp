#include "codecs/pcx.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "engine/byte_reader.h"
#include "engine/checked_size.h"
#include "codecs/loader.h"

namespace pixmill {

namespace {

constexpr std::uint32_t kHeaderBytes = 128;
constexpr std::uint32_t kPaletteBytes = 768;
constexpr std::uint8_t kManufacturer = 10;
constexpr std::uint8_t kRunMarker = 0xC0;
constexpr std::size_t kLongestRun = 63;
// Header fields are 16-bit: Xmax = width − 1 and the even bytes per line
// must both fit.
constexpr std::uint32_t kWidestWritable = 65534;
constexpr std::uint32_t kTallestWritable = 65536;

namespace field {
constexpr std::size_t kManufacturer = 0;
constexpr std::size_t kVersion = 1;
constexpr std::size_t kEncoding = 2;
constexpr std::size_t kBitsPerPlane = 3;
constexpr std::size_t kXmin = 4;
constexpr std::size_t kYmin = 6;
constexpr std::size_t kXmax = 8;
constexpr std::size_t kYmax = 10;
constexpr std::size_t kHorizontalDpi = 12;
constexpr std::size_t kVerticalDpi = 14;
constexpr std::size_t kPlanes = 65;
constexpr std::size_t kBytesPerLine = 66;
constexpr std::size_t kScreenWidth = 70;
constexpr std::size_t kScreenHeight = 72;
}  // namespace field

// Releases a scratch store together with its backing file on every path.
struct ScratchStore {
  PixelStore store;
  ~ScratchStore() { store.Close(1); }
};

template <class T>
bool Allocate(std::vector<T>& buffer, std::size_t count) {
  try {
    buffer.assign(count, T{});
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

namespace pcx {

bool DecodeScanline(const std::uint8_t* encoded, std::size_t encodedBytes, std::size_t& pos,
                    std::uint8_t* line, std::size_t lineBytes) {
  const ByteReader input(encoded, encodedBytes);
  std::size_t produced = 0;
  while (produced < lineBytes) {
    std::uint8_t b = 0;
    if (!input.U8(pos++, b)) return false;
    if (b < kRunMarker) {
      line[produced++] = b;
      continue;
    }
    std::uint8_t value = 0;
    if (!input.U8(pos++, value)) return false;
    // A run longer than what the scanline still needs is cut; its rest is
    // dropped, not carried into the next scanline.
    const std::size_t count = std::min<std::size_t>(b & 0x3F, lineBytes - produced);
    std::memset(line + produced, value, count);
    produced += count;
  }
  return true;
}

std::size_t EncodeScanline(const std::uint8_t* line, std::size_t lineBytes, std::uint8_t* out) {
  std::size_t written = 0;
  std::size_t p = 0;
  while (p < lineBytes) {
    const std::uint8_t v = line[p];
    if (p + 1 < lineBytes && line[p + 1] == v) {
      std::size_t n = 2;
      while (n < kLongestRun && p + n < lineBytes && line[p + n] == v) ++n;
      out[written++] = static_cast<std::uint8_t>(kRunMarker + n);
      out[written++] = v;
      p += n;
      continue;
    }
    // A single byte: literal, or a run of one when it would read as a
    // marker. Written without a branch, as photographs make that choice
    // unpredictable; out has room since written <= 2p.
    const std::size_t marked = v >= kRunMarker ? 1 : 0;
    out[written] = kRunMarker + 1;
    out[written + marked] = v;
    written += 1 + marked;
    ++p;
  }
  return written;
}

}  // namespace pcx

int PcxCodec::Close() {
  file_.reset();
  openForRead_ = openForWrite_ = false;
  std::memset(header_, 0, sizeof header_);
  path_.clear();
  bitsPerPixel_ = 0;
  width_ = height_ = 0;
  planes_ = bytesPerLine_ = 0;
  image_ = nullptr;
  return 1;
}

int PcxCodec::OpenRead(const std::string& path, Image* image) {
  Close();
  file_ = OpenStream(path, "rb");
  if (!file_ || std::fseek(file_.get(), 0, SEEK_SET) != 0 ||
      std::fread(header_, 1, kHeaderBytes, file_.get()) != kHeaderBytes)
    return Close(), 0;
  const ByteReader header(header_, kHeaderBytes);
  std::uint8_t manufacturer = 0, bitsPerPlane = 0, planes = 0;
  std::uint16_t xmin = 0, ymin = 0, xmax = 0, ymax = 0, bytesPerLine = 0;
  header.U8(field::kManufacturer, manufacturer);
  header.U8(field::kBitsPerPlane, bitsPerPlane);
  header.U8(field::kPlanes, planes);
  header.U16LE(field::kXmin, xmin);
  header.U16LE(field::kYmin, ymin);
  header.U16LE(field::kXmax, xmax);
  header.U16LE(field::kYmax, ymax);
  header.U16LE(field::kBytesPerLine, bytesPerLine);
  // A maximum below its minimum would be a negative extent: refused like an
  // equal one, which would be a single pixel.
  if (manufacturer != kManufacturer || xmax <= xmin || ymax <= ymin) return Close(), 0;

  width_ = static_cast<std::uint32_t>(xmax - xmin) + 1;
  height_ = static_cast<std::uint32_t>(ymax - ymin) + 1;
  planes_ = planes;
  bytesPerLine_ = bytesPerLine;
  bitsPerPixel_ = static_cast<std::uint32_t>(planes) * bitsPerPlane;
  path_ = path;
  image_ = image;
  openForRead_ = true;
  if ((bitsPerPixel_ != 8 && bitsPerPixel_ != 24) || !image_) return Close(), 0;
  return 1;
}

int PcxCodec::ReadImage() {
  if (!openForRead_) return Close(), 0;
  std::FILE* f = file_.get();
  const std::uint64_t fileLength = FileLength(f);
  const bool paletted = bitsPerPixel_ == 8;
  const std::uint64_t trailer = paletted ? kPaletteBytes : 0;
  if (fileLength <= kHeaderBytes + trailer) return Close(), 0;
  const auto encodedBytes = CheckedProduct32(fileLength - kHeaderBytes - trailer, 1);

  // Every pixel byte of a row is taken from inside the decoded scanline:
  // byte x (8 bits) or bytes x, B + x, 2B + x (24 bits). A scanline too short
  // for that layout cannot be read without going past it.
  const std::uint64_t lineBytes = static_cast<std::uint64_t>(planes_) * bytesPerLine_;
  const std::uint64_t needed =
      paletted ? width_ : 2 * static_cast<std::uint64_t>(bytesPerLine_) + width_;
  // No encoded byte yields more than 31.5 scanline bytes (63 per marker
  // pair), so data shorter than this cannot hold every row; refusing it here
  // keeps a tiny file from asking for a huge image.
  const std::uint64_t leastEncoded = height_ * ((2 * lineBytes + kLongestRun - 1) / kLongestRun);
  if (!encodedBytes || lineBytes < needed || *encodedBytes < leastEncoded) return Close(), 0;

  if (image_->Create(static_cast<std::int32_t>(width_), static_cast<std::int32_t>(height_),
                     paletted ? 8 : 24, paletted ? 256 : 0) != 1)
    return Close(), 0;
  if (paletted && !ReadPalette8(fileLength)) return Close(), 0;

  ScratchStore encoded;
  if (encoded.store.Create(*encodedBytes, TempFilePrefix) != 1 ||
      std::fseek(f, kHeaderBytes, SEEK_SET) != 0 ||
      std::fread(encoded.store.Data(), 1, *encodedBytes, f) != *encodedBytes ||
      !DecodeRows(encoded.store.Data(), *encodedBytes))
    return Close(), 0;
  image_->Flush();
  Close();
  return 1;
}

bool PcxCodec::ReadPalette8(std::uint64_t fileLength) {
  std::uint8_t bytes[kPaletteBytes];
  std::FILE* f = file_.get();
  if (std::fseek(f, static_cast<long>(fileLength - kPaletteBytes), SEEK_SET) != 0 ||
      std::fread(bytes, 1, kPaletteBytes, f) != kPaletteBytes)
    return false;
  PaletteEntry* palette = image_->Palette();
  for (std::uint32_t i = 0; i < 256; ++i) {
    palette[i].red = bytes[3 * i];
    palette[i].green = bytes[3 * i + 1];
    palette[i].blue = bytes[3 * i + 2];
  }
  return true;
}

bool PcxCodec::DecodeRows(const std::uint8_t* encoded, std::size_t encodedBytes) {
  const std::size_t lineBytes = static_cast<std::size_t>(planes_) * bytesPerLine_;
  std::vector<std::uint8_t> line;
  if (!Allocate(line, lineBytes)) return false;
  const std::uint8_t* green = line.data() + bytesPerLine_;
  const std::uint8_t* blue = line.data() + 2 * static_cast<std::size_t>(bytesPerLine_);
  std::size_t pos = 0;
  for (std::uint32_t y = 0; y < height_; ++y) {
    if (!pcx::DecodeScanline(encoded, encodedBytes, pos, line.data(), lineBytes)) return false;
    std::uint8_t* row = image_->Row(static_cast<std::int32_t>(y));
    if (bitsPerPixel_ == 8) {
      std::memcpy(row, line.data(), width_);
      continue;
    }
    for (std::uint32_t x = 0; x < width_; ++x, row += 3) {
      row[0] = line[x];
      row[1] = green[x];
      row[2] = blue[x];
    }
  }
  return true;
}

int PcxCodec::OpenWrite(const std::string& path, Image* image, std::uint32_t depth) {
  Close();
  file_ = OpenStream(path, "wb");
  if (!file_) return 0;
  if (!image || image->Width() < 1 || image->Height() < 1 || depth != 24 || image->Depth() != 24 ||
      static_cast<std::uint32_t>(image->Width()) > kWidestWritable ||
      static_cast<std::uint32_t>(image->Height()) > kTallestWritable)
    return Close(), 0;
  path_ = path;
  image_ = image;
  bitsPerPixel_ = depth;
  width_ = static_cast<std::uint32_t>(image->Width());
  height_ = static_cast<std::uint32_t>(image->Height());
  openForWrite_ = true;
  return 1;
}

int PcxCodec::WriteImage() {
  if (!openForWrite_) return Close(), 0;
  planes_ = 3;
  bytesPerLine_ = width_ + (width_ & 1);
  std::memset(header_, 0, sizeof header_);
  header_[field::kManufacturer] = kManufacturer;
  header_[field::kVersion] = 5;
  header_[field::kEncoding] = 1;
  header_[field::kBitsPerPlane] = 8;
  PutU16LE(header_ + field::kXmax, static_cast<std::uint16_t>(width_ - 1));
  PutU16LE(header_ + field::kYmax, static_cast<std::uint16_t>(height_ - 1));
  PutU16LE(header_ + field::kHorizontalDpi, 300);
  PutU16LE(header_ + field::kVerticalDpi, 300);
  header_[field::kPlanes] = static_cast<std::uint8_t>(planes_);
  PutU16LE(header_ + field::kBytesPerLine, static_cast<std::uint16_t>(bytesPerLine_));
  PutU16LE(header_ + field::kScreenWidth, 800);
  PutU16LE(header_ + field::kScreenHeight, 600);

  std::FILE* f = file_.get();
  if (std::fseek(f, 0, SEEK_SET) != 0 || std::fwrite(header_, 1, kHeaderBytes, f) != kHeaderBytes ||
      !WriteRows())
    return FailWrite();
  if (!FinishStream(file_)) return FailWrite();
  Close();
  return 1;
}

bool PcxCodec::WriteRows() {
  const std::size_t lineBytes = 3 * static_cast<std::size_t>(bytesPerLine_);
  std::vector<std::uint8_t> line, out;
  if (!Allocate(line, lineBytes) || !Allocate(out, 2 * lineBytes)) return false;
  std::uint8_t* green = line.data() + bytesPerLine_;
  std::uint8_t* blue = line.data() + 2 * static_cast<std::size_t>(bytesPerLine_);
  std::FILE* f = file_.get();
  for (std::uint32_t y = 0; y < height_; ++y) {
    const std::uint8_t* rgb = image_->Row(static_cast<std::int32_t>(y));
    for (std::uint32_t x = 0; x < width_; ++x, rgb += 3) {
      line[x] = rgb[0];
      green[x] = rgb[1];
      blue[x] = rgb[2];
    }
    const std::size_t bytes = pcx::EncodeScanline(line.data(), lineBytes, out.data());
    if (std::fwrite(out.data(), 1, bytes, f) != bytes) return false;
  }
  return true;
}

int PcxCodec::FailWrite() {
  file_.reset();
  DeleteIfRegularFile(path_);
  Close();
  return 0;
}

ConvertStatus ConvertToPcx(const char* source, const char* target) {
  return RunConversion(source, target, 24, [](const std::string& path, Image& image) {
    PcxCodec writer;
    return writer.OpenWrite(path, &image, 24) == 1 && writer.WriteImage() == 1;
  });
}

}  // namespace pixmill
