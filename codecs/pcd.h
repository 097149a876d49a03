// Photo CD image packs: reads one of the three base resolutions.
#pragma once

#include <cstdint>
#include <string>

#include "engine/file_util.h"
#include "engine/image.h"
#include "engine/source_file.h"

namespace pixmill {

class PcdReader {
 public:
  PcdReader() = default;
  ~PcdReader() { Close(); }
  PcdReader(const PcdReader&) = delete;
  PcdReader& operator=(const PcdReader&) = delete;

  // resolution: 0 (192 × 128), 1 (384 × 256) or 2 (768 × 512).
  int OpenRead(const SourceFile& source, Image* image, int resolution);
  int ReadImage();
  int Close();

 private:
  bool ReadRows();

  // Everything that belongs to one open file; Close resets it whole.
  struct State {
    Stream file;
    bool open = false;
    std::string path;
    std::uint32_t bitsPerPixel = 0;
    int resolution = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t dataOffset = 0;
    Image* image = nullptr;
  };
  State state_;
};

}  // namespace pixmill
