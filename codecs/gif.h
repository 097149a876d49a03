// GIF: the first frame of a file, interlaced or not, as an 8-bit palette
// image of the logical screen's size, decoded by giflib. The transparent
// index keeps its colour, as alpha does everywhere in the engine; an
// animation's frame count is noted in the conversion report.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/file_util.h"
#include "engine/image.h"
#include "engine/source_file.h"

struct GifFileType;

namespace pixmill {

class GifReader {
 public:
  GifReader() = default;
  ~GifReader() { Close(); }
  GifReader(const GifReader&) = delete;
  GifReader& operator=(const GifReader&) = delete;

  // 1 when the file starts with a GIF signature.
  int OpenRead(const SourceFile& source, Image* image);
  int ReadImage();
  int Close();

 private:
  struct GifCloser {
    void operator()(GifFileType* gif) const;
  };

  bool ReadFirstFrame();
  bool DecodeFrame(std::uint32_t canvasWidth, std::uint32_t canvasHeight);
  std::uint32_t CountFrames();

  struct State {
    Stream file;
    std::unique_ptr<GifFileType, GifCloser> gif;
    std::uint64_t fileLength = 0;
    Image* image = nullptr;
    bool shortFrame = false;  // the first frame's data ended before its last row
    std::string xmp;          // the first XMP packet, before or after the frame
  };
  State state_;
};

}  // namespace pixmill
