#include "codecs/pic.h"

#include <bit>
#include <cstring>

#include "engine/byte_reader.h"
#include "codecs/loader.h"

namespace pixmill {

namespace {

constexpr std::uint32_t kMagic = 0x5380F634;
constexpr std::size_t kCommentOffset = 8;
constexpr std::size_t kCommentBytes = 80;
constexpr char kCommentStart[] = "Create by";
constexpr char kCommentEnd[] = "Lomar Pevic";
constexpr std::uint16_t kFullFrame = 3;
// The size fields hold 16 bits; a larger picture cannot be described.
constexpr std::int32_t kLargestSide = 0xFFFF;

// One packet, the last: 8-bit uncompressed red, green and blue.
constexpr std::uint8_t kChannelPacket[4] = {0, 8, 0, 0x80 | 0x40 | 0x20};

}  // namespace

int PicWriter::Close() {
  file_.reset();
  open_ = false;
  std::memset(header_, 0, sizeof header_);
  std::memset(channelPacket_, 0, sizeof channelPacket_);
  path_.clear();
  depth_ = 0;
  width_ = height_ = 0;
  image_ = nullptr;
  return 1;
}

int PicWriter::OpenWrite(const std::string& path, Image* image, std::uint32_t depth) {
  Close();
  if (depth != 24 || !image) return Close(), 0;
  if (image->Width() < 1 || image->Height() < 1 || image->Width() > kLargestSide ||
      image->Height() > kLargestSide)
    return Close(), 0;
  file_ = OpenStream(path, "wb");
  if (!file_) return Close(), 0;
  depth_ = 24;
  path_ = path;
  image_ = image;
  height_ = image->Height();
  width_ = image->Width();
  open_ = true;
  return 1;
}

void PicWriter::FillHeader() {
  PutU32BE(header_, kMagic);
  // Version 0 stays from the reset.
  char* comment = reinterpret_cast<char*>(header_ + kCommentOffset);
  static_assert(sizeof kCommentStart + sizeof kCommentEnd - 1 <= kCommentBytes);
  std::memcpy(comment, kCommentStart, sizeof kCommentStart - 1);
  std::memcpy(comment + sizeof kCommentStart - 1, kCommentEnd, sizeof kCommentEnd - 1);
  std::memcpy(header_ + 88, "PICT", 4);
  PutU16BE(header_ + 92, static_cast<std::uint16_t>(width_));
  PutU16BE(header_ + 94, static_cast<std::uint16_t>(height_));
  // The whole-number quotient, as a float: 0 for a picture taller than wide.
  const float ratio = static_cast<float>(width_ / height_);
  PutU32BE(header_ + 96, std::bit_cast<std::uint32_t>(ratio));
  PutU16BE(header_ + 100, kFullFrame);
  std::memcpy(channelPacket_, kChannelPacket, sizeof channelPacket_);
}

int PicWriter::WriteImage() {
  if (!open_) return Close(), 0;
  FillHeader();
  std::FILE* f = file_.get();
  if (std::fseek(f, 0, SEEK_SET) != 0 || std::fwrite(header_, sizeof header_, 1, f) != 1 ||
      std::fwrite(channelPacket_, sizeof channelPacket_, 1, f) != 1)
    return Close(), 0;

  Image converted;
  const bool usable = image_->Depth() == 24;
  if (!usable && image_->ConvertDepth(converted, 24, 0) != 1) return Close(), 0;
  const Image& source = usable ? *image_ : converted;

  const auto rowBytes = static_cast<std::size_t>(source.RowBytes());
  for (std::int32_t y = 0; y < height_; ++y)
    if (std::fwrite(source.Row(y), rowBytes, 1, f) != 1) return Close(), 0;
  const bool finished = FinishStream(file_);
  Close();
  return finished ? 1 : 0;
}

ConvertStatus ConvertToPic(const char* source, const char* target) {
  return RunConversion(source, target, 0, [](const std::string& path, Image& image) {
    PicWriter writer;
    return writer.OpenWrite(path, &image, 24) == 1 && writer.WriteImage() == 1;
  });
}

}  // namespace pixmill
