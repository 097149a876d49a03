// Windows bitmap: reads 24-bit files, writes 24-bit bottom-up files with the
// 40-byte information header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/file_util.h"
#include "engine/image.h"

namespace pixmill {

class BmpCodec {
 public:
  BmpCodec() = default;
  ~BmpCodec() { Close(); }
  BmpCodec(const BmpCodec&) = delete;
  BmpCodec& operator=(const BmpCodec&) = delete;

  int OpenRead(const std::string& path, Image* image);
  int ReadImage();
  int OpenWrite(const std::string& path, Image* image, std::uint32_t depth);
  int WriteImage();
  int Close();

 private:
  Stream file_;
  bool openForRead_ = false;
  bool openForWrite_ = false;
  std::uint8_t fileHeader_[14] = {};
  std::vector<std::uint8_t> infoBlock_;
  std::uint32_t pixelOffset_ = 0;
  std::string path_;
  std::uint32_t bitsPerPixel_ = 0;
  bool coreHeader_ = false;  // the 12-byte information header
  bool bottomUp_ = false;
  std::uint32_t compression_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t rows_ = 0;
  Image* image_ = nullptr;
};

}  // namespace pixmill
