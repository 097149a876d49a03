// Softimage PIC writer: uncompressed 8-bit RGB channels.
#pragma once

#include <cstdint>
#include <string>

#include "engine/file_util.h"
#include "engine/image.h"
#include "engine/status.h"

namespace pixmill {

struct ConversionRequest;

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

  // Everything that belongs to one open file; Close resets it whole.
  struct State {
    Stream file;
    bool open = false;
    std::uint8_t header[104] = {};
    std::uint8_t channelPacket[4] = {};
    std::string path;
    std::uint32_t depth = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    Image* image = nullptr;
  };
  State state_;
};

ConvertStatus ConvertToPic(const char* source, const char* target);
ConvertStatus ConvertRequestToPic(const ConversionRequest& request);

}  // namespace pixmill
