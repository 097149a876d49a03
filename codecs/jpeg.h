// JPEG through libjpeg: gray, colour, and CMYK or YCCK read as colour.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/image.h"
#include "engine/source_file.h"
#include "engine/status.h"

namespace pixmill {

struct ConversionRequest;

class JpegCodec {
 public:
  JpegCodec();
  ~JpegCodec();
  JpegCodec(const JpegCodec&) = delete;
  JpegCodec& operator=(const JpegCodec&) = delete;

  int OpenRead(const SourceFile& source, Image* image);
  int ReadImage();
  // colour: 1 for a three-component file, anything else for grayscale.
  int WriteJpeg(const std::string& path, Image* image, int quality, int colour, bool optimize,
                int smoothing);
  int Close();

 private:
  struct State;  // the library objects, their error trap and the open stream
  std::unique_ptr<State> state_;
};

// grayscale and optimize are flags (yes only when 1).
ConvertStatus ConvertToJpeg(const char* source, const char* target, int grayscale, int quality,
                            int optimize, int smoothing);
ConvertStatus ConvertRequestToJpeg(const ConversionRequest& request);

}  // namespace pixmill
