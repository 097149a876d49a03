// WebP output through libwebp's encoder: lossy or lossless, with alpha when
// the picture has it, and the ICC profile, EXIF and XMP as libwebpmux's
// ICCP, EXIF and XMP chunks.
#pragma once

#include <string>

#include "codecs/encoder_input.h"
#include "engine/image.h"
#include "engine/status.h"

namespace pixmill {

struct ConversionRequest;

class WebpWriter {
 public:
  int OpenWrite(const std::string& path, Image* image, const EncoderSettings& settings);
  int WriteImage();

 private:
  std::string path_;
  Image* image_ = nullptr;
  EncoderSettings settings_;
};

// quality 1-100 as JPEG's, lossless 0 or 1, effort 1-9.
ConvertStatus ConvertToWebp(const char* source, const char* target, int quality, int lossless,
                            int effort);
ConvertStatus ConvertRequestToWebp(const ConversionRequest& request);

}  // namespace pixmill
