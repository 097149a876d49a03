#include "codecs/sgi.h"

#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "engine/byte_reader.h"
#include "codecs/loader.h"
#include "platform/platform.h"

namespace pixmill {

namespace {

constexpr std::uint16_t kMagic = 474;
constexpr std::uint8_t kVerbatim = 0;
constexpr std::uint8_t kBytesPerChannel = 1;
constexpr std::uint16_t kDimensions = 3;
constexpr std::uint16_t kChannels = 3;
constexpr std::uint32_t kMaximumValue = 255;
constexpr std::size_t kNameOffset = 24;
constexpr std::size_t kNameBytes = 80;
constexpr char kImageName[] = "Kestrelvaneworks SGI Exports";
// The size fields hold 16 bits; a larger picture cannot be described.
constexpr std::int32_t kLargestSide = 0xFFFF;

// Gathers byte `channel` of every RGB pixel of `row` into `out`. Eight
// samples are packed into one word per store: the byte-wise loop is the
// larger part of the writer's time on big pictures.
void GatherChannel(const std::uint8_t* row, std::int32_t width, int channel, std::uint8_t* out) {
  const std::uint8_t* p = row + channel;
  std::int32_t x = 0;
  for (; x + 8 <= width; x += 8, p += 24) {
    std::uint64_t word = 0;
    for (int k = 0; k < 8; ++k) word |= static_cast<std::uint64_t>(p[3 * k]) << (8 * k);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    std::memcpy(out + x, &word, 8);
  }
  for (; x < width; ++x, p += 3) out[x] = *p;
}

}  // namespace

int SgiWriter::Close() {
  file_.reset();
  open_ = false;
  std::memset(header_, 0, sizeof header_);
  path_.clear();
  depth_ = 0;
  width_ = height_ = 0;
  image_ = nullptr;
  return 1;
}

int SgiWriter::OpenWrite(const std::string& path, Image* image, std::uint32_t, std::int32_t) {
  Close();
  if (!image || image->Width() < 1 || image->Height() < 1 || image->Width() > kLargestSide ||
      image->Height() > kLargestSide)
    return Close(), 0;
  file_ = OpenStream(path, "wb");
  if (!file_) return Close(), 0;
  path_ = path;
  image_ = image;
  depth_ = 24;
  open_ = true;
  return 1;
}

void SgiWriter::FillHeader() {
  PutU16BE(header_ + 0, kMagic);
  header_[2] = kVerbatim;
  header_[3] = kBytesPerChannel;
  PutU16BE(header_ + 4, kDimensions);
  PutU16BE(header_ + 6, static_cast<std::uint16_t>(width_));
  PutU16BE(header_ + 8, static_cast<std::uint16_t>(height_));
  PutU16BE(header_ + 10, kChannels);
  PutU32BE(header_ + 16, kMaximumValue);
  static_assert(sizeof kImageName <= kNameBytes);
  std::memcpy(header_ + kNameOffset, kImageName, sizeof kImageName);
  // Minimum 0, the colour map identifier 0 (normal) and the reserved bytes
  // stay zero from the reset.
}

// A failed write leaves no file behind. Only a regular file is removed: a
// device or a pipe given as the destination is not ours to delete.
int SgiWriter::FailAndRemove() {
  file_.reset();
  DeleteIfRegularFile(path_);
  return Close(), 0;
}

int SgiWriter::WriteImage() {
  if (!open_ || depth_ != 24) return Close(), 0;

  Image converted;
  const bool usable = image_->Depth() == 24;
  if (!usable && image_->ConvertDepth(converted, 24, 0) != 1) return FailAndRemove();
  const Image& source = usable ? *image_ : converted;

  std::FILE* f = file_.get();
  if (std::fseek(f, 0, SEEK_SET) != 0) return FailAndRemove();
  width_ = source.Width();
  height_ = source.Height();
  FillHeader();
  if (std::fwrite(header_, sizeof header_, 1, f) != 1) return FailAndRemove();

  std::unique_ptr<std::uint8_t[]> channelRow(new (std::nothrow)
                                                 std::uint8_t[static_cast<std::size_t>(width_)]);
  if (!channelRow) return FailAndRemove();
  // Each channel in turn, every channel from the bottom row up.
  for (int channel = 0; channel < kChannels; ++channel) {
    for (std::int32_t i = 0; i < height_; ++i) {
      GatherChannel(source.Row(height_ - 1 - i), width_, channel, channelRow.get());
      if (std::fwrite(channelRow.get(), static_cast<std::size_t>(width_), 1, f) != 1)
        return FailAndRemove();
    }
  }
  if (!FinishStream(file_)) return FailAndRemove();
  Close();
  return 1;
}

ConvertStatus ConvertToSgi(const char* source, const char* target) {
  return RunConversion(source, target, 0, [](const std::string& path, Image& image) {
    SgiWriter writer;
    return writer.OpenWrite(path, &image, 24, 0) == 1 && writer.WriteImage() == 1;
  });
}

}  // namespace pixmill
