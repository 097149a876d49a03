// Softimage PIC writer: uncompressed 8-bit RGB channels.
#pragma once

#include <cstdint>
#include <string>

#include "engine/file_util.h"
#include "engine/image.h"
#include "engine/status.h"

namespace pixmill {

class PicWriter {
 public:
  PicWriter() = default;
  ~PicWriter() { Close(); }
  PicWriter(const PicWriter&) = delete;
  PicWriter& operator=(const PicWriter&) = delete;

  int OpenWrite(const std::string& path, Image* image, std::uint32_t depth);
  int WriteImage();
  int Close();

 private:
  void FillHeader();

  Stream file_;
  bool open_ = false;
  std::uint8_t header_[104] = {};
  std::uint8_t channelPacket_[4] = {};
  std::string path_;
  std::uint32_t depth_ = 0;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  Image* image_ = nullptr;
};

ConvertStatus ConvertToPic(const char* source, const char* target);

}  // namespace pixmill
