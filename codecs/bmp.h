// Windows bitmap: reads 24-bit files, writes 24-bit bottom-up files with the
// 40-byte information header.
#pragma once

#include <cstdint>
#include <string>

#include "engine/file_util.h"
#include "engine/image.h"
#include "engine/source_file.h"
#include "engine/status.h"

namespace pixmill {

struct ConversionRequest;

class BmpCodec {
 public:
  BmpCodec() = default;
  ~BmpCodec() { Close(); }
  BmpCodec(const BmpCodec&) = delete;
  BmpCodec& operator=(const BmpCodec&) = delete;

  int OpenRead(const SourceFile& source, Image* image);
  int ReadImage();
  int OpenWrite(const std::string& path, Image* image, std::uint32_t depth);
  int WriteImage();
  int Close();

 private:
  // Everything that belongs to one open file; Close resets it whole.
  struct State {
    Stream file;
    bool openForRead = false;
    bool openForWrite = false;
    std::uint8_t fileHeader[14] = {};
    std::uint32_t pixelOffset = 0;
    std::string path;
    std::uint32_t bitsPerPixel = 0;
    bool coreHeader = false;  // the 12-byte information header
    bool bottomUp = false;
    std::uint32_t compression = 0;
    std::uint32_t width = 0;
    std::uint32_t rows = 0;
    Image* image = nullptr;
  };
  State state_;
};

ConvertStatus ConvertToBmp(const char* source, const char* target);
ConvertStatus ConvertRequestToBmp(const ConversionRequest& request);

}  // namespace pixmill
