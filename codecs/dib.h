// Device-independent bitmaps of every common kind that the 24-bit BmpCodec
// does not take: 1, 2, 4 and 8-bit palette images, RLE8 and RLE4, 16 and
// 32 bits with the default layout or bit-field masks (alpha dropped, as
// everywhere in the engine), top-down rows, the OS/2 1.x and 2.x headers,
// the V4 and V5 headers (their colour-space fields are not used), and
// headerless DIBs as the clipboard stores them. Palette images become 8-bit
// palette images, the others 24-bit RGB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/file_util.h"
#include "engine/image.h"
#include "engine/source_file.h"

namespace pixmill {

namespace dib {

// What the headers say, once checked.
struct Layout {
  std::uint32_t headerSize = 0;
  std::uint32_t width = 0;
  std::uint32_t rows = 0;
  bool bottomUp = true;
  std::uint32_t bitsPerPixel = 0;
  std::uint32_t compression = 0;  // 0 plain, 1 RLE8, 2 RLE4, 3 or 6 bit fields
  std::uint32_t masks[3] = {};    // red, green, blue (16 and 32 bits)
  std::uint64_t paletteOffset = 0;
  std::uint32_t paletteEntryBytes = 4;  // 3 with the OS/2 1.x header
  std::uint32_t paletteCount = 0;
  std::uint64_t pixelOffset = 0;
};

enum class HeaderVerdict { Accepted, NotABitmap, UnsupportedKind };

// Reads the headers of a bitmap file ("BM"/"BA") or of a headerless DIB
// from `bytes`, the first `size` bytes of a file of `fileLength` bytes.
// Accepted only when every field read lies within `bytes`.
HeaderVerdict ParseHeaders(const std::uint8_t* bytes, std::size_t size, std::uint64_t fileLength,
                           Layout& layout);

// Decodes RLE8 (bitsPerPixel 8) or RLE4 (4) data into `indices`, `rows`
// rows of `width` bytes, file row 0 being the bottom row when `bottomUp`.
// Runs and literal groups are cut at the end of their row, deltas and
// end-of-line codes may leave pixels untouched. False when the data ends
// before the end-of-bitmap code and before the last row is full.
bool DecodeRle(const std::uint8_t* data, std::size_t size, std::uint32_t bitsPerPixel,
               std::uint32_t width, std::uint32_t rows, bool bottomUp, std::uint8_t* indices);

}  // namespace dib

class DibReader {
 public:
  DibReader() = default;
  ~DibReader() { Close(); }
  DibReader(const DibReader&) = delete;
  DibReader& operator=(const DibReader&) = delete;

  int OpenRead(const SourceFile& source, Image* image);
  int ReadImage();
  int Close();

 private:
  bool ReadPalette();
  bool ReadPlainRows();
  bool ReadRleRows();

  struct State {
    Stream file;
    std::uint64_t fileLength = 0;
    dib::Layout layout;
    Image* image = nullptr;
    bool openForRead = false;
  };
  State state_;
};

}  // namespace pixmill
