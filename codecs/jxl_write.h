// JPEG XL output through libjxl's encoder: lossy (VarDCT) or lossless
// (modular, exact), with alpha when the picture has it, the ICC profile in
// the codestream and EXIF and XMP in Exif and xml boxes of the container.
#pragma once

#include <string>

#include "codecs/encoder_input.h"
#include "engine/image.h"
#include "engine/status.h"

namespace pixmill {

struct ConversionRequest;

class JxlWriter {
 public:
  int OpenWrite(const std::string& path, Image* image, const EncoderSettings& settings);
  int WriteImage();

 private:
  std::string path_;
  Image* image_ = nullptr;
  EncoderSettings settings_;
};

// The Butteraugli distance libjxl is asked for at a JPEG quality.
float JxlDistance(int quality);

// quality 1-100 as JPEG's, lossless 0 or 1, effort 1-9.
ConvertStatus ConvertToJxl(const char* source, const char* target, int quality, int lossless,
                           int effort);
ConvertStatus ConvertRequestToJxl(const ConversionRequest& request);

}  // namespace pixmill
