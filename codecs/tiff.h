// TIFF through libtiff.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/image.h"
#include "engine/source_file.h"
#include "engine/status.h"

namespace pixmill {

struct ConversionRequest;

enum class TiffCompression { None, Lzw, Deflate };

class TiffCodec {
 public:
  TiffCodec();
  ~TiffCodec();
  TiffCodec(const TiffCodec&) = delete;
  TiffCodec& operator=(const TiffCodec&) = delete;

  int OpenRead(const SourceFile& source, Image* image);
  int ReadImage();
  // depth 24: RGB, or RGB and unassociated alpha for a picture with
  // transparency; depth 8: gray levels with a gray-ramp colour map.
  int OpenWrite(const std::string& path, Image* image, std::uint32_t depth,
                TiffCompression compression = TiffCompression::None);
  int WriteImage();
  int Close();

 private:
  struct State;  // the libtiff handle
  std::unique_ptr<State> state_;
};

// grayscale is a flag (yes only when 1).
ConvertStatus ConvertToTiff(const char* source, const char* target, int grayscale,
                            TiffCompression compression = TiffCompression::None);
ConvertStatus ConvertRequestToTiff(const ConversionRequest& request);

}  // namespace pixmill
