// PNG through libpng.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/image.h"
#include "engine/metadata.h"
#include "engine/source_file.h"
#include "engine/status.h"

namespace pixmill {

struct ConversionRequest;

class PngCodec {
 public:
  PngCodec();
  ~PngCodec();
  PngCodec(const PngCodec&) = delete;
  PngCodec& operator=(const PngCodec&) = delete;

  // Before OpenRead: what to keep beyond what is always read.
  void SetReadOptions(const ReadOptions& options);
  int OpenRead(const SourceFile& source, Image* image);
  int ReadImage();
  int OpenWrite(const std::string& path, Image* image, std::uint32_t depth,
                std::int32_t colorCount);
  int WriteImage();
  int Close();

 private:
  struct State;  // libpng structures and the open stream
  std::unique_ptr<State> state_;
  ReadOptions readOptions_;
};

// depth must be 24.
ConvertStatus ConvertToPng(const char* source, const char* target, int depth);
ConvertStatus ConvertRequestToPng(const ConversionRequest& request);

}  // namespace pixmill
