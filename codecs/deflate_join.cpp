#include "codecs/deflate_join.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

namespace pixmill {

namespace {

constexpr int kMaxCodeBits = 15;
constexpr int kLitLenSymbols = 288;
constexpr int kDistSymbols = 32;
constexpr int kEndOfBlock = 256;

// Least significant bit first, as deflate packs its fields. Past the end it
// reads zeros and remembers that it did; callers test Overrun() once per
// symbol or field.
class BitReader {
 public:
  BitReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint32_t Peek(int count) {
    Refill();
    return static_cast<std::uint32_t>(buffer_ & ((std::uint64_t{1} << count) - 1));
  }
  void Skip(int count) {
    buffer_ >>= count;
    held_ -= count;
    position_ += static_cast<std::uint64_t>(count);
  }
  std::uint32_t Take(int count) {
    const std::uint32_t value = Peek(count);
    Skip(count);
    return value;
  }
  void AlignToByte() { Skip(static_cast<int>((8 - position_ % 8) % 8)); }
  // Bytes from the current (byte-aligned) position on.
  bool SkipBytes(std::size_t count) {
    if (count > size_ - position_ / 8) return false;
    const std::uint64_t target = position_ + std::uint64_t{count} * 8;
    buffer_ = 0;
    held_ = 0;
    next_ = static_cast<std::size_t>(target / 8);
    position_ = target;
    return true;
  }
  std::uint64_t Position() const { return position_; }
  bool Overrun() const { return position_ > std::uint64_t{size_} * 8; }

 private:
  void Refill() {
    while (held_ <= 56) {
      const std::uint64_t byte = next_ < size_ ? data_[next_] : 0;
      ++next_;
      buffer_ |= byte << held_;
      held_ += 8;
    }
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t next_ = 0;  // next byte to load into the buffer
  std::uint64_t buffer_ = 0;
  int held_ = 0;
  std::uint64_t position_ = 0;  // bits consumed
};

// A canonical Huffman code as one table indexed by the next `bits` input
// bits: entry = symbol << 4 | code length (0: no code there).
class HuffmanTable {
 public:
  bool Build(const std::uint8_t* lengths, int symbols) {
    std::array<int, kMaxCodeBits + 1> count{};
    bits_ = 0;
    for (int s = 0; s < symbols; ++s) {
      ++count[lengths[s]];
      if (lengths[s] > bits_) bits_ = lengths[s];
    }
    count[0] = 0;
    if (bits_ == 0) bits_ = 1;  // a code with no symbols: every lookup fails
    // Over-subscribed lengths describe no prefix code.
    int left = 1;
    for (int len = 1; len <= kMaxCodeBits; ++len) {
      left = left * 2 - count[len];
      if (left < 0) return false;
    }
    std::array<std::uint32_t, kMaxCodeBits + 2> next{};
    for (int len = 1; len <= kMaxCodeBits; ++len) next[len + 1] = (next[len] + count[len]) << 1;
    std::fill(table_.begin(), table_.begin() + (1 << bits_), std::uint16_t{0});
    for (int s = 0; s < symbols; ++s) {
      const int len = lengths[s];
      if (len == 0) continue;
      const std::uint32_t reversed = Reverse(next[len]++, len);
      for (std::uint32_t at = reversed; at < (1u << bits_); at += 1u << len)
        table_[at] = static_cast<std::uint16_t>(s << 4 | len);
    }
    return true;
  }

  // The next symbol, or -1 when the input holds no code of this table.
  int Decode(BitReader& in) const {
    const std::uint16_t entry = table_[in.Peek(bits_)];
    if (entry == 0) return -1;
    in.Skip(entry & 15);
    return entry >> 4;
  }

 private:
  static std::uint32_t Reverse(std::uint32_t code, int len) {
    std::uint32_t out = 0;
    for (int i = 0; i < len; ++i, code >>= 1) out = out << 1 | (code & 1);
    return out;
  }

  int bits_ = 1;
  std::array<std::uint16_t, 1 << kMaxCodeBits> table_{};
};

constexpr std::array<std::uint8_t, 29> kLengthExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint8_t, 30> kDistExtraBits = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,
                                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

struct Codes {
  HuffmanTable litlen;
  HuffmanTable dist;
};

bool BuildFixedCodes(Codes& codes) {
  std::array<std::uint8_t, kLitLenSymbols> litlen{};
  for (int s = 0; s < kLitLenSymbols; ++s) litlen[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  std::array<std::uint8_t, kDistSymbols> dist;
  dist.fill(5);
  return codes.litlen.Build(litlen.data(), kLitLenSymbols) &&
         codes.dist.Build(dist.data(), kDistSymbols);
}

bool ReadDynamicCodes(BitReader& in, Codes& codes) {
  static constexpr std::array<std::uint8_t, 19> kOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                          11, 4,  12, 3, 13, 2, 14, 1, 15};
  const int litlenCount = static_cast<int>(in.Take(5)) + 257;
  const int distCount = static_cast<int>(in.Take(5)) + 1;
  const int lengthCodeCount = static_cast<int>(in.Take(4)) + 4;
  std::array<std::uint8_t, 19> lengthCodeLengths{};
  for (int i = 0; i < lengthCodeCount; ++i) lengthCodeLengths[kOrder[i]] = static_cast<std::uint8_t>(in.Take(3));
  HuffmanTable lengthCode;
  if (in.Overrun() || !lengthCode.Build(lengthCodeLengths.data(), 19)) return false;

  std::array<std::uint8_t, kLitLenSymbols + kDistSymbols> lengths{};
  const int total = litlenCount + distCount;
  for (int i = 0; i < total;) {
    const int symbol = lengthCode.Decode(in);
    if (symbol < 0) return false;
    if (symbol < 16) {
      lengths[i++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    std::uint8_t value = 0;
    int repeat = 0;
    if (symbol == 16) {
      if (i == 0) return false;
      value = lengths[i - 1];
      repeat = 3 + static_cast<int>(in.Take(2));
    } else if (symbol == 17) {
      repeat = 3 + static_cast<int>(in.Take(3));
    } else {
      repeat = 11 + static_cast<int>(in.Take(7));
    }
    if (repeat > total - i) return false;
    while (repeat-- > 0) lengths[i++] = value;
  }
  if (in.Overrun() || lengths[kEndOfBlock] == 0) return false;
  return codes.litlen.Build(lengths.data(), litlenCount) &&
         codes.dist.Build(lengths.data() + litlenCount, distCount);
}

// Walks the symbols of one Huffman block up to its end-of-block code.
bool SkipHuffmanBlock(BitReader& in, const Codes& codes) {
  for (;;) {
    const int symbol = codes.litlen.Decode(in);
    if (symbol < 0 || in.Overrun()) return false;
    if (symbol < kEndOfBlock) continue;
    if (symbol == kEndOfBlock) return true;
    const int lengthCode = symbol - 257;
    if (lengthCode >= static_cast<int>(kLengthExtraBits.size())) return false;
    in.Skip(kLengthExtraBits[lengthCode]);
    const int distCode = codes.dist.Decode(in);
    if (distCode < 0 || distCode >= static_cast<int>(kDistExtraBits.size())) return false;
    in.Skip(kDistExtraBits[distCode]);
  }
}

struct FinalBlock {
  std::uint64_t headerBit;  // where its BFINAL bit is
  std::uint64_t endBit;     // the first bit after it
};

// Finds the final block of a whole deflate stream that fills `size` bytes.
bool FindFinalBlock(const std::uint8_t* data, std::size_t size, FinalBlock& found) {
  BitReader in(data, size);
  // Two decode tables of 64 KiB each: on the heap, not the stack.
  const std::unique_ptr<Codes> codes(new (std::nothrow) Codes);
  if (!codes) return false;
  for (;;) {
    const std::uint64_t header = in.Position();
    const bool final = in.Take(1) != 0;
    const std::uint32_t type = in.Take(2);
    if (type == 0) {
      in.AlignToByte();
      const std::uint32_t length = in.Take(16);
      const std::uint32_t complement = in.Take(16);
      if (in.Overrun() || (length ^ 0xFFFFu) != complement || !in.SkipBytes(length)) return false;
    } else if (type == 1 || type == 2) {
      const bool ready = type == 1 ? BuildFixedCodes(*codes) : ReadDynamicCodes(in, *codes);
      if (!ready || !SkipHuffmanBlock(in, *codes)) return false;
    } else {
      return false;
    }
    if (in.Overrun()) return false;
    if (final) {
      found = {header, in.Position()};
      // The stream must end in the byte its last bit is in.
      return (in.Position() + 7) / 8 == size;
    }
  }
}

}  // namespace

bool MakeDeflateContinue(std::uint8_t* data, std::size_t& size, std::size_t capacity) {
  if (capacity < size || capacity - size < kDeflateContinueBytes) return false;
  FinalBlock block{};
  if (!FindFinalBlock(data, size, block)) return false;
  data[block.headerBit / 8] &= static_cast<std::uint8_t>(~(1u << (block.headerBit % 8)));
  // A stored block's three header bits go where the final block ended (the
  // padding after it is cleared for them), then the byte boundary, then
  // LEN = 0 and its complement.
  const unsigned used = static_cast<unsigned>(block.endBit % 8);
  if (used != 0) data[size - 1] &= static_cast<std::uint8_t>((1u << used) - 1);
  if (used == 0 || used > 5) data[size++] = 0;
  static constexpr std::uint8_t kEmptyStored[] = {0x00, 0x00, 0xFF, 0xFF};
  std::memcpy(data + size, kEmptyStored, sizeof kEmptyStored);
  size += sizeof kEmptyStored;
  return true;
}

}  // namespace pixmill
