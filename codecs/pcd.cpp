#include "codecs/pcd.h"

#include <cmath>
#include <cstring>

#include "engine/byte_reader.h"

namespace pixmill {

namespace {

constexpr std::uint64_t kLeastFileBytes = 1'048'576;
// Every image pack carries this at the start of its second sector; a large
// file without it is not a Photo CD image.
constexpr char kSignature[] = "PCD_IPI";
constexpr std::size_t kSignatureBytes = sizeof kSignature - 1;
constexpr long kSignatureOffset = 0x800;

struct Resolution {
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t offset;
};
constexpr Resolution kResolutions[] = {
    {192, 128, 0x2000},
    {384, 256, 0xB800},
    {768, 512, 0x30000},
};

std::uint8_t Channel(double sum) {
  const double level = std::floor(sum);
  if (level < 0) return 0;
  if (level > 255) return 255;
  return static_cast<std::uint8_t>(level);
}

void YccToRgb(int y, int c1, int c2, std::uint8_t* rgb) {
  const int cb = c1 - 156;
  const int cr = c2 - 137;
  const double luma = 1.407488 * y;
  rgb[0] = Channel(luma + 0.0000256 * cb + 1.3230336 * cr + 0.5);
  rgb[1] = Channel(luma - 0.3954176 * cb - 0.67392 * cr + 0.5);
  rgb[2] = Channel(luma + 2.0360448 * cb + 0.0000256 * cr + 0.5);
}

// The three scratch rows of one pair, released with their files on every
// path.
struct PairStores {
  PixelStore firstLuma, secondLuma, chroma;
  ~PairStores() {
    firstLuma.Close(1);
    secondLuma.Close(1);
    chroma.Close(1);
  }
  bool Create(std::uint32_t width) {
    return firstLuma.Create(width, TempFilePrefix) == 1 &&
           secondLuma.Create(width, TempFilePrefix) == 1 &&
           chroma.Create(width, TempFilePrefix) == 1;
  }
};

bool ReadBlock(std::FILE* f, PixelStore& block) {
  return std::fread(block.Data(), 1, block.Size(), f) == block.Size();
}

// Pixel x takes C1 from byte x / 2 of the chroma block and C2 from byte
// width / 2 + x / 2.
bool ConvertRow(const PixelStore& luma, const PixelStore& chroma, std::uint32_t width,
                std::uint8_t* row) {
  const ByteReader y(luma.Data(), luma.Size());
  const ByteReader c(chroma.Data(), chroma.Size());
  for (std::uint32_t x = 0; x < width; ++x, row += 3) {
    std::uint8_t luminance = 0, c1 = 0, c2 = 0;
    if (!y.U8(x, luminance) || !c.U8(x / 2, c1) || !c.U8(width / 2 + x / 2, c2)) return false;
    YccToRgb(luminance, c1, c2, row);
  }
  return true;
}

}  // namespace

int PcdReader::Close() {
  file_.reset();
  open_ = false;
  path_.clear();
  bitsPerPixel_ = 0;
  resolution_ = 0;
  width_ = height_ = 0;
  dataOffset_ = 0;
  image_ = nullptr;
  return 1;
}

int PcdReader::OpenRead(const std::string& path, Image* image, int resolution) {
  Close();
  file_ = OpenStream(path, "rb");
  if (!file_) return 0;
  if (FileLength(file_.get()) < kLeastFileBytes) return Close(), 0;
  const unsigned index = static_cast<unsigned>(resolution) & 0xFF;
  if (index >= std::size(kResolutions) || !image) return Close(), 0;

  char signature[kSignatureBytes] = {};
  if (std::fseek(file_.get(), kSignatureOffset, SEEK_SET) != 0 ||
      std::fread(signature, 1, kSignatureBytes, file_.get()) != kSignatureBytes ||
      std::memcmp(signature, kSignature, kSignatureBytes) != 0)
    return Close(), 0;

  resolution_ = static_cast<int>(index);
  width_ = kResolutions[index].width;
  height_ = kResolutions[index].height;
  dataOffset_ = kResolutions[index].offset;
  bitsPerPixel_ = 24;
  path_ = path;
  image_ = image;
  open_ = true;
  return 1;
}

int PcdReader::ReadImage() {
  if (!open_) return Close(), 0;
  const bool read = image_->Create(static_cast<std::int32_t>(width_),
                                   static_cast<std::int32_t>(height_), 24, 0) == 1 &&
                    ReadRows();
  if (read) image_->Flush();
  Close();
  return read ? 1 : 0;
}

bool PcdReader::ReadRows() {
  PairStores pair;
  std::FILE* f = file_.get();
  if (!pair.Create(width_) || std::fseek(f, static_cast<long>(dataOffset_), SEEK_SET) != 0)
    return false;
  for (std::uint32_t r = 0; r < height_; r += 2) {
    if (!ReadBlock(f, pair.firstLuma) || !ReadBlock(f, pair.secondLuma) ||
        !ReadBlock(f, pair.chroma))
      return false;
    if (!ConvertRow(pair.firstLuma, pair.chroma, width_, image_->Row(static_cast<std::int32_t>(r))))
      return false;
    if (r + 1 < height_ && !ConvertRow(pair.secondLuma, pair.chroma, width_,
                                       image_->Row(static_cast<std::int32_t>(r + 1))))
      return false;
  }
  return true;
}

}  // namespace pixmill
