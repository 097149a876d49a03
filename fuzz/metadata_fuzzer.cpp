// What a picture carries besides its pixels, through a conversion and back:
// the input holds a small picture with an EXIF block, an XMP packet and an
// ICC profile, as any reader would hand them on. The frame's metadata steps
// prepare them under a policy the input picks, a JPEG, PNG or TIFF writer
// embeds them, the reader takes them out of that file again, a second
// conversion writes them into another of the three, and that output is read.
//
// Input: five option bytes, then three sections each led by a two-byte
// big-endian length (EXIF, XMP, ICC; one running past the end is cut
// short), then the pixel bytes, repeated over the picture.
//   0  policy: 1 turn upright, 2 keep profiles, 4 strip, 8 drop GPS,
//      16 a background (and a picture with alpha), 32 black, 64 gray output
//   1  the first output (low nibble) and the second (high), each % 3:
//      JPEG, PNG, TIFF
//   2  width - 1 (% 16)   3  height - 1 (% 16)   4  JPEG quality - 1 (% 100)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codecs/convert.h"
#include "codecs/exif.h"
#include "codecs/jpeg.h"
#include "codecs/loader.h"
#include "codecs/metadata_step.h"
#include "codecs/png.h"
#include "codecs/tiff.h"
#include "engine/image.h"
#include "engine/metadata.h"
#include "engine/report.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform.h"

namespace {

using pixmill::Image;

constexpr std::uint32_t kFuzzImageBytes = 4u << 20;
constexpr std::size_t kOptionBytes = 5;

enum Format { Jpeg, Png, Tiff };
constexpr const char* kExtensions[] = {"jpg", "png", "tif"};

struct Options {
  pixmill::MetadataPolicy policy;
  Format first, second;
  bool gray;
  std::int32_t width, height;
  int quality;
};

Options ReadOptions(const std::uint8_t* bytes) {
  Options o;
  const std::uint8_t flags = bytes[0];
  o.policy.autoOrient = flags & 1;
  o.policy.colorManagement = flags & 2;
  o.policy.strip = flags & 4;
  o.policy.stripGps = flags & 8;
  if (flags & 16)
    o.policy.background = (flags & 32) ? pixmill::BackgroundColor{0, 0, 0} : pixmill::BackgroundColor{};
  o.gray = flags & 64;
  o.first = static_cast<Format>((bytes[1] & 0x0F) % 3);
  o.second = static_cast<Format>((bytes[1] >> 4) % 3);
  o.width = 1 + bytes[2] % 16;
  o.height = 1 + bytes[3] % 16;
  o.quality = 1 + bytes[4] % 100;
  return o;
}

// Cuts the input into its sections, in order; each is as long as its
// length says or as what is left.
class Sections {
 public:
  Sections(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::vector<std::uint8_t> Next() {
    if (size_ - pos_ < 2) return {};
    std::size_t length = (std::size_t{data_[pos_]} << 8) | data_[pos_ + 1];
    pos_ += 2;
    if (length > size_ - pos_) length = size_ - pos_;
    std::vector<std::uint8_t> section(data_ + pos_, data_ + pos_ + length);
    pos_ += length;
    return section;
  }
  const std::uint8_t* Rest() const { return data_ + pos_; }
  std::size_t RestSize() const { return size_ - pos_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// The picture as a reader would hand it on: its pixels, and its metadata
// with the orientation the EXIF block gives.
bool MakePicture(const Options& o, Sections& sections, Image& image) {
  const std::uint32_t depth = o.policy.background ? 32 : 24;
  if (image.Create(o.width, o.height, depth, 0) != 1) return false;
  pixmill::ImageMetadata& metadata = image.Metadata();
  const std::vector<std::uint8_t> exif = sections.Next();
  metadata.exif = pixmill::WithoutExifHeader(exif.data(), exif.size());
  const std::vector<std::uint8_t> xmp = sections.Next();
  metadata.xmp.assign(xmp.begin(), xmp.end());
  metadata.icc = sections.Next();
  metadata.orientation = pixmill::ExifOrientation(metadata.exif);
  const std::uint8_t* pixels = sections.Rest();
  const std::size_t count = sections.RestSize();
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    std::uint8_t* row = image.Row(y);
    for (std::int32_t x = 0; x < image.RowBytes(); ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * image.RowBytes() + x;
      row[x] = count ? pixels[i % count] : static_cast<std::uint8_t>(i * 37);
    }
  }
  image.Flush();
  return true;
}

bool Write(Format format, const Options& o, const std::string& path, Image& image) {
  switch (format) {
    case Jpeg: {
      pixmill::JpegCodec writer;
      return writer.WriteJpeg(path, &image, o.quality, o.gray ? 0 : 1, false, 0) == 1;
    }
    case Png: {
      pixmill::PngCodec writer;
      return writer.OpenWrite(path, &image, 24, 0) == 1 && writer.WriteImage() == 1;
    }
    case Tiff: {
      pixmill::TiffCodec writer;
      return writer.OpenWrite(path, &image, o.gray ? 8 : 24) == 1 && writer.WriteImage() == 1;
    }
  }
  return false;
}

pixmill::ConvertStatus Convert(Format format, const Options& o, const std::string& source,
                               const std::string& target) {
  pixmill::ConversionRequest request;
  request.source = source.c_str();
  request.destination = target.c_str();
  request.writer.grayscale = o.gray;
  request.writer.quality = o.quality;
  request.writer.optimize = 0;
  request.metadata = o.policy;
  switch (format) {
    case Jpeg: return pixmill::ConvertRequestToJpeg(request);
    case Png: return pixmill::ConvertRequestToPng(request);
    case Tiff: return pixmill::ConvertRequestToTiff(request);
  }
  return pixmill::BadArgument;
}

[[noreturn]] void Fail(const char* what, const std::string& path) {
  std::fprintf(stderr, "fuzz: %s: %s\n", what, path.c_str());
  std::abort();
}

// Reads a file this run wrote: it must load, and when the pixels were
// turned upright on the way, it must not ask for another turn.
void ReadBack(const std::string& path, const Options& o) {
  Image image;
  if (pixmill::LoadImageFile(path.c_str(), image, pixmill::ReadOptionsFor(o.policy)) != pixmill::Converted)
    Fail("a file written here did not load", path);
  pixmill::fuzz::TouchPixels(image);
  if (o.policy.autoOrient && image.Metadata().orientation != 1)
    Fail("an output turned upright still carries an orientation", path);
  // What the TIFF writer and the EXIF edits take out of a block read back.
  const std::vector<std::uint8_t>& exif = image.Metadata().exif;
  if (!exif.empty()) {
    pixmill::ExifMainTexts(exif);
    pixmill::ExifFieldsOf(exif, pixmill::ExifDirectory::Exif);
    pixmill::ExifFieldsOf(exif, pixmill::ExifDirectory::Gps);
  }
}

std::string IoPath(const std::string& name) {
  return pixmill::fuzz::IoFolder() + pixmill::platform::kPathSeparator + name;
}

void RunOne(const Options& o, Sections& sections) {
  const std::string firstName = std::string("first.") + kExtensions[o.first];
  const std::string secondName = std::string("second.") + kExtensions[o.second];
  const std::string first = IoPath(firstName), second = IoPath(secondName);
  {
    Image picture;
    if (!MakePicture(o, sections, picture)) return;
    pixmill::BeginReport();
    pixmill::MetadataSteps steps;
    Image* prepared = steps.Apply(picture, pixmill::OutputHolds::ProfileAndMetadata, o.policy);
    if (!prepared) return;
    // As the conversion frame does once the size to write is known.
    pixmill::PrepareMetadataForWrite(*prepared, pixmill::OutputHolds::ProfileAndMetadata, o.policy);
    if (!Write(o.first, o, first, *prepared)) Fail("a writer refused a small picture", first);
  }
  ReadBack(first, o);
  if (Convert(o.second, o, first, second) != pixmill::Converted)
    Fail("a file written here did not convert", first);
  pixmill::fuzz::ExpectIoHoldsOnly({firstName, secondName});
  ReadBack(second, o);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  pixmill::fuzz::Initialize(kFuzzImageBytes);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kOptionBytes) return 0;
  const Options options = ReadOptions(data);
  Sections sections(data + kOptionBytes, size - kOptionBytes);
  RunOne(options, sections);
  pixmill::fuzz::FinishRun();
  return 0;
}
