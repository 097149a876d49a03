// PCX: reads 8-bit palette and 24-bit three-plane files, the 2 to 16-colour
// kinds (one to four planes of 1 bit, one plane of 2 or 4 bits, colours in
// the header), run-length coded or not; writes three-plane true-colour files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/file_util.h"
#include "engine/image.h"
#include "engine/source_file.h"
#include "engine/status.h"

namespace pixmill {

struct ConversionRequest;

class PcxCodec {
 public:
  PcxCodec() = default;
  ~PcxCodec() { Close(); }
  PcxCodec(const PcxCodec&) = delete;
  PcxCodec& operator=(const PcxCodec&) = delete;

  int OpenRead(const SourceFile& source, Image* image);
  int ReadImage();
  int OpenWrite(const std::string& path, Image* image, std::uint32_t depth);
  int WriteImage();
  int Close();

 private:
  // How a decoded scanline holds the pixels.
  enum class Layout {
    Indices8,  // one plane of 8-bit palette indices, palette at the end
    Rgb24,     // three planes of 8-bit red, green, blue
    Packed,    // one plane of 1, 2 or 4-bit indices, colours in the header
    BitPlanes, // two to four planes of 1 bit, one bit of the index each
  };

  bool CheckLayout(std::uint64_t dataBytes, std::size_t lineBytes);
  bool ReadPalette8(std::uint64_t fileLength);
  void SetHeaderPalette();
  bool DecodeRunLengthRows(std::uint32_t dataBytes, std::size_t lineBytes);
  bool ReadRawRows(std::size_t lineBytes);
  void StoreRow(const std::uint8_t* line, std::uint32_t y);
  bool WriteRows();

  // Everything that belongs to one open file; Close resets it whole.
  struct State {
    Stream file;
    bool openForRead = false;
    bool openForWrite = false;
    std::uint8_t header[128] = {};
    std::string path;
    std::uint32_t bitsPerPixel = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t planes = 0;
    std::uint32_t bitsPerPlane = 0;
    std::uint32_t bytesPerLine = 0;
    bool runLength = true;  // encoding 1; 0 stores the scanlines as they are
    Layout layout = Layout::Indices8;
    Image* image = nullptr;
  };
  State state_;
};

// Run-length code shared by the reader and the writer; exposed for tests.
namespace pcx {

// Decodes exactly `lineBytes` bytes of one scanline from encoded[pos...]
// into `line`; `pos` moves to where the next scanline starts. False when the
// encoded data ends before the scanline is complete.
bool DecodeScanline(const std::uint8_t* encoded, std::size_t encodedBytes, std::size_t& pos,
                    std::uint8_t* line, std::size_t lineBytes);

// Encodes one scanline into `out` (room for 2 × lineBytes); returns the
// number of bytes written.
std::size_t EncodeScanline(const std::uint8_t* line, std::size_t lineBytes, std::uint8_t* out);

}  // namespace pcx

ConvertStatus ConvertToPcx(const char* source, const char* target);
ConvertStatus ConvertRequestToPcx(const ConversionRequest& request);

}  // namespace pixmill
