// PCX: reads 8-bit palette and 24-bit three-plane files, writes three-plane
// true-colour files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/file_util.h"
#include "engine/image.h"
#include "engine/status.h"

namespace pixmill {

class PcxCodec {
 public:
  PcxCodec() = default;
  ~PcxCodec() { Close(); }
  PcxCodec(const PcxCodec&) = delete;
  PcxCodec& operator=(const PcxCodec&) = delete;

  int OpenRead(const std::string& path, Image* image);
  int ReadImage();
  int OpenWrite(const std::string& path, Image* image, std::uint32_t depth);
  int WriteImage();
  int Close();

 private:
  bool ReadPalette8(std::uint64_t fileLength);
  bool DecodeRows(const std::uint8_t* encoded, std::size_t encodedBytes, std::size_t lineBytes);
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
    std::uint32_t bytesPerLine = 0;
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

}  // namespace pixmill
