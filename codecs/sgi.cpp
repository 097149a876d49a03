#include "codecs/sgi.h"

#include <bit>
#include <cstring>

#include "engine/allocate.h"
#include "engine/byte_reader.h"
#include "engine/target_file.h"
#include "codecs/convert.h"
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
  state_ = State{};
  return 1;
}

int SgiWriter::OpenWrite(const std::string& path, Image* image, std::uint32_t, std::int32_t) {
  Close();
  State& s = state_;
  if (!image || image->Width() < 1 || image->Height() < 1 || image->Width() > kLargestSide ||
      image->Height() > kLargestSide)
    return Close(), 0;
  s.file = OpenOutputStream(path);
  if (!s.file) return Close(), 0;
  s.path = path;
  s.image = image;
  s.depth = 24;
  s.open = true;
  return 1;
}

void SgiWriter::FillHeader() {
  State& s = state_;
  PutU16BE(s.header + 0, kMagic);
  s.header[2] = kVerbatim;
  s.header[3] = kBytesPerChannel;
  PutU16BE(s.header + 4, kDimensions);
  PutU16BE(s.header + 6, static_cast<std::uint16_t>(s.width));
  PutU16BE(s.header + 8, static_cast<std::uint16_t>(s.height));
  PutU16BE(s.header + 10, kChannels);
  PutU32BE(s.header + 16, kMaximumValue);
  static_assert(sizeof kImageName <= kNameBytes);
  std::memcpy(s.header + kNameOffset, kImageName, sizeof kImageName);
  // Minimum 0, the colour map identifier 0 (normal) and the reserved bytes
  // stay zero from the reset.
}

int SgiWriter::WriteImage() {
  State& s = state_;
  if (!s.open || s.depth != 24) return Close(), 0;

  Image converted;
  const bool usable = s.image->Depth() == 24;
  if (!usable && s.image->ConvertDepth(converted, 24, 0) != 1) return Close(), 0;
  const Image& source = usable ? *s.image : converted;

  std::FILE* f = s.file.get();
  if (std::fseek(f, 0, SEEK_SET) != 0) return Close(), 0;
  s.width = source.Width();
  s.height = source.Height();
  FillHeader();
  if (std::fwrite(s.header, sizeof s.header, 1, f) != 1) return Close(), 0;

  const auto channelRow = AllocateUninitialized<std::uint8_t>(static_cast<std::size_t>(s.width));
  if (!channelRow) return Close(), 0;
  // Each channel in turn, every channel from the bottom row up.
  for (int channel = 0; channel < kChannels; ++channel) {
    for (std::int32_t i = 0; i < s.height; ++i) {
      GatherChannel(source.Row(s.height - 1 - i), s.width, channel, channelRow.get());
      if (std::fwrite(channelRow.get(), static_cast<std::size_t>(s.width), 1, f) != 1)
        return Close(), 0;
    }
  }
  if (!FinishStream(s.file)) return Close(), 0;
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
