// WebP pictures through libwebp: lossy, lossless, with alpha, and the first
// frame of an animation.
#pragma once

#include <memory>
#include <string>

#include "engine/image.h"
#include "engine/source_file.h"

namespace pixmill {

class WebpCodec {
 public:
  WebpCodec();
  ~WebpCodec();
  WebpCodec(const WebpCodec&) = delete;
  WebpCodec& operator=(const WebpCodec&) = delete;

  // Accepts a RIFF file of form WEBP.
  int OpenRead(const SourceFile& source, Image* image);
  int ReadImage();
  int Close();

 private:
  struct State;  // the open stream and where the picture's bitstream lies
  std::unique_ptr<State> state_;
};

}  // namespace pixmill
