// SGI image writer: verbatim three-channel RGB.
#pragma once

#include <cstdint>
#include <string>

#include "engine/file_util.h"
#include "engine/image.h"
#include "engine/status.h"

namespace pixmill {

struct ConversionRequest;

class SgiWriter {
 public:
  SgiWriter() = default;
  ~SgiWriter() { Close(); }
  SgiWriter(const SgiWriter&) = delete;
  SgiWriter& operator=(const SgiWriter&) = delete;

  // depth and colorCount are accepted and ignored: the output is always RGB.
  int OpenWrite(const std::string& path, Image* image, std::uint32_t depth,
                std::int32_t colorCount);
  int WriteImage();
  int Close();

 private:
  void FillHeader();

  // Everything that belongs to one open file; Close resets it whole.
  struct State {
    Stream file;
    bool open = false;
    std::uint8_t header[512] = {};
    std::string path;
    std::uint32_t depth = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    Image* image = nullptr;
  };
  State state_;
};

ConvertStatus ConvertToSgi(const char* source, const char* target);
ConvertStatus ConvertRequestToSgi(const ConversionRequest& request);

}  // namespace pixmill
