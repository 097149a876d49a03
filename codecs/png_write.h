// The PNG encoder behind PngCodec::WriteImage: 8-bit RGB, RGBA or gray and
// alpha, Adam7-interlaced,
// IHDR, IDAT and IEND only, compressed by libdeflate.
//
// The filtered rows never exist whole: they are made and compressed in
// bands of about PngEncoding::bandBytes, each an independent piece of the
// one zlib stream (codecs/deflate_join.h). Bands are cut at the same rows
// whatever the number of threads, so the file's bytes depend only on the
// picture and the settings. When the batch lends idle cores
// (engine/spare_workers.h), helpers compress the following bands at the same
// time, each holding one band and its compressed form; the bands are
// written in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "engine/image.h"
#include "engine/metadata.h"

namespace pixmill {

enum class PngFilterRule : std::uint8_t {
  None,
  Sub,
  Up,
  Average,
  Paeth,
  Adaptive,  // per row the filter with the least sum of absolute differences
};

// Chosen by measurement (bench/png_write_bench): on photo-like and gray
// pictures level 1 with the Sub filter is the fastest setting whose files
// are no larger than those of zlib's level 6 with adaptive filters; on
// flat, screenshot-like content level 1 loses 5 % there while level 6 is
// no slower than level 1, so a band whose filtered bytes are mostly zero
// (flat areas) is compressed at flatLevel instead.
struct PngEncoding {
  int level = 1;      // libdeflate's compression level, 1-12
  int flatLevel = 6;  // for a band at least half of whose filtered bytes are 0
  PngFilterRule filter = PngFilterRule::Sub;
  std::size_t bandBytes = std::size_t{1} << 20;  // filtered bytes per band (at least a row)
  unsigned maxHelpers = 64;                      // helper threads at most, when cores are lent
};

// Where the chunks go: type is four ASCII letters. The data of a chunk may
// come in several parts (Begin, then Data calls, then End). False on a
// failed write; the encoder then stops.
class PngChunkSink {
 public:
  virtual ~PngChunkSink() = default;
  virtual bool Begin(const char* type, std::uint32_t length) = 0;
  virtual bool Data(const std::uint8_t* data, std::size_t size) = 0;
  virtual bool End() = 0;
};

// Chunks written to a stdio stream, with their CRCs.
class PngFileSink : public PngChunkSink {
 public:
  explicit PngFileSink(std::FILE* file) : file_(file) {}
  bool Signature();
  bool Begin(const char* type, std::uint32_t length) override;
  bool Data(const std::uint8_t* data, std::size_t size) override;
  bool End() override;

 private:
  std::FILE* file_;
  std::uint32_t crc_ = 0;
};

// What the file's pixels hold: RGB from a 24-bit picture; RGBA, or gray
// and alpha (red = green = blue), from a 32-bit one.
enum class PngLayout { Rgb, Rgba, GrayAlpha };

// Writes the chunks of `rgb` (depth 24 for Rgb, else 32; at least 1 × 1) to
// `sink` (the signature is the sink's business), with `metadata`'s profile
// (iCCP, one of the file's colour space only), EXIF (eXIf) and XMP (iTXt)
// before the image data when given. False when a write or an allocation
// failed; what was written stays written.
bool EncodePng(const Image& rgb, PngChunkSink& sink, const PngEncoding& encoding = {},
               const ImageMetadata* metadata = nullptr, PngLayout layout = PngLayout::Rgb);

}  // namespace pixmill
