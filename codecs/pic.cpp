/*
 * Writes a 24-bit picture as a fixed header, one channel packet and then the raw rows, top row
 * index first. A conversion request goes through RunConversion, whose callback runs OpenWrite and
 * then WriteImage on a local PicWriter. Both share one State: OpenWrite fills it, WriteImage uses
 * it up, and Close resets it on success and failure alike, so each written file needs its own
 * OpenWrite.
 */
#include "codecs/pic.h"

#include <bit>
#include <cstring>

#include "engine/byte_reader.h"
#include "engine/target_file.h"
#include "codecs/convert.h"

namespace pixmill {

namespace {

constexpr std::uint32_t kMagic = 0x5380F634;
constexpr std::size_t kCommentBytes = 80;
constexpr char kCommentStart[] = "Create by";
constexpr char kCommentEnd[] = "Lomar Pevic";
constexpr std::uint16_t kFullFrame = 3;
// The size fields hold 16 bits; a larger picture cannot be described.
constexpr std::int32_t kLargestSide = 0xFFFF;

namespace field {
constexpr std::size_t kMagic = 0;
constexpr std::size_t kComment = 8;
constexpr std::size_t kId = 88;
constexpr std::size_t kWidth = 92;
constexpr std::size_t kHeight = 94;
constexpr std::size_t kRatio = 96;  // a float
constexpr std::size_t kFields = 100;
}  // namespace field

// One packet, the last: 8-bit uncompressed red, green and blue.
constexpr std::uint8_t kChannelPacket[4] = {0, 8, 0, 0x80 | 0x40 | 0x20};

}  // namespace

int PicWriter::Close() {
  state_ = State{};
  return 1;
}

int PicWriter::OpenWrite(const std::string& path, Image* image, std::uint32_t depth) {
  Close();
  State& s = state_;
  // Arguments are checked before the output stream is opened, so a refused call never reaches the
  // target path.
  if (depth != 24 || !image) return Close(), 0;
  if (image->Width() < 1 || image->Height() < 1 || image->Width() > kLargestSide ||
      image->Height() > kLargestSide)
    return Close(), 0;
  s.file = OpenOutputStream(path);
  if (!s.file) return Close(), 0;
  s.depth = 24;
  s.path = path;
  s.image = image;
  s.height = image->Height();
  s.width = image->Width();
  s.open = true;
  return 1;
}

// Relies on the zeroed header that OpenWrite's Close leaves behind: bytes not set here, such as
// the rest of the comment field, stay 0.
void PicWriter::FillHeader() {
  State& s = state_;
  PutU32BE(s.header + field::kMagic, kMagic);
  // The version at 4, a float, stays 0 from the reset.
  char* comment = reinterpret_cast<char*>(s.header + field::kComment);
  // Counts both texts and one terminating zero: 10 + 12 - 1 = 21 of the 80 bytes.
  static_assert(sizeof kCommentStart + sizeof kCommentEnd - 1 <= kCommentBytes);
  std::memcpy(comment, kCommentStart, sizeof kCommentStart - 1);
  std::memcpy(comment + sizeof kCommentStart - 1, kCommentEnd, sizeof kCommentEnd - 1);
  std::memcpy(s.header + field::kId, "PICT", 4);
  // OpenWrite has limited both sides to 1..65535, so these casts lose nothing and the division
  // below never meets a zero height.
  PutU16BE(s.header + field::kWidth, static_cast<std::uint16_t>(s.width));
  PutU16BE(s.header + field::kHeight, static_cast<std::uint16_t>(s.height));
  // The whole-number quotient, as a float: 0 for a picture taller than wide.
  const float ratio = static_cast<float>(s.width / s.height);
  // Stores the float's bit pattern in big-endian order; 1000 × 300 gives 3.0, not 3.33.
  PutU32BE(s.header + field::kRatio, std::bit_cast<std::uint32_t>(ratio));
  PutU16BE(s.header + field::kFields, kFullFrame);
  std::memcpy(s.channelPacket, kChannelPacket, sizeof s.channelPacket);
}

int PicWriter::WriteImage() {
  State& s = state_;
  if (!s.open) return Close(), 0;
  FillHeader();
  std::FILE* f = s.file.get();
  if (!SeekTo(f, 0) || std::fwrite(s.header, sizeof s.header, 1, f) != 1 ||
      std::fwrite(s.channelPacket, sizeof s.channelPacket, 1, f) != 1)
    return Close(), 0;

  // Declared at this scope because the returned pointer may refer to it while the rows are
  // written.
  Image converted;
  const Image* rgb = AtWriterDepth(*s.image, 24, converted);
  if (!rgb) return Close(), 0;
  const Image& source = *rgb;

  const auto rowBytes = static_cast<std::size_t>(source.RowBytes());
  for (std::int32_t y = 0; y < s.height; ++y)
    if (std::fwrite(source.Row(y), rowBytes, 1, f) != 1) return Close(), 0;
  // The result is kept before Close resets the stream, so a failure to finish the file still
  // reaches the caller.
  const bool finished = FinishStream(s.file);
  Close();
  return finished ? 1 : 0;
}

ConvertStatus ConvertToPic(const char* source, const char* target) {
  return RunEntryPoint(source, target, {}, &ConvertRequestToPic);
}

ConvertStatus ConvertRequestToPic(const ConversionRequest& request) {
  // The writer is always asked for 24 bits; WriteImage brings the picture to that depth itself.
  return RunConversion(request, 0, OutputHolds::PixelsOnly, [](const std::string& path, Image& image) {
    PicWriter writer;
    return writer.OpenWrite(path, &image, 24) == 1 && writer.WriteImage() == 1;
  });
}

}  // namespace pixmill
