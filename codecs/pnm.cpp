#include "codecs/pnm.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/target_file.h"
#include "codecs/convert.h"

namespace pixmill {

namespace {

constexpr char kComment[] = "\n#Created by Kestrelvaneworks 1.0\n";

// In the plain forms a line feed takes the place of the space after every
// 32nd number of a bitmap or gray map, and after every 5th pixel (15th
// number) of a pixel map; the count runs on across row ends.
constexpr int kNumbersPerLineGray = 32;
constexpr int kNumbersPerLineRgb = 15;

// Decimal digits of 0-255 followed by spaces, made once: each number is
// stored as one 4-byte piece and the separator put after its digits.
struct DecimalText {
  char text[4];
  std::uint8_t length;
};

constexpr std::array<DecimalText, 256> MakeDecimalTable() {
  std::array<DecimalText, 256> table{};
  for (int v = 0; v < 256; ++v) {
    DecimalText& t = table[v];
    if (v >= 100) {
      t = {{char('0' + v / 100), char('0' + v / 10 % 10), char('0' + v % 10), ' '}, 3};
    } else if (v >= 10) {
      t = {{char('0' + v / 10), char('0' + v % 10), ' ', ' '}, 2};
    } else {
      t = {{char('0' + v), ' ', ' ', ' '}, 1};
    }
  }
  return table;
}

constexpr std::array<DecimalText, 256> kDecimal = MakeDecimalTable();

// The plain forms are formatted into a block of text that goes to the stream
// in one write when full: a write per number costs far more than the number.
constexpr std::size_t kTextBlock = 256 * 1024;
constexpr std::size_t kLongestNumber = sizeof(DecimalText::text);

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

// A block of text on its way to the stream.
class TextBlock {
 public:
  explicit TextBlock(std::FILE* f) : file_(f), text_(kTextBlock) {}
  // Room for `bytes` more, writing out what is there when needed.
  char* Reserve(std::size_t bytes) {
    if (static_cast<std::size_t>(text_.data() + text_.size() - out_) < bytes && !Drain())
      return nullptr;
    return out_;
  }
  void Advance(char* to) { out_ = to; }
  bool Drain() {
    const auto bytes = static_cast<std::size_t>(out_ - text_.data());
    out_ = text_.data();
    return std::fwrite(text_.data(), 1, bytes, file_) == bytes;
  }

 private:
  std::FILE* file_;
  std::vector<char> text_;
  char* out_ = text_.data();
};

// Rows are unpadded and follow each other, so the samples of a picture are
// one run of bytes, and the count of numbers on a line runs across row ends.
struct Samples {
  const std::uint8_t* data;
  std::size_t count;
};

Samples AllSamples(const Image& source) {
  return {source.Pixels(),
          static_cast<std::size_t>(source.RowBytes()) * static_cast<std::size_t>(source.Height())};
}

// Every sample as a decimal number and its separator.
bool WritePlainNumbers(std::FILE* f, Samples samples, int numbersPerLine) {
  TextBlock block(f);
  constexpr std::size_t kNumbersPerReserve = 4096;
  int onLine = 0;
  for (std::size_t start = 0; start < samples.count; start += kNumbersPerReserve) {
    const std::size_t end = std::min(samples.count, start + kNumbersPerReserve);
    char* out = block.Reserve((end - start) * kLongestNumber);
    if (!out) return false;
    for (std::size_t i = start; i < end; ++i) {
      const DecimalText& number = kDecimal[samples.data[i]];
      std::memcpy(out, number.text, kLongestNumber);
      out += number.length;
      if (++onLine == numbersPerLine) {
        onLine = 0;
        *out = '\n';
      }
      ++out;  // past the separator: the space of the piece or the line feed
    }
    block.Advance(out);
  }
  return block.Drain();
}

// Every gray level as 1 (dark, below 128) or 0 (light) and its separator:
// whole lines of 32 at a time, two bytes a number.
bool WritePlainBits(std::FILE* f, Samples samples) {
  constexpr std::size_t kLineBytes = 2 * kNumbersPerLineGray;
  constexpr std::size_t kLinesPerReserve = 1024;
  TextBlock block(f);
  std::size_t i = 0;
  while (i < samples.count) {
    char* out = block.Reserve(kLinesPerReserve * kLineBytes);
    if (!out) return false;
    for (std::size_t line = 0; line < kLinesPerReserve && i < samples.count; ++line) {
      const std::size_t n = std::min<std::size_t>(kNumbersPerLineGray, samples.count - i);
      for (std::size_t k = 0; k < n; ++k) {
        out[2 * k] = samples.data[i + k] < 128 ? '1' : '0';
        out[2 * k + 1] = ' ';
      }
      if (n == kNumbersPerLineGray) out[kLineBytes - 1] = '\n';
      out += 2 * n;
      i += n;
    }
    block.Advance(out);
  }
  return block.Drain();
}

ConvertStatus ConvertPnm(const ConversionRequest& request, int raw, int kind) {
  return RunConversion(request, 0, OutputHolds::PixelsOnly, [&](const std::string& path, Image& image) {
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
  if (!SeekTo(f, 0) || std::fwrite(header.data(), 1, header.size(), f) != header.size())
    return Close(), 0;

  // Pixel maps need RGB triples and the other two gray levels. A palette
  // image, even one of a single entry, goes through its palette colours:
  // its bytes are indexes, not gray levels.
  const bool rgbOutput = s.bitsPerPixel == 24;
  Image converted;
  const Image* samples = AtWriterDepth(*s.image, rgbOutput ? 24 : 8, converted);
  if (!samples) return Close(), 0;
  const Image& source = *samples;

  const bool written =
      !s.plain               ? WriteRawRows(f, source)
      : s.bitsPerPixel == 1 ? WritePlainBits(f, AllSamples(source))
                            : WritePlainNumbers(f, AllSamples(source),
                                                rgbOutput ? kNumbersPerLineRgb : kNumbersPerLineGray);
  const bool finished = written && FinishStream(s.file);
  Close();
  return finished ? 1 : 0;
}

ConvertStatus ConvertToPbm(const char* source, const char* target) {
  return RunEntryPoint(source, target, {}, &ConvertRequestToPbm);
}

ConvertStatus ConvertToPgm(const char* source, const char* target, int raw) {
  WriterOptions options;
  options.raw = raw;
  return RunEntryPoint(source, target, options, &ConvertRequestToPgm);
}

ConvertStatus ConvertToPpm(const char* source, const char* target, int raw) {
  WriterOptions options;
  options.raw = raw;
  return RunEntryPoint(source, target, options, &ConvertRequestToPpm);
}

// PBM is always plain text.
ConvertStatus ConvertRequestToPbm(const ConversionRequest& request) {
  return ConvertPnm(request, 0, PnmBitmap);
}

ConvertStatus ConvertRequestToPgm(const ConversionRequest& request) {
  return ConvertPnm(request, request.writer.raw, PnmGrayMap);
}

ConvertStatus ConvertRequestToPpm(const ConversionRequest& request) {
  return ConvertPnm(request, request.writer.raw, PnmPixelMap);
}

}  // namespace pixmill
