#include "codecs/pcd.h"

#include <cmath>
#include <cstring>

#include "engine/byte_reader.h"
#include "engine/file_reader.h"
#include "engine/report.h"
#include "engine/scratch_store.h"

namespace pixmill {

namespace {

// Every image pack carries this at the start of its second sector: it, not
// the file's size, says that a file is a Photo CD image.
constexpr char kSignature[] = "PCD_IPI";
constexpr std::size_t kSignatureBytes = sizeof kSignature - 1;
constexpr std::uint64_t kSignatureOffset = 0x800;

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

// The three scratch rows of one pair: two rows of luminance, then their
// shared chroma, each as wide as the picture and stored one after the other.
struct PairStores {
  ScratchStore firstLuma, secondLuma, chroma;
  bool Create(std::uint32_t width) {
    return firstLuma.Create(width) && secondLuma.Create(width) && chroma.Create(width);
  }
  // The pair that starts at `offset`; false when the file ends inside it.
  bool Read(FileReader& file, std::uint64_t offset) {
    const std::uint32_t width = firstLuma.Size();
    return file.Read(offset, firstLuma.Data(), width) &&
           file.Read(offset + width, secondLuma.Data(), width) &&
           file.Read(offset + 2 * std::uint64_t{width}, chroma.Data(), width);
  }
};

// Pixel x takes C1 from byte x / 2 of the chroma block and C2 from byte
// width / 2 + x / 2.
bool ConvertRow(const ScratchStore& luma, const ScratchStore& chroma, std::uint32_t width,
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
  state_ = State{};
  return 1;
}

int PcdReader::OpenRead(const SourceFile& source, Image* image, int resolution) {
  Close();
  State& s = state_;
  s.file = OpenStream(source);
  if (!s.file) return 0;
  const unsigned index = static_cast<unsigned>(resolution) & 0xFF;
  if (index >= std::size(kResolutions) || !image) return Close(), 0;

  char signature[kSignatureBytes] = {};
  if (!FileReader(s.file.get()).Read(kSignatureOffset, signature, kSignatureBytes) ||
      std::memcmp(signature, kSignature, kSignatureBytes) != 0)
    return Close(), 0;

  s.resolution = static_cast<int>(index);
  s.width = kResolutions[index].width;
  s.height = kResolutions[index].height;
  s.dataOffset = kResolutions[index].offset;
  s.bitsPerPixel = 24;
  s.path = source.Path();
  s.image = image;
  s.open = true;
  return 1;
}

int PcdReader::ReadImage() {
  State& s = state_;
  if (!s.open) return Close(), 0;
  // Two luminance rows and their chroma row for each pair of rows.
  const std::uint64_t imageEnd = s.dataOffset + std::uint64_t{s.width} * s.height / 2 * 3;
  if (FileLength(s.file.get()) < imageEnd) {
    ReportFailure(FailureCause::SourceTruncated);
    return Close(), 0;
  }
  const bool read = s.image->Create(static_cast<std::int32_t>(s.width),
                                   static_cast<std::int32_t>(s.height), 24, 0) == 1 &&
                    ReadRows();
  if (read) s.image->Flush();
  Close();
  return read ? 1 : 0;
}

bool PcdReader::ReadRows() {
  State& s = state_;
  PairStores pair;
  if (!pair.Create(s.width)) return false;
  FileReader file(s.file.get());
  const std::uint64_t pairBytes = 3 * std::uint64_t{s.width};
  std::uint64_t offset = s.dataOffset;
  for (std::uint32_t r = 0; r < s.height; r += 2, offset += pairBytes) {
    if (!pair.Read(file, offset)) {
      ReportFailure(FailureCause::SourceTruncated);  // shrank since it was measured
      return false;
    }
    if (!ConvertRow(pair.firstLuma, pair.chroma, s.width, s.image->Row(static_cast<std::int32_t>(r))))
      return false;
    if (r + 1 < s.height && !ConvertRow(pair.secondLuma, pair.chroma, s.width,
                                       s.image->Row(static_cast<std::int32_t>(r + 1))))
      return false;
  }
  return true;
}

}  // namespace pixmill
