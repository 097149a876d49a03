// Photo CD image packs: reads one of the three base resolutions.
#pragma once

#include <cstdint>
#include <string>

#include "engine/file_util.h"
#include "engine/image.h"

namespace pixmill {

class PcdReader {
 public:
  PcdReader() = default;
  ~PcdReader() { Close(); }
  PcdReader(const PcdReader&) = delete;
  PcdReader& operator=(const PcdReader&) = delete;

  // resolution: 0 (192 × 128), 1 (384 × 256) or 2 (768 × 512).
  int OpenRead(const std::string& path, Image* image, int resolution);
  int ReadImage();
  int Close();

 private:
  bool ReadRows();

  Stream file_;
  bool open_ = false;
  std::string path_;
  std::uint32_t bitsPerPixel_ = 0;
  int resolution_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t dataOffset_ = 0;
  Image* image_ = nullptr;
};

}  // namespace pixmill
