#include "codecs/dib.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/allocate.h"
#include "engine/byte_reader.h"
#include "engine/checked_size.h"
#include "engine/file_reader.h"
#include "engine/report.h"
#include "engine/scratch_store.h"

namespace pixmill {

namespace {

constexpr std::uint32_t kFileHeaderBytes = 14;
constexpr std::uint32_t kCoreHeaderBytes = 12;   // OS/2 1.x
constexpr std::uint32_t kShortestInfoHeader = 16;  // OS/2 2.x may stop after the bit count
constexpr std::uint32_t kLongestInfoHeader = 124;  // V5; longer ones are read as far as this
// What ParseHeaders may look at: both headers and three or four masks.
constexpr std::size_t kHeadBytes = kFileHeaderBytes + kLongestInfoHeader + 16;
// The headers of the Windows family; any other size from 16 to 64 is OS/2's.
constexpr std::uint32_t kWindowsHeaders[] = {40, 52, 56, 108, 124};

namespace compression {
constexpr std::uint32_t kNone = 0;
constexpr std::uint32_t kRle8 = 1;
constexpr std::uint32_t kRle4 = 2;
constexpr std::uint32_t kBitFields = 3;  // OS/2 2.x: Huffman 1D
constexpr std::uint32_t kJpeg = 4;       // OS/2 2.x: RLE24
constexpr std::uint32_t kPng = 5;
constexpr std::uint32_t kAlphaBitFields = 6;
}  // namespace compression

// A run-length file of n bytes may still describe a far larger picture
// (end-of-line and delta codes skip pixels for two or four bytes), so its
// canvas is allowed up to this many bytes per encoded byte, plus a size
// that is cheap to make whatever the file says.
constexpr std::uint64_t kRlePixelsPerByte = 256;
constexpr std::uint64_t kCanvasAlwaysAllowed = std::uint64_t{64} << 20;

// A channel's bits must form one group to have levels at all.
bool ContiguousMask(std::uint32_t mask) {
  if (mask == 0) return true;
  const std::uint32_t value = mask >> __builtin_ctz(mask);
  return (value & (value + 1)) == 0;
}

bool IsWindowsHeader(std::uint32_t size) {
  return std::find(std::begin(kWindowsHeaders), std::end(kWindowsHeaders), size) !=
         std::end(kWindowsHeaders);
}

// One colour channel of a 16 or 32-bit pixel: where its bits are and what
// 8-bit level each value stands for.
struct Channel {
  std::uint32_t mask = 0;
  std::uint32_t shift = 0;
  std::uint32_t bits = 0;
  std::unique_ptr<std::uint8_t[]> levels;  // by value, for up to 16 bits

  // `m` is contiguous (ParseHeaders checked); false when out of memory.
  bool Prepare(std::uint32_t m) {
    mask = m;
    if (m == 0) return true;  // the channel is absent: always 0
    shift = static_cast<std::uint32_t>(__builtin_ctz(m));
    bits = static_cast<std::uint32_t>(__builtin_popcount(m));
    if (bits > 16) return true;
    const std::uint32_t count = 1u << bits;
    levels = AllocateUninitialized<std::uint8_t>(count);
    if (!levels) return false;
    for (std::uint32_t v = 0; v < count; ++v) levels[v] = Widen(v);
    return true;
  }

  // The value's bits repeated down to eight, as ImageMagick and libpng's
  // sBIT handling widen them: 5-bit 31 is 255, 16 is 132.
  std::uint8_t Widen(std::uint32_t v) const {
    if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
    std::uint32_t wide = 0, filled = 0;
    while (filled < 8) {
      wide = (wide << bits) | v;
      filled += bits;
    }
    return static_cast<std::uint8_t>(wide >> (filled - 8));
  }

  std::uint8_t Level(std::uint32_t pixel) const {
    if (mask == 0) return 0;
    const std::uint32_t v = (pixel & mask) >> shift;
    return levels ? levels[v] : static_cast<std::uint8_t>(v >> (bits - 8));
  }
};

// Fields of the information header as the 40-byte form places them; a
// shorter OS/2 2.x header leaves the missing ones zero.
struct InfoFields {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint16_t bitCount = 0;
  std::uint32_t compression = 0;
  std::uint32_t colorsUsed = 0;
  std::uint32_t masks[3] = {};
};

InfoFields ReadInfoFields(const ByteReader& head, std::size_t at, std::uint32_t headerSize) {
  std::uint8_t info[kLongestInfoHeader] = {};
  head.Bytes(at, info, std::min<std::size_t>(headerSize, kLongestInfoHeader));
  const ByteReader fields(info, sizeof info);
  InfoFields f;
  fields.I32LE(4, f.width);
  fields.I32LE(8, f.height);
  fields.U16LE(14, f.bitCount);
  fields.U32LE(16, f.compression);
  fields.U32LE(32, f.colorsUsed);
  if (headerSize >= 52)
    for (int i = 0; i < 3; ++i) fields.U32LE(40 + 4 * static_cast<std::size_t>(i), f.masks[i]);
  return f;
}

bool ValidDepth(std::uint32_t bits, std::uint32_t compression) {
  switch (compression) {
    case compression::kNone:
      return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 ||
             bits == 32;
    case compression::kRle8: return bits == 8;
    case compression::kRle4: return bits == 4;
    case compression::kBitFields:
      return bits == 16 || bits == 24 || bits == 32;  // 24: read as plain, as BmpCodec does
    case compression::kAlphaBitFields: return bits == 16 || bits == 32;
    default: return false;
  }
}

std::uint64_t RowBytesInFile(std::uint64_t width, std::uint32_t bits) {
  return ((width * bits + 31) / 32) * 4;
}

}  // namespace

namespace dib {

HeaderVerdict ParseHeaders(const std::uint8_t* bytes, std::size_t size, std::uint64_t fileLength,
                           Layout& layout) {
  const ByteReader head(bytes, size);
  std::uint16_t signature = 0;
  if (!head.U16LE(0, signature)) return HeaderVerdict::NotABitmap;
  const bool fileHeader = signature == 0x4D42 || signature == 0x4142;  // "BM", "BA"
  const std::size_t infoStart = fileHeader ? kFileHeaderBytes : 0;
  std::uint32_t headerSize = 0, givenPixelOffset = 0;
  if (!head.U32LE(infoStart, headerSize)) return HeaderVerdict::NotABitmap;
  if (fileHeader) head.U32LE(10, givenPixelOffset);
  // A headerless DIB is known only by its header size, so only the sizes
  // that writers use count; a file with a file header may have any size
  // from the shortest OS/2 2.x header on.
  const bool core = headerSize == kCoreHeaderBytes;
  const bool knownSize = core || IsWindowsHeader(headerSize) || headerSize == 64;
  if (!fileHeader && !knownSize) return HeaderVerdict::NotABitmap;
  if (!core && headerSize < kShortestInfoHeader) return HeaderVerdict::NotABitmap;
  const std::size_t headerRead = std::min<std::uint32_t>(headerSize, kLongestInfoHeader);
  if (!head.Has(infoStart, headerRead) || infoStart + std::uint64_t{headerSize} > fileLength)
    return HeaderVerdict::NotABitmap;

  std::uint16_t planes = 0;
  std::int64_t width = 0, height = 0;
  std::uint32_t bits = 0, colorsUsed = 0, compressionField = 0;
  std::uint32_t masks[3] = {};
  if (core) {
    std::uint16_t w = 0, h = 0, bitCount = 0;
    head.U16LE(infoStart + 4, w);
    head.U16LE(infoStart + 6, h);
    head.U16LE(infoStart + 8, planes);
    head.U16LE(infoStart + 10, bitCount);
    width = w;
    height = h;  // always bottom-up
    bits = bitCount;
  } else {
    const InfoFields f = ReadInfoFields(head, infoStart, headerSize);
    head.U16LE(infoStart + 12, planes);
    if (f.height == INT_MIN) return HeaderVerdict::NotABitmap;
    width = f.width;
    height = f.height;
    bits = f.bitCount;
    compressionField = f.compression;
    colorsUsed = f.colorsUsed;
    std::copy(std::begin(f.masks), std::end(f.masks), masks);
    // OS/2 2.x gives 3 and 4 to Huffman and RLE24 coding; Windows gives 4
    // and 5 to embedded JPEG and PNG streams. None of them is read here.
    if (!IsWindowsHeader(headerSize) && compressionField >= compression::kBitFields)
      return HeaderVerdict::UnsupportedKind;
    if (compressionField == compression::kJpeg || compressionField == compression::kPng)
      return HeaderVerdict::UnsupportedKind;
  }
  // A clipboard DIB has nothing else to tell it from other data: its planes
  // must be 1 as the format demands.
  if (!fileHeader && planes != 1) return HeaderVerdict::NotABitmap;
  if (width < 1 || height == 0) return HeaderVerdict::NotABitmap;
  if (!ValidDepth(bits, compressionField)) {
    const bool known = compressionField <= compression::kAlphaBitFields;
    return known && fileHeader && bits == 64 ? HeaderVerdict::UnsupportedKind
                                             : HeaderVerdict::NotABitmap;
  }

  Layout l;
  l.headerSize = headerSize;
  l.width = static_cast<std::uint32_t>(width);
  l.rows = static_cast<std::uint32_t>(height < 0 ? -height : height);
  l.bottomUp = height > 0;
  l.bitsPerPixel = bits;
  l.compression = compressionField;
  l.paletteEntryBytes = core ? 3 : 4;

  std::uint64_t afterHeader = infoStart + std::uint64_t{headerSize};
  const bool bitFields = compressionField == compression::kBitFields ||
                         compressionField == compression::kAlphaBitFields;
  if (bitFields && bits != 24) {
    // The 40-byte header keeps its masks after it, three of them, or four
    // with the alpha mask; the longer headers hold them.
    if (headerSize < 52) {
      const std::size_t count = compressionField == compression::kAlphaBitFields ? 4 : 3;
      for (std::size_t i = 0; i < 3; ++i)
        if (!head.U32LE(afterHeader + 4 * i, masks[i])) return HeaderVerdict::NotABitmap;
      afterHeader += 4 * count;
    }
    const std::uint32_t widest = bits == 16 ? 0xFFFFu : 0xFFFFFFFFu;
    const std::uint32_t all = masks[0] | masks[1] | masks[2];
    if (all == 0 || (all & ~widest) || !ContiguousMask(masks[0]) || !ContiguousMask(masks[1]) ||
        !ContiguousMask(masks[2]))
      return HeaderVerdict::NotABitmap;
    std::copy(std::begin(masks), std::end(masks), l.masks);
  } else if (bits == 16) {
    l.masks[0] = 0x7C00;
    l.masks[1] = 0x03E0;
    l.masks[2] = 0x001F;
  } else if (bits == 32) {
    l.masks[0] = 0x00FF0000;
    l.masks[1] = 0x0000FF00;
    l.masks[2] = 0x000000FF;
  }

  // A palette of the colours used, or of every index; files that claim
  // more than the depth allows have their extra entries ignored. Above 8
  // bits the colours used only tell where the pixels of a headerless DIB
  // start.
  l.paletteOffset = afterHeader;
  std::uint64_t tableEntries = colorsUsed;
  if (bits <= 8) {
    const std::uint32_t full = 1u << bits;
    l.paletteCount = colorsUsed == 0 || colorsUsed > full ? full : colorsUsed;
    tableEntries = l.paletteCount;
  } else {
    // A file header says where the pixels are; a table there is not used.
    tableEntries = fileHeader ? 0 : colorsUsed;
    if (tableEntries > 256) return HeaderVerdict::NotABitmap;
  }
  const std::uint64_t paletteEnd = afterHeader + tableEntries * l.paletteEntryBytes;
  l.pixelOffset = fileHeader && givenPixelOffset != 0 ? givenPixelOffset : paletteEnd;
  if (paletteEnd > fileLength || l.pixelOffset >= fileLength) return HeaderVerdict::NotABitmap;
  layout = l;
  return HeaderVerdict::Accepted;
}

bool DecodeRle(const std::uint8_t* data, std::size_t size, std::uint32_t bitsPerPixel,
               std::uint32_t width, std::uint32_t rows, bool bottomUp, std::uint8_t* indices) {
  const ByteReader input(data, size);
  const bool fourBit = bitsPerPixel == 4;
  std::size_t pos = 0;
  std::uint64_t x = 0, y = 0;
  auto put = [&](std::uint8_t index) {
    if (x < width && y < rows) {
      const std::uint64_t row = bottomUp ? rows - 1 - y : y;
      indices[row * width + x] = index;
    }
    ++x;
  };
  while (y < rows) {
    // Data that ends with the last row's last pixel lacks only its end code.
    if (!input.Has(pos, 2)) return y + 1 == rows && x >= width;
    std::uint8_t count = 0, value = 0;
    input.U8(pos, count);
    input.U8(pos + 1, value);
    pos += 2;
    if (count > 0) {
      // A run: one index, or two alternating ones in RLE4; cut at the end
      // of the row.
      const std::uint32_t n = std::min<std::uint64_t>(count, x < width ? width - x : 0);
      for (std::uint32_t i = 0; i < n; ++i)
        put(fourBit ? static_cast<std::uint8_t>(i & 1 ? value & 0x0F : value >> 4) : value);
      x += count - n;
      continue;
    }
    switch (value) {
      case 0:  // end of line
        x = 0;
        ++y;
        break;
      case 1:  // end of bitmap
        return true;
      case 2: {  // delta: right and up (or down) from here
        std::uint8_t dx = 0, dy = 0;
        if (!input.U8(pos, dx) || !input.U8(pos + 1, dy)) return false;
        pos += 2;
        x += dx;
        y += dy;
        break;
      }
      default: {  // `value` literal indices, padded to a 16-bit boundary
        const std::size_t bytes = fourBit ? (value + 1u) / 2 : value;
        if (!input.Has(pos, bytes)) return false;
        for (std::uint32_t i = 0; i < value; ++i) {
          const std::uint8_t b = data[pos + (fourBit ? i / 2 : i)];
          if (x >= width) break;  // the rest of the group falls off the row
          put(fourBit ? static_cast<std::uint8_t>(i & 1 ? b & 0x0F : b >> 4) : b);
        }
        pos += bytes + (bytes & 1);
        break;
      }
    }
  }
  return true;
}

}  // namespace dib

int DibReader::Close() {
  state_ = State{};
  return 1;
}

int DibReader::OpenRead(const SourceFile& source, Image* image) {
  Close();
  State& s = state_;
  if (!image) return 0;
  s.file = OpenStream(source);
  if (!s.file) return 0;
  s.fileLength = FileLength(s.file.get());
  std::uint8_t head[kHeadBytes] = {};
  const std::size_t got = std::fread(head, 1, sizeof head, s.file.get());
  if (dib::ParseHeaders(head, got, s.fileLength, s.layout) != dib::HeaderVerdict::Accepted)
    return Close(), 0;
  s.image = image;
  s.openForRead = true;
  return 1;
}

int DibReader::ReadImage() {
  State& s = state_;
  if (!s.openForRead) return Close(), 0;
  const dib::Layout& l = s.layout;
  const bool paletted = l.bitsPerPixel <= 8;
  const bool rle = l.compression == compression::kRle8 || l.compression == compression::kRle4;
  const bool read = rle ? ReadRleRows() : ReadPlainRows();
  if (!read || (paletted && !ReadPalette())) return Close(), 0;
  s.image->Flush();
  Close();
  return 1;
}

bool DibReader::ReadPalette() {
  State& s = state_;
  const dib::Layout& l = s.layout;
  const std::size_t bytes = std::size_t{l.paletteCount} * l.paletteEntryBytes;
  std::uint8_t table[256 * 4];
  if (!FileReader(s.file.get()).Read(l.paletteOffset, table, bytes)) {
    ReportFailure(FailureCause::SourceTruncated);
    return false;
  }
  // Every index has an entry; those past the table are black.
  PaletteEntry* palette = s.image->Palette();
  for (std::uint32_t i = 0; i < 256; ++i) palette[i] = PaletteEntry{};
  for (std::uint32_t i = 0; i < l.paletteCount; ++i) {
    const std::uint8_t* bgr = table + i * l.paletteEntryBytes;
    palette[i] = {bgr[2], bgr[1], bgr[0], 0};
  }
  return true;
}

bool DibReader::ReadPlainRows() {
  State& s = state_;
  const dib::Layout& l = s.layout;
  // Every row but the last must be whole; the last may lack its padding.
  const std::uint64_t rowBytes = RowBytesInFile(l.width, l.bitsPerPixel);
  const std::uint64_t usedBytes = (std::uint64_t{l.width} * l.bitsPerPixel + 7) / 8;
  const auto before = CheckedProduct64(rowBytes, l.rows - 1);
  if (!before || *before + usedBytes > s.fileLength - l.pixelOffset) {
    ReportFailure(FailureCause::SourceTruncated);
    return false;
  }
  const bool paletted = l.bitsPerPixel <= 8;
  if (l.width > INT32_MAX || l.rows > INT32_MAX ||
      s.image->Create(static_cast<std::int32_t>(l.width), static_cast<std::int32_t>(l.rows),
                      paletted ? 8 : 24, paletted ? 256 : 0) != 1)
    return false;

  Channel channels[3];
  if (l.bitsPerPixel == 16 || l.bitsPerPixel == 32)
    for (int c = 0; c < 3; ++c)
      if (!channels[c].Prepare(l.masks[c])) return false;
  const auto row = AllocateArray<std::uint8_t>(rowBytes);
  if (!row) return false;
  FileReader file(s.file.get());
  for (std::uint32_t i = 0; i < l.rows; ++i) {
    const std::uint64_t at = l.pixelOffset + i * rowBytes;
    if (!file.Read(at, row.get(), std::min(rowBytes, s.fileLength - at))) return false;
    std::uint8_t* out = s.image->Row(static_cast<std::int32_t>(l.bottomUp ? l.rows - 1 - i : i));
    const std::uint8_t* in = row.get();
    switch (l.bitsPerPixel) {
      case 1:
      case 2:
      case 4: {
        // Indices packed from the high bits of each byte.
        const std::uint32_t bits = l.bitsPerPixel;
        const std::uint32_t perByte = 8 / bits;
        const std::uint8_t low = static_cast<std::uint8_t>((1u << bits) - 1);
        for (std::uint32_t x = 0; x < l.width; ++x) {
          const std::uint32_t shift = 8 - bits * (x % perByte + 1);
          out[x] = static_cast<std::uint8_t>((in[x / perByte] >> shift) & low);
        }
        break;
      }
      case 8: std::memcpy(out, in, l.width); break;
      case 24:
        for (std::uint32_t x = 0; x < l.width; ++x, in += 3, out += 3) {
          out[0] = in[2];
          out[1] = in[1];
          out[2] = in[0];
        }
        break;
      default: {
        const bool wide = l.bitsPerPixel == 32;
        for (std::uint32_t x = 0; x < l.width; ++x, out += 3) {
          std::uint32_t pixel = in[0] | (in[1] << 8);
          if (wide) pixel |= (static_cast<std::uint32_t>(in[2]) << 16) |
                             (static_cast<std::uint32_t>(in[3]) << 24);
          in += wide ? 4 : 2;
          for (int c = 0; c < 3; ++c) out[c] = channels[c].Level(pixel);
        }
        break;
      }
    }
  }
  return true;
}

bool DibReader::ReadRleRows() {
  State& s = state_;
  const dib::Layout& l = s.layout;
  const std::uint64_t encodedBytes = s.fileLength - l.pixelOffset;
  const auto canvas = CheckedProduct64(l.width, l.rows);
  const auto allowed = CheckedProduct64(encodedBytes, kRlePixelsPerByte);
  const auto encoded32 = FitIn32(encodedBytes);
  if (!canvas || !allowed || !encoded32 || *canvas > std::max(*allowed, kCanvasAlwaysAllowed) ||
      l.width > INT32_MAX || l.rows > INT32_MAX)
    return false;
  ScratchStore encoded;
  if (!encoded.Create(*encoded32) ||
      !FileReader(s.file.get()).Read(l.pixelOffset, encoded.Data(), *encoded32))
    return false;
  if (s.image->Create(static_cast<std::int32_t>(l.width), static_cast<std::int32_t>(l.rows), 8,
                      256) != 1)
    return false;
  // Pixels that no code reaches keep index 0, as other readers leave them.
  if (!dib::DecodeRle(encoded.Data(), *encoded32, l.bitsPerPixel, l.width, l.rows, l.bottomUp,
                      s.image->Pixels())) {
    ReportFailure(FailureCause::SourceTruncated);
    return false;
  }
  return true;
}

}  // namespace pixmill
