#include "codecs/pnm.h"

#include <array>
#include <cstring>

#include "engine/target_file.h"
#include "codecs/loader.h"

namespace pixmill {

namespace {

constexpr char kComment[] = "\n#Created by Kestrelvaneworks 1.0\n";

// In the plain forms a line feed takes the place of the space after every
// 32nd number of a bitmap or gray map, and after every 5th pixel (15th
// number) of a pixel map; the count runs on across row ends.
constexpr int kNumbersPerLineGray = 32;
constexpr int kNumbersPerLineRgb = 15;

// Decimal digits of 0-255, made once: the plain forms write one number per
// sample, and formatting each through printf would cost more than the write.
struct DecimalText {
  char digits[3];
  std::uint8_t length;
};

constexpr std::array<DecimalText, 256> MakeDecimalTable() {
  std::array<DecimalText, 256> table{};
  for (int v = 0; v < 256; ++v) {
    DecimalText& t = table[v];
    if (v >= 100) {
      t = {{char('0' + v / 100), char('0' + v / 10 % 10), char('0' + v % 10)}, 3};
    } else if (v >= 10) {
      t = {{char('0' + v / 10), char('0' + v % 10), 0}, 2};
    } else {
      t = {{char('0' + v), 0, 0}, 1};
    }
  }
  return table;
}

constexpr std::array<DecimalText, 256> kDecimal = MakeDecimalTable();

const char* Magic(std::uint32_t bitsPerPixel, bool plain) {
  switch (bitsPerPixel) {
    case 1: return "P1";
    case 8: return plain ? "P2" : "P5";
    default: return plain ? "P3" : "P6";
  }
}

std::string HeaderText(std::uint32_t bitsPerPixel, bool plain, std::int32_t width,
                       std::int32_t height) {
  std::string text = Magic(bitsPerPixel, plain);
  text += kComment;
  text += std::to_string(width);
  text += ' ';
  text += std::to_string(height);
  text += bitsPerPixel == 1 ? "\n" : " 255\n";
  return text;
}

bool WriteRawRows(std::FILE* f, const Image& source) {
  const auto rowBytes = static_cast<std::size_t>(source.RowBytes());
  for (std::int32_t y = 0; y < source.Height(); ++y)
    if (std::fwrite(source.Row(y), rowBytes, 1, f) != 1) return false;
  return true;
}

// Every sample of `source` as a decimal number and its separator; a bitmap
// writes 1 for a dark gray level (below 128) and 0 for a light one.
bool WritePlainRows(std::FILE* f, const Image& source, bool bitmap, int numbersPerLine) {
  const auto rowBytes = static_cast<std::size_t>(source.RowBytes());
  int onLine = 0;
  for (std::int32_t y = 0; y < source.Height(); ++y) {
    const std::uint8_t* row = source.Row(y);
    for (std::size_t i = 0; i < rowBytes; ++i) {
      const std::uint8_t value = bitmap ? (row[i] < 128 ? 1 : 0) : row[i];
      const DecimalText& text = kDecimal[value];
      char piece[4];
      std::memcpy(piece, text.digits, 3);
      if (++onLine == numbersPerLine) onLine = 0;
      piece[text.length] = onLine == 0 ? '\n' : ' ';
      const std::size_t length = text.length + 1u;
      if (std::fwrite(piece, 1, length, f) != length) return false;
    }
  }
  return true;
}

ConvertStatus ConvertPnm(const char* source, const char* target, int raw, int kind) {
  return RunConversion(source, target, 0, [&](const std::string& path, Image& image) {
    PnmWriter writer;
    return writer.OpenWrite(path, &image, kind, raw) == 1 && writer.WriteImage() == 1;
  });
}

}  // namespace

int PnmWriter::Close() {
  state_ = State{};
  return 1;
}

int PnmWriter::OpenWrite(const std::string& path, Image* image, int kind, int raw) {
  Close();
  State& s = state_;
  if (kind != PnmBitmap && kind != PnmGrayMap && kind != PnmPixelMap) return Close(), 0;
  if (!image || image->Width() < 1 || image->Height() < 1) return Close(), 0;
  s.file = OpenOutputStream(path);
  if (!s.file) return Close(), 0;
  s.bitsPerPixel = kind == PnmBitmap ? 1 : kind == PnmGrayMap ? 8 : 24;
  s.plain = kind == PnmBitmap || raw != 1;
  s.path = path;
  s.image = image;
  s.width = image->Width();
  s.height = image->Height();
  s.open = true;
  return 1;
}

int PnmWriter::WriteImage() {
  State& s = state_;
  if (!s.open) return Close(), 0;
  std::FILE* f = s.file.get();
  const std::string header = HeaderText(s.bitsPerPixel, s.plain, s.width, s.height);
  if (std::fseek(f, 0, SEEK_SET) != 0 || std::fwrite(header.data(), 1, header.size(), f) != header.size())
    return Close(), 0;

  // Pixel maps need RGB triples and the other two gray levels. A palette
  // image, even one of a single entry, goes through its palette colours:
  // its bytes are indexes, not gray levels.
  const bool rgbOutput = s.bitsPerPixel == 24;
  const bool usable = rgbOutput ? s.image->Depth() == 24
                                : s.image->Depth() == 8 && s.image->ColorCount() == 0;
  Image converted;
  if (!usable && s.image->ConvertDepth(converted, rgbOutput ? 24 : 8, 0) != 1) return Close(), 0;
  const Image& source = usable ? *s.image : converted;

  const bool written =
      s.plain ? WritePlainRows(f, source, s.bitsPerPixel == 1,
                              rgbOutput ? kNumbersPerLineRgb : kNumbersPerLineGray)
             : WriteRawRows(f, source);
  const bool finished = written && FinishStream(s.file);
  Close();
  return finished ? 1 : 0;
}

ConvertStatus ConvertToPbm(const char* source, const char* target) {
  return ConvertPnm(source, target, 0, PnmBitmap);
}

ConvertStatus ConvertToPgm(const char* source, const char* target, int raw) {
  return ConvertPnm(source, target, raw, PnmGrayMap);
}

ConvertStatus ConvertToPpm(const char* source, const char* target, int raw) {
  return ConvertPnm(source, target, raw, PnmPixelMap);
}

}  // namespace pixmill
