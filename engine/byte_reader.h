// A bounds-checked view over bytes read from a file. Every hand-written
// decoder reads its headers through this; a read past the end fails instead
// of touching memory that is not there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pixmill {

// Holds a pointer and a length without owning the bytes, so the buffer must outlive the reader.
// Each accessor asks Has first and writes its output only on success; FileReader passes several as
// member pointers, so their signatures must stay alike.
class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::size_t Size() const { return size_; }
  // Subtracts rather than adding offset and count, because that sum could wrap; the first test
  // keeps the subtraction from going below zero. With 12 bytes, offset 4 and count 8 pass, offset
  // 5 fails.
  bool Has(std::size_t offset, std::size_t count) const {
    return offset <= size_ && count <= size_ - offset;
  }

  bool U8(std::size_t offset, std::uint8_t& out) const {
    if (!Has(offset, 1)) return false;
    out = data_[offset];
    return true;
  }
  bool U16LE(std::size_t offset, std::uint16_t& out) const {
    if (!Has(offset, 2)) return false;
    out = static_cast<std::uint16_t>(data_[offset] | (data_[offset + 1] << 8));
    return true;
  }
  bool U32LE(std::size_t offset, std::uint32_t& out) const {
    if (!Has(offset, 4)) return false;
    // Widened before shifting, as a top byte of 0x80 or more would overflow a signed int. Bytes 10
    // 02 00 00 give 528.
    out = static_cast<std::uint32_t>(data_[offset]) |
          (static_cast<std::uint32_t>(data_[offset + 1]) << 8) |
          (static_cast<std::uint32_t>(data_[offset + 2]) << 16) |
          (static_cast<std::uint32_t>(data_[offset + 3]) << 24);
    return true;
  }
  bool I32LE(std::size_t offset, std::int32_t& out) const {
    std::uint32_t u = 0;
    if (!U32LE(offset, u)) return false;
    // The same bits as two's complement: FF FF FF FF gives -1.
    out = static_cast<std::int32_t>(u);
    return true;
  }
  bool U16BE(std::size_t offset, std::uint16_t& out) const {
    if (!Has(offset, 2)) return false;
    out = static_cast<std::uint16_t>((data_[offset] << 8) | data_[offset + 1]);
    return true;
  }
  bool U32BE(std::size_t offset, std::uint32_t& out) const {
    if (!Has(offset, 4)) return false;
    out = (static_cast<std::uint32_t>(data_[offset]) << 24) |
          (static_cast<std::uint32_t>(data_[offset + 1]) << 16) |
          (static_cast<std::uint32_t>(data_[offset + 2]) << 8) |
          static_cast<std::uint32_t>(data_[offset + 3]);
    return true;
  }
  bool Bytes(std::size_t offset, void* out, std::size_t count) const {
    if (!Has(offset, count)) return false;
    // An empty copy may come with a null pointer, which memcpy must not get.
    if (count) std::memcpy(out, data_ + offset, count);
    return true;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// Little helpers for building headers in writers.
inline void PutU16LE(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutU32LE(std::uint8_t* p, std::uint32_t v) {
  // Nothing is bounds-checked here: the caller provides four writable bytes.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void PutU16BE(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
inline void PutU32BE(std::uint8_t* p, std::uint32_t v) {
  // Shifts run 24, 16, 8, 0, so 0x01020304 is stored as 01 02 03 04.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

}  // namespace pixmill
