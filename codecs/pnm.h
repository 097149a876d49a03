// Portable bitmap, gray map and pixel map writer.
#pragma once

#include <cstdint>
#include <string>

#include "engine/file_util.h"
#include "engine/image.h"
#include "engine/status.h"

namespace pixmill {

struct ConversionRequest;

enum PnmKind : int { PnmBitmap = 0, PnmGrayMap = 1, PnmPixelMap = 2 };

class PnmWriter {
 public:
  PnmWriter() = default;
  ~PnmWriter() { Close(); }
  PnmWriter(const PnmWriter&) = delete;
  PnmWriter& operator=(const PnmWriter&) = delete;

  // raw 1 writes P5/P6; anything else the plain P1/P2/P3 text forms.
  int OpenWrite(const std::string& path, Image* image, int kind, int raw);
  int WriteImage();
  int Close();

 private:
  // Everything that belongs to one open file; Close resets it whole.
  struct State {
    Stream file;
    bool open = false;
    std::string path;
    std::uint32_t bitsPerPixel = 0;
    bool plain = false;
    std::int32_t width = 0;
    std::int32_t height = 0;
    Image* image = nullptr;
  };
  State state_;
};

ConvertStatus ConvertToPbm(const char* source, const char* target);
ConvertStatus ConvertToPgm(const char* source, const char* target, int raw);
ConvertStatus ConvertToPpm(const char* source, const char* target, int raw);
ConvertStatus ConvertRequestToPbm(const ConversionRequest& request);
ConvertStatus ConvertRequestToPgm(const ConversionRequest& request);
ConvertStatus ConvertRequestToPpm(const ConversionRequest& request);

}  // namespace pixmill
