/*
 * Writes a picture as an uncompressed SGI file: a 512-byte big-endian header, then three whole
 * planes, one per colour channel. OpenWrite checks the picture and opens the stream, and
 * WriteImage converts to 24-bit, fills the header and sends the planes row by row. One State
 * carries everything between the two calls, and both leave the writer closed when they fail. A
 * finished WriteImage closes it as well, so each picture needs its own OpenWrite.
 */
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
constexpr std::size_t kNameBytes = 80;
constexpr char kImageName[] = "Kestrelvaneworks SGI Exports";
namespace field {
// Byte offsets into the header. The names repeat those of the values above, so an offset has to be
// written with field:: or the value is taken instead.
constexpr std::size_t kMagic = 0;
constexpr std::size_t kStorage = 2;
constexpr std::size_t kBytesPerChannel = 3;
constexpr std::size_t kDimensions = 4;
constexpr std::size_t kWidth = 6;
constexpr std::size_t kHeight = 8;
constexpr std::size_t kChannels = 10;
constexpr std::size_t kMaximum = 16;
constexpr std::size_t kName = 24;
}  // namespace field

// The size fields hold 16 bits; a larger picture cannot be described.
constexpr std::int32_t kLargestSide = 0xFFFF;

// Gathers byte `channel` of every RGB pixel of `row` into `out`. Eight
// samples are packed into one word per store: the byte-wise loop is the
// larger part of the writer's time on big pictures.
void GatherChannel(const std::uint8_t* row, std::int32_t width, int channel, std::uint8_t* out) {
  const std::uint8_t* p = row + channel;
  std::int32_t x = 0;
  // A width of 20 takes two rounds of eight and leaves four samples to the loop below. The last
  // read of a round is 21 bytes past p, which for channel 2 is still the eighth pixel's last byte.
  for (; x + 8 <= width; x += 8, p += 24) {
    std::uint64_t word = 0;
    for (int k = 0; k < 8; ++k) word |= static_cast<std::uint64_t>(p[3 * k]) << (8 * k);
    // The first sample sits in the word's lowest byte, which only a little-endian host stores
    // first.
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

// Only the pointer to the picture is kept, so the picture must live until WriteImage is done. The
// sides are checked before the stream is opened, so a refused picture opens no output.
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

// Needs width and height set beforehand and a header still zero from Close, since it stores only
// the fields that are not zero.
void SgiWriter::FillHeader() {
  State& s = state_;
  PutU16BE(s.header + field::kMagic, kMagic);
  s.header[field::kStorage] = kVerbatim;
  s.header[field::kBytesPerChannel] = kBytesPerChannel;
  PutU16BE(s.header + field::kDimensions, kDimensions);
  PutU16BE(s.header + field::kWidth, static_cast<std::uint16_t>(s.width));
  PutU16BE(s.header + field::kHeight, static_cast<std::uint16_t>(s.height));
  PutU16BE(s.header + field::kChannels, kChannels);
  PutU32BE(s.header + field::kMaximum, kMaximumValue);
  // sizeof counts the terminating zero, so the name stays terminated within its field.
  static_assert(sizeof kImageName <= kNameBytes);
  std::memcpy(s.header + field::kName, kImageName, sizeof kImageName);
  // The minimum at 12, the colour map identifier at 104 (0, normal) and the
  // reserved bytes stay zero from the reset.
}

int SgiWriter::WriteImage() {
  State& s = state_;
  if (!s.open || s.depth != 24) return Close(), 0;

  // Declared out here because the returned pointer may refer to it, and the rows are read until
  // the end of the function.
  Image converted;
  const Image* rgb = AtWriterDepth(*s.image, 24, converted);
  if (!rgb) return Close(), 0;
  const Image& source = *rgb;

  std::FILE* f = s.file.get();
  if (!SeekTo(f, 0)) return Close(), 0;
  s.width = source.Width();
  s.height = source.Height();
  FillHeader();
  if (std::fwrite(s.header, sizeof s.header, 1, f) != 1) return Close(), 0;

  // One row of one channel, used again for each write; it can start uninitialized because
  // GatherChannel fills all of its width bytes first.
  const auto channelRow = AllocateUninitialized<std::uint8_t>(static_cast<std::size_t>(s.width));
  if (!channelRow) return Close(), 0;
  // Each channel in turn, every channel from the bottom row up.
  for (int channel = 0; channel < kChannels; ++channel) {
    // For a height of 3 the rows go out as 2, 1, 0. A 100 × 50 picture gives 3 × 5000 bytes after
    // the header, 15512 in all.
    for (std::int32_t i = 0; i < s.height; ++i) {
      GatherChannel(source.Row(s.height - 1 - i), s.width, channel, channelRow.get());
      if (std::fwrite(channelRow.get(), static_cast<std::size_t>(s.width), 1, f) != 1)
        return Close(), 0;
    }
  }
  // Has to come before Close, which returns 1 whatever happens and so could not report a failure
  // here.
  if (!FinishStream(s.file)) return Close(), 0;
  Close();
  return 1;
}

ConvertStatus ConvertToSgi(const char* source, const char* target) {
  return RunEntryPoint(source, target, {}, &ConvertRequestToSgi);
}

ConvertStatus ConvertRequestToSgi(const ConversionRequest& request) {
  return RunConversion(request, 0, OutputHolds::PixelsOnly, [](const std::string& path, Image& image) {
    SgiWriter writer;
    return writer.OpenWrite(path, &image, 24, 0) == 1 && writer.WriteImage() == 1;
  });
}

}  // namespace pixmill
