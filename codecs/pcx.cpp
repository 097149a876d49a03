#include "codecs/pcx.h"

#include <algorithm>
#include <cstring>

#include "engine/allocate.h"
#include "engine/byte_reader.h"
#include "engine/checked_size.h"
#include "engine/file_reader.h"
#include "engine/report.h"
#include "engine/scratch_store.h"
#include "engine/target_file.h"
#include "codecs/convert.h"

namespace pixmill {

namespace {

constexpr std::uint32_t kHeaderBytes = 128;
constexpr std::uint32_t kPaletteBytes = 768;
constexpr std::uint8_t kManufacturer = 10;
constexpr std::uint8_t kRunLengthEncoding = 1;
constexpr std::uint8_t kRunMarker = 0xC0;
constexpr std::size_t kLongestRun = 63;
// Header fields are 16-bit: Xmax = width − 1 and the even bytes per line
// must both fit.
constexpr std::uint32_t kWidestWritable = 65534;
constexpr std::uint32_t kTallestWritable = 65536;

namespace field {
constexpr std::size_t kManufacturer = 0;
constexpr std::size_t kVersion = 1;
constexpr std::size_t kEncoding = 2;
constexpr std::size_t kBitsPerPlane = 3;
constexpr std::size_t kXmin = 4;
constexpr std::size_t kYmin = 6;
constexpr std::size_t kXmax = 8;
constexpr std::size_t kYmax = 10;
constexpr std::size_t kHorizontalDpi = 12;
constexpr std::size_t kVerticalDpi = 14;
constexpr std::size_t kPalette16 = 16;
constexpr std::size_t kPlanes = 65;
constexpr std::size_t kBytesPerLine = 66;
constexpr std::size_t kScreenWidth = 70;
constexpr std::size_t kScreenHeight = 72;
}  // namespace field

}  // namespace

namespace pcx {

bool DecodeScanline(const std::uint8_t* encoded, std::size_t encodedBytes, std::size_t& pos,
                    std::uint8_t* line, std::size_t lineBytes) {
  const ByteReader input(encoded, encodedBytes);
  std::size_t produced = 0;
  while (produced < lineBytes) {
    std::uint8_t b = 0;
    if (!input.U8(pos++, b)) return false;
    if (b < kRunMarker) {
      line[produced++] = b;
      continue;
    }
    std::uint8_t value = 0;
    if (!input.U8(pos++, value)) return false;
    // A run longer than what the scanline still needs is cut; its rest is
    // dropped, not carried into the next scanline.
    const std::size_t count = std::min<std::size_t>(b & 0x3F, lineBytes - produced);
    std::memset(line + produced, value, count);
    produced += count;
  }
  return true;
}

std::size_t EncodeScanline(const std::uint8_t* line, std::size_t lineBytes, std::uint8_t* out) {
  std::size_t written = 0;
  std::size_t p = 0;
  while (p < lineBytes) {
    const std::uint8_t v = line[p];
    if (p + 1 < lineBytes && line[p + 1] == v) {
      std::size_t n = 2;
      while (n < kLongestRun && p + n < lineBytes && line[p + n] == v) ++n;
      out[written++] = static_cast<std::uint8_t>(kRunMarker + n);
      out[written++] = v;
      p += n;
      continue;
    }
    // A single byte: literal, or a run of one when it would read as a
    // marker. Written without a branch, as photographs make that choice
    // unpredictable; out has room since written <= 2p.
    const std::size_t marked = v >= kRunMarker ? 1 : 0;
    out[written] = kRunMarker + 1;
    out[written + marked] = v;
    written += 1 + marked;
    ++p;
  }
  return written;
}

}  // namespace pcx

int PcxCodec::Close() {
  state_ = State{};
  return 1;
}

int PcxCodec::OpenRead(const SourceFile& source, Image* image) {
  Close();
  State& s = state_;
  s.file = OpenStream(source);
  if (!s.file || !FileReader(s.file.get()).Read(0, s.header, kHeaderBytes)) return Close(), 0;
  const ByteReader header(s.header, kHeaderBytes);
  std::uint8_t manufacturer = 0, encoding = 0, bitsPerPlane = 0, planes = 0;
  std::uint16_t xmin = 0, ymin = 0, xmax = 0, ymax = 0, bytesPerLine = 0;
  header.U8(field::kManufacturer, manufacturer);
  header.U8(field::kEncoding, encoding);
  header.U8(field::kBitsPerPlane, bitsPerPlane);
  header.U8(field::kPlanes, planes);
  header.U16LE(field::kXmin, xmin);
  header.U16LE(field::kYmin, ymin);
  header.U16LE(field::kXmax, xmax);
  header.U16LE(field::kYmax, ymax);
  header.U16LE(field::kBytesPerLine, bytesPerLine);
  // A maximum below its minimum would be a negative extent: refused like an
  // equal one, which would be a single pixel.
  if (manufacturer != kManufacturer || xmax <= xmin || ymax <= ymin) return Close(), 0;

  s.width = static_cast<std::uint32_t>(xmax - xmin) + 1;
  s.height = static_cast<std::uint32_t>(ymax - ymin) + 1;
  s.planes = planes;
  s.bitsPerPlane = bitsPerPlane;
  s.bytesPerLine = bytesPerLine;
  s.bitsPerPixel = static_cast<std::uint32_t>(planes) * bitsPerPlane;
  s.path = source.Path();
  s.image = image;
  s.openForRead = true;
  // Encoding 1 is run-length code, 0 raw scanlines; there is no other.
  if (encoding > kRunLengthEncoding || !s.image) return Close(), 0;
  s.runLength = encoding == kRunLengthEncoding;
  // Any split of 8 or 24 bits is read as one 8-bit or three 8-bit planes.
  if (s.bitsPerPixel == 8)
    s.layout = Layout::Indices8;
  else if (s.bitsPerPixel == 24)
    s.layout = Layout::Rgb24;
  else if (planes == 1 && (bitsPerPlane == 1 || bitsPerPlane == 2 || bitsPerPlane == 4))
    s.layout = Layout::Packed;
  else if (bitsPerPlane == 1 && planes >= 2 && planes <= 4)
    s.layout = Layout::BitPlanes;
  else
    return Close(), 0;
  return 1;
}

// Every pixel of a row is taken from inside the decoded scanline: byte x
// (8 bits), bytes x, B + x, 2B + x (24 bits), or the bits of pixel x in
// each plane. A scanline too short for that layout cannot be read without
// going past it.
bool PcxCodec::CheckLayout(std::uint64_t dataBytes, std::size_t lineBytes) {
  const State& s = state_;
  const std::uint64_t bytesPerLine = s.bytesPerLine;
  const std::uint64_t bitsPerPlaneRow = std::uint64_t{s.width} * s.bitsPerPlane;
  std::uint64_t needed = 0;
  switch (s.layout) {
    case Layout::Indices8: needed = s.width; break;
    case Layout::Rgb24: needed = 2 * bytesPerLine + s.width; break;
    case Layout::Packed:
    case Layout::BitPlanes:
      if (bytesPerLine * 8 < bitsPerPlaneRow) return false;
      needed = lineBytes;
      break;
  }
  if (lineBytes < needed) return false;
  // No encoded byte yields more than 31.5 scanline bytes (63 per marker
  // pair), so data shorter than this cannot hold every row; refusing it here
  // keeps a tiny file from asking for a huge image. Raw rows take their size.
  const std::uint64_t leastPerRow =
      s.runLength ? (2 * std::uint64_t{lineBytes} + kLongestRun - 1) / kLongestRun : lineBytes;
  const auto leastData = CheckedProduct64(s.height, leastPerRow);
  if (!leastData || dataBytes < *leastData) {
    ReportFailure(FailureCause::SourceTruncated);
    return false;
  }
  return true;
}

int PcxCodec::ReadImage() {
  State& s = state_;
  if (!s.openForRead) return Close(), 0;
  std::FILE* f = s.file.get();
  const std::uint64_t fileLength = FileLength(f);
  const bool palette8 = s.layout == Layout::Indices8;
  const std::uint64_t trailer = palette8 ? kPaletteBytes : 0;
  if (fileLength <= kHeaderBytes + trailer) {
    ReportFailure(FailureCause::SourceTruncated);
    return Close(), 0;
  }
  const auto dataBytes = FitIn32(fileLength - kHeaderBytes - trailer);
  const auto lineBytes = CheckedProduct64(s.planes, s.bytesPerLine);
  if (!dataBytes || !lineBytes || !CheckLayout(*dataBytes, *lineBytes)) return Close(), 0;

  const std::int32_t colorCount = palette8                   ? 256
                                  : s.layout == Layout::Rgb24 ? 0
                                                              : 1 << s.bitsPerPixel;
  if (s.image->Create(static_cast<std::int32_t>(s.width), static_cast<std::int32_t>(s.height),
                     s.layout == Layout::Rgb24 ? 24 : 8, colorCount) != 1)
    return Close(), 0;
  if (palette8 && !ReadPalette8(fileLength)) return Close(), 0;
  if (!palette8 && colorCount > 0) SetHeaderPalette();

  const bool rows = s.runLength ? DecodeRunLengthRows(*dataBytes, *lineBytes)
                                : ReadRawRows(*lineBytes);
  if (!rows) return Close(), 0;
  s.image->Flush();
  Close();
  return 1;
}

bool PcxCodec::ReadPalette8(std::uint64_t fileLength) {
  State& s = state_;
  std::uint8_t bytes[kPaletteBytes];
  if (!FileReader(s.file.get()).Read(fileLength - kPaletteBytes, bytes, kPaletteBytes))
    return false;
  PaletteEntry* palette = s.image->Palette();
  for (std::uint32_t i = 0; i < 256; ++i) {
    palette[i].red = bytes[3 * i];
    palette[i].green = bytes[3 * i + 1];
    palette[i].blue = bytes[3 * i + 2];
  }
  return true;
}

// The colours of the 2 to 16-colour kinds, red, green, blue from offset 16.
// Black-and-white files often leave that palette zero (or give both entries
// one colour), which would make them blank: they are black and white then.
void PcxCodec::SetHeaderPalette() {
  State& s = state_;
  PaletteEntry* palette = s.image->Palette();
  const std::uint32_t count = s.image->PaletteCount();
  for (std::uint32_t i = 0; i < count && i < 16; ++i) {
    palette[i].red = s.header[field::kPalette16 + 3 * i];
    palette[i].green = s.header[field::kPalette16 + 3 * i + 1];
    palette[i].blue = s.header[field::kPalette16 + 3 * i + 2];
  }
  const std::uint8_t* first = &s.header[field::kPalette16];
  if (count == 2 && std::memcmp(first, first + 3, 3) == 0) {
    palette[0].red = palette[0].green = palette[0].blue = 0;
    palette[1].red = palette[1].green = palette[1].blue = 255;
  }
}

bool PcxCodec::DecodeRunLengthRows(std::uint32_t dataBytes, std::size_t lineBytes) {
  State& s = state_;
  ScratchStore encoded;
  if (!encoded.Create(dataBytes) ||
      !FileReader(s.file.get()).Read(kHeaderBytes, encoded.Data(), dataBytes))
    return false;
  const auto line = AllocateArray<std::uint8_t>(lineBytes);
  if (!line) return false;
  std::size_t pos = 0;
  for (std::uint32_t y = 0; y < s.height; ++y) {
    if (!pcx::DecodeScanline(encoded.Data(), dataBytes, pos, line.get(), lineBytes)) {
      ReportFailure(FailureCause::SourceTruncated);
      return false;
    }
    StoreRow(line.get(), y);
  }
  return true;
}

bool PcxCodec::ReadRawRows(std::size_t lineBytes) {
  State& s = state_;
  const auto line = AllocateArray<std::uint8_t>(lineBytes);
  if (!line) return false;
  FileReader file(s.file.get());
  for (std::uint32_t y = 0; y < s.height; ++y) {
    if (!file.Read(kHeaderBytes + std::uint64_t{y} * lineBytes, line.get(), lineBytes)) {
      ReportFailure(FailureCause::SourceTruncated);  // shrank since it was measured
      return false;
    }
    StoreRow(line.get(), y);
  }
  return true;
}

void PcxCodec::StoreRow(const std::uint8_t* line, std::uint32_t y) {
  const State& s = state_;
  std::uint8_t* row = s.image->Row(static_cast<std::int32_t>(y));
  const std::size_t bytesPerLine = s.bytesPerLine;
  switch (s.layout) {
    case Layout::Indices8: std::memcpy(row, line, s.width); return;
    case Layout::Rgb24:
      for (std::uint32_t x = 0; x < s.width; ++x, row += 3) {
        row[0] = line[x];
        row[1] = line[bytesPerLine + x];
        row[2] = line[2 * bytesPerLine + x];
      }
      return;
    case Layout::Packed: {
      // The first pixel sits in the high bits of its byte.
      const std::uint32_t bits = s.bitsPerPlane;
      const std::uint32_t mask = (1u << bits) - 1;
      for (std::uint32_t x = 0; x < s.width; ++x) {
        const std::uint32_t bit = x * bits;
        row[x] = static_cast<std::uint8_t>((line[bit / 8] >> (8 - bits - bit % 8)) & mask);
      }
      return;
    }
    case Layout::BitPlanes:
      // Plane p holds bit p of every index.
      for (std::uint32_t x = 0; x < s.width; ++x) {
        std::uint8_t index = 0;
        for (std::uint32_t p = 0; p < s.planes; ++p) {
          const std::uint8_t byte = line[p * bytesPerLine + x / 8];
          index |= static_cast<std::uint8_t>(((byte >> (7 - x % 8)) & 1) << p);
        }
        row[x] = index;
      }
      return;
  }
}

int PcxCodec::OpenWrite(const std::string& path, Image* image, std::uint32_t depth) {
  Close();
  State& s = state_;
  s.file = OpenOutputStream(path);
  if (!s.file) return 0;
  if (!image || image->Width() < 1 || image->Height() < 1 || depth != 24 || image->Depth() != 24 ||
      static_cast<std::uint32_t>(image->Width()) > kWidestWritable ||
      static_cast<std::uint32_t>(image->Height()) > kTallestWritable)
    return Close(), 0;
  s.path = path;
  s.image = image;
  s.bitsPerPixel = depth;
  s.width = static_cast<std::uint32_t>(image->Width());
  s.height = static_cast<std::uint32_t>(image->Height());
  s.openForWrite = true;
  return 1;
}

int PcxCodec::WriteImage() {
  State& s = state_;
  if (!s.openForWrite) return Close(), 0;
  s.planes = 3;
  s.bytesPerLine = s.width + (s.width & 1);
  std::memset(s.header, 0, sizeof s.header);
  s.header[field::kManufacturer] = kManufacturer;
  s.header[field::kVersion] = 5;
  s.header[field::kEncoding] = kRunLengthEncoding;
  s.header[field::kBitsPerPlane] = 8;
  PutU16LE(s.header + field::kXmax, static_cast<std::uint16_t>(s.width - 1));
  PutU16LE(s.header + field::kYmax, static_cast<std::uint16_t>(s.height - 1));
  PutU16LE(s.header + field::kHorizontalDpi, 300);
  PutU16LE(s.header + field::kVerticalDpi, 300);
  s.header[field::kPlanes] = static_cast<std::uint8_t>(s.planes);
  PutU16LE(s.header + field::kBytesPerLine, static_cast<std::uint16_t>(s.bytesPerLine));
  PutU16LE(s.header + field::kScreenWidth, 800);
  PutU16LE(s.header + field::kScreenHeight, 600);

  std::FILE* f = s.file.get();
  if (!SeekTo(f, 0) || std::fwrite(s.header, 1, kHeaderBytes, f) != kHeaderBytes ||
      !WriteRows())
    return Close(), 0;
  if (!FinishStream(s.file)) return Close(), 0;
  Close();
  return 1;
}

bool PcxCodec::WriteRows() {
  State& s = state_;
  const std::size_t lineBytes = 3 * static_cast<std::size_t>(s.bytesPerLine);
  const auto line = AllocateArray<std::uint8_t>(lineBytes);
  const auto out = AllocateArray<std::uint8_t>(2 * lineBytes);
  if (!line || !out) return false;
  std::uint8_t* green = line.get() + s.bytesPerLine;
  std::uint8_t* blue = line.get() + 2 * static_cast<std::size_t>(s.bytesPerLine);
  std::FILE* f = s.file.get();
  for (std::uint32_t y = 0; y < s.height; ++y) {
    const std::uint8_t* rgb = s.image->Row(static_cast<std::int32_t>(y));
    for (std::uint32_t x = 0; x < s.width; ++x, rgb += 3) {
      line[x] = rgb[0];
      green[x] = rgb[1];
      blue[x] = rgb[2];
    }
    const std::size_t bytes = pcx::EncodeScanline(line.get(), lineBytes, out.get());
    if (std::fwrite(out.get(), 1, bytes, f) != bytes) return false;
  }
  return true;
}

ConvertStatus ConvertToPcx(const char* source, const char* target) {
  return RunEntryPoint(source, target, {}, &ConvertRequestToPcx);
}

ConvertStatus ConvertRequestToPcx(const ConversionRequest& request) {
  return RunConversion(request, 24, OutputHolds::PixelsOnly, [](const std::string& path, Image& image) {
    PcxCodec writer;
    return writer.OpenWrite(path, &image, 24) == 1 && writer.WriteImage() == 1;
  });
}

}  // namespace pixmill
