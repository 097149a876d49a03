// PCX: reads 8-bit palette and 24-bit three-plane files, writes three-plane
// true-colour files.
#pragma once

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
  Stream file_;
  bool openForRead_ = false;
  bool openForWrite_ = false;
  std::uint8_t header_[128] = {};
  std::string path_;
  std::uint32_t bitsPerPixel_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  Image* image_ = nullptr;
};

ConvertStatus ConvertToPcx(const char* source, const char* target);

}  // namespace pixmill
