// AVIF output through libavif over libaom's AV1 encoder: lossy 4:2:0, or
// lossless (4:4:4 with the identity matrix at quantizer 0, exact RGB); alpha
// when the picture has it; the ICC profile, EXIF and XMP as the file's items.
#pragma once

#include <string>

#include "codecs/encoder_input.h"
#include "engine/image.h"
#include "engine/status.h"

namespace pixmill {

struct ConversionRequest;

class AvifWriter {
 public:
  int OpenWrite(const std::string& path, Image* image, const EncoderSettings& settings);
  int WriteImage();

 private:
  std::string path_;
  Image* image_ = nullptr;
  EncoderSettings settings_;
};

// The AV1 quantizer (0-63) for a JPEG quality (see the .cpp).
int AvifQuantizer(int quality);

// quality 1-100 as JPEG's, lossless 0 or 1, effort 1-9.
ConvertStatus ConvertToAvif(const char* source, const char* target, int quality, int lossless,
                            int effort);
ConvertStatus ConvertRequestToAvif(const ConversionRequest& request);

}  // namespace pixmill
