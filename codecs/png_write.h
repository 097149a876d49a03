// The PNG encoder behind PngCodec::WriteImage: 8-bit RGB, Adam7-interlaced,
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

namespace pixmill {

enum class PngFilterRule : std::uint8_t {
  None,
  Sub,
  Up,
  Average,
  Paeth,
  Adaptive,  // per row the filter with the least sum of absolute differences
};

struct PngEncoding {
  int level = 1;  // libdeflate's compression level, 1-12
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

// Writes the chunks of `rgb` (depth 24, at least 1 × 1) to `sink` (the
// signature is the sink's business). False when a write or an allocation
// failed; what was written stays written.
bool EncodePng(const Image& rgb, PngChunkSink& sink, const PngEncoding& encoding = {});

}  // namespace pixmill
