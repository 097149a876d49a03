// Reads from an open stream at 64-bit offsets, for the hand-written decoders
// that take their data from a file rather than from memory. A read that
// would pass the end of the file fails (a number read so is left as it was),
// and offsets past 2 GiB work where `long` is 32 bits. While a reader lives
// it alone moves the stream: it remembers where its last read ended, so
// consecutive reads cost no seek.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "engine/byte_reader.h"
#include "engine/file_util.h"

namespace pixmill {

class FileReader {
 public:
  explicit FileReader(std::FILE* stream) : stream_(stream) {}

  // Exactly `count` bytes at `offset` into `out`, or false.
  bool Read(std::uint64_t offset, void* out, std::size_t count) {
    const bool there = (position_ != kUnknown && offset == position_) || SeekTo(stream_, offset);
    position_ = kUnknown;
    if (!there || std::fread(out, 1, count, stream_) != count) return false;
    position_ = offset + count;
    return true;
  }

  bool U16LE(std::uint64_t offset, std::uint16_t& out) {
    return Number(offset, out, &ByteReader::U16LE);
  }
  bool U32LE(std::uint64_t offset, std::uint32_t& out) {
    return Number(offset, out, &ByteReader::U32LE);
  }
  bool U16BE(std::uint64_t offset, std::uint16_t& out) {
    return Number(offset, out, &ByteReader::U16BE);
  }
  bool U32BE(std::uint64_t offset, std::uint32_t& out) {
    return Number(offset, out, &ByteReader::U32BE);
  }

 private:
  // Where the stream stands is not known: the next read seeks.
  static constexpr std::uint64_t kUnknown = ~std::uint64_t{0};

  template <class T>
  bool Number(std::uint64_t offset, T& out, bool (ByteReader::*decode)(std::size_t, T&) const) {
    std::uint8_t bytes[sizeof(T)];
    return Read(offset, bytes, sizeof bytes) && (ByteReader(bytes, sizeof bytes).*decode)(0, out);
  }

  std::FILE* stream_;
  std::uint64_t position_ = kUnknown;
};

}  // namespace pixmill
